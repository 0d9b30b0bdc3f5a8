// FetchText over libcurl's easy interface (Linux and macOS).
#include <curl/curl.h>
#include <pthread.h>

#include <csignal>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "body_sink.h"
#include "weather/http_get.h"

namespace fr::weather {

namespace {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// Ends libcurl's global state when the fetch ends, after the handle and the
// header list (declare it before them). curl_easy_init set the state up on
// demand; a cleanup without it is a no-op.
class CurlGlobalCleanup {
 public:
  CurlGlobalCleanup() = default;
  CurlGlobalCleanup(const CurlGlobalCleanup&) = delete;
  CurlGlobalCleanup& operator=(const CurlGlobalCleanup&) = delete;
  ~CurlGlobalCleanup() { curl_global_cleanup(); }
};

// With CURLOPT_NOSIGNAL libcurl leaves SIGPIPE alone, and a peer that closes
// while TLS writes could otherwise kill the program. The signal is blocked in
// this thread only for the transfer, and one raised meanwhile is consumed.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    active_ = pthread_sigmask(SIG_BLOCK, &pipe_only, &previous_) == 0;
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  ~SigpipeBlock() {
    if (!active_) return;
    if (!was_pending_ && sigismember(&previous_, SIGPIPE) != 1) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      const timespec no_wait{0, 0};
      while (sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t previous_{};
  bool was_pending_ = false;
  bool active_ = false;
};

FetchResult Failed(CURLcode code) {
  FetchResult result;
  result.outcome = FetchResult::Outcome::kTransferFailed;
  result.error = curl_easy_strerror(code);
  result.library_error = static_cast<unsigned long>(code);
  return result;
}

}  // namespace

FetchResult FetchText(const std::string& url, const std::vector<std::string>& headers,
                      const FetchOptions& options) {
  MemoryStruct chunk;
  chunk.cap = options.body_cap;

  // Declared first so that it runs last: header list, easy handle, then
  // libcurl's global state.
  const CurlGlobalCleanup global_cleanup;
  const CurlEasy curl(curl_easy_init());
  if (!curl) return FetchResult{};  // kInitFailed
  CURL* const handle = curl.get();
  // The one-byte start block could not be had: same outcome as a sink that
  // cannot grow.
  if (!chunk.memory) return Failed(CURLE_OUT_OF_MEMORY);

  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());

  // Appending to a list keeps its head, so the owner stays valid.
  CurlSlist header_list;
  for (const std::string& line : headers) {
    if (!header_list) {
      header_list.reset(curl_slist_append(nullptr, line.c_str()));
    } else {
      curl_slist_append(header_list.get(), line.c_str());
    }
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_callback);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(&chunk));

  // Not left to libcurl's defaults: a server that accepts the connection and
  // never answers would hold the caller for good.
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  // The calling thread must not get alarm signals from the resolver.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (!options.user_agent.empty()) {
    curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());
  }
  // Certificate and host name checks stay at libcurl's default: on.
  if (!options.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, options.ca_file.c_str());

  CURLcode res = CURLE_OK;
  {
    const SigpipeBlock no_sigpipe;
    res = curl_easy_perform(handle);
  }
  if (res != CURLE_OK) return Failed(res);

  FetchResult result;
  result.outcome = FetchResult::Outcome::kCompleted;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
  result.body.assign(chunk.memory.get(), chunk.size);
  return result;
}

}  // namespace fr::weather
