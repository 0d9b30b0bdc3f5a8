// FetchText over WinHTTP (Windows). Failures carry libcurl's text for the
// same failure (weather/detail/winhttp_error.h), so that a report written on
// Windows holds the sentence a report written on Linux would.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "body_sink.h"
#include "report/wide_text.h"
#include "weather/detail/winhttp_error.h"
#include "weather/http_get.h"
#include "weather/transfer_error.h"

namespace fr::weather {

namespace {

using detail::WinHttpStep;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Owns one session, connection or request handle.
struct InternetHandleCloser {
  void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetHandleCloser>;

FetchResult Failed(TransferError error, DWORD library_error = 0) {
  FetchResult result;
  result.outcome = FetchResult::Outcome::kTransferFailed;
  result.error = TransferErrorText(error);
  result.library_error = library_error;
  return result;
}

// The failure of the WinHTTP call that just returned FALSE or null.
FetchResult FailedCall(WinHttpStep step) {
  const DWORD error = GetLastError();
  return Failed(detail::TransferErrorFromWinHttp(error, step), error);
}

int ClampMillis(milliseconds value) {
  return static_cast<int>(std::clamp<milliseconds::rep>(value.count(), 1, INT_MAX));
}

// WinHTTP has no time-out for the whole transfer, only one per step (name,
// TCP connection, each send, the reply's head, each receive). The deadline
// itself is kept by RequestDeadline; besides, before every blocking call each
// step gets at most the time left until the deadline, and name and
// connection at most the connection time-out. Returns the failure
// that ends the fetch instead, if any.
std::optional<FetchResult> LimitNextSteps(HINTERNET request, Clock::time_point deadline,
                                          milliseconds connect_timeout) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return Failed(TransferError::kOperationTimedout);
  const int connect = ClampMillis(std::min(connect_timeout, left));
  const int rest = ClampMillis(left);
  // The wait for the reply's head has an option of its own (90 s by
  // default); the receive time-out covers the body.
  DWORD head = static_cast<DWORD>(rest);
  if (!WinHttpSetTimeouts(request, connect, connect, rest, rest) ||
      !WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head, sizeof head)) {
    return FailedCall(WinHttpStep::kSetUp);
  }
  return std::nullopt;
}

// The fetch's one deadline: at that moment a thread of its own closes the
// request handle, which WinHTTP documents as the way to end a synchronous
// call in progress; the blocked call then fails. Per-step time-outs alone
// add up: name resolution, connection and the TLS handshake inside one
// WinHttpSendRequest each get their own.
class RequestDeadline {
 public:
  RequestDeadline(HINTERNET request, Clock::time_point deadline)
      : thread_([this, request, deadline] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!wake_.wait_until(lock, deadline, [this] { return finished_; })) {
            expired_ = true;
            WinHttpCloseHandle(request);
          }
        }) {}
  ~RequestDeadline() { (void)Finish(); }
  RequestDeadline(const RequestDeadline&) = delete;
  RequestDeadline& operator=(const RequestDeadline&) = delete;

  // Ends the watch (idempotent); true when the deadline came first and the
  // request handle is closed already.
  bool Finish() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    return expired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;  // guarded by mutex_
  bool expired_ = false;   // guarded by mutex_ until the thread is joined
  std::thread thread_;
};

// WinHTTP's automatic proxy mode (Windows 8.1 and later) follows the
// pilot's own proxy settings, PAC script and auto-detection included; older
// systems refuse it, and the default mode (the machine's netsh winhttp
// setting) is used there.
HINTERNET OpenSession(const std::wstring& agent) {
  constexpr DWORD kAutomaticProxy = 4;  // WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
  const wchar_t* name = agent.empty() ? WINHTTP_NO_PROXY_NAME : agent.c_str();
  if (HINTERNET session =
          WinHttpOpen(name, kAutomaticProxy, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)) {
    return session;
  }
  return WinHttpOpen(name, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                     WINHTTP_NO_PROXY_BYPASS, 0);
}

struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query
};

bool CrackUrl(const std::wstring& url, Target& target) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // -1: point into url rather than copy.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return false;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    SetLastError(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    return false;
  }
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  if (parts.lpszUrlPath != nullptr) target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) {
    target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  }
  if (target.path.empty()) target.path = L"/";
  if (target.host.empty()) {
    SetLastError(ERROR_WINHTTP_INVALID_URL);
    return false;
  }
  return true;
}

}  // namespace

FetchResult FetchText(const std::string& url, const std::vector<std::string>& headers,
                      const FetchOptions& options) {
  const Clock::time_point deadline = Clock::now() + options.total_timeout;
  MemoryStruct chunk;
  chunk.cap = options.body_cap;
  if (!chunk.memory) return Failed(TransferError::kOutOfMemory);

  Target target;
  if (!CrackUrl(report::WidenUtf8(url), target)) return FailedCall(WinHttpStep::kSetUp);

  const std::wstring agent = report::WidenUtf8(options.user_agent);
  const InternetHandle session(OpenSession(agent));
  if (!session) return FetchResult{};  // kInitFailed

  const InternetHandle connection(
      WinHttpConnect(session.get(), target.host.c_str(), target.port, 0));
  if (!connection) return FailedCall(WinHttpStep::kSetUp);
  // No accept types: the caller's header lines are the only ones added.
  InternetHandle request(WinHttpOpenRequest(connection.get(), L"GET", target.path.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            target.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return FailedCall(WinHttpStep::kSetUp);
  RequestDeadline watch(request.get(), deadline);
  // Every way out from here: a request closed by the deadline is not closed
  // again, and any failure after the deadline is the time-out.
  struct Release {
    InternetHandle& request;
    RequestDeadline& watch;
    ~Release() {
      if (watch.Finish()) (void)request.release();
    }
  } release{request, watch};
  // A step's own time-out, set to the time left, may fire at the deadline
  // just before the watch does: a failure at the deadline is the time-out.
  const auto failedCall = [&](WinHttpStep step) {
    FetchResult failed = FailedCall(step);
    const bool late = Clock::now() >= deadline;
    if (watch.Finish() || late) return Failed(TransferError::kOperationTimedout);
    return failed;
  };
  const auto limitNextSteps = [&]() -> std::optional<FetchResult> {
    auto failed = LimitNextSteps(request.get(), deadline, options.connect_timeout);
    if (failed && watch.Finish()) return Failed(TransferError::kOperationTimedout);
    return failed;
  };

  // A redirect is a reply like any other, as with libcurl. Certificate and
  // host name checks stay at WinHTTP's default: on.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never)) {
    return failedCall(WinHttpStep::kSetUp);
  }

  std::string header_block;
  for (const std::string& line : headers) header_block += line + "\r\n";
  const std::wstring wide_headers = report::WidenUtf8(header_block);

  if (auto failed = limitNextSteps()) {
    return *failed;
  }
  if (!WinHttpSendRequest(
          request.get(),
          wide_headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : wide_headers.c_str(),
          static_cast<DWORD>(wide_headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return failedCall(WinHttpStep::kSend);
  }
  if (auto failed = limitNextSteps()) {
    return *failed;
  }
  if (!WinHttpReceiveResponse(request.get(), nullptr)) return failedCall(WinHttpStep::kReceive);

  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return failedCall(WinHttpStep::kReceive);
  }

  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    if (auto failed = limitNextSteps()) {
      return *failed;
    }
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request.get(), &available)) {
      return failedCall(WinHttpStep::kReceive);
    }
    if (available == 0) break;
    DWORD read = 0;
    const DWORD want = std::min<DWORD>(available, static_cast<DWORD>(buffer.size()));
    if (!WinHttpReadData(request.get(), buffer.data(), want, &read)) {
      return failedCall(WinHttpStep::kReceive);
    }
    if (read == 0) break;
    // The same sink as libcurl's: it refuses a piece that would pass the cap.
    if (write_callback(buffer.data(), 1, read, &chunk) != read) {
      return Failed(TransferError::kWriteError);
    }
  }

  FetchResult result;
  result.outcome = FetchResult::Outcome::kCompleted;
  result.status = static_cast<long>(status);
  result.body.assign(chunk.memory.get(), chunk.size);
  return result;
}

}  // namespace fr::weather
