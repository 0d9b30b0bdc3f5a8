#include "weather/metar.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#ifndef _WIN32
#include <pthread.h>

#include <csignal>
#include <ctime>
#endif

#include "metar_sink.h"
#include "report/text.h"
#include "weather/detail/metar_endpoint.h"

#ifndef FR_METAR_USER_AGENT
#error "FR_METAR_USER_AGENT must be defined by the build"
#endif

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

// Ends libcurl's global state when the retrieval ends, after the handle and
// the header list (declare it before them). curl_easy_init set the state up
// on demand; a cleanup without it is a no-op.
class CurlGlobalCleanup {
 public:
  CurlGlobalCleanup() = default;
  CurlGlobalCleanup(const CurlGlobalCleanup&) = delete;
  CurlGlobalCleanup& operator=(const CurlGlobalCleanup&) = delete;
  ~CurlGlobalCleanup() { curl_global_cleanup(); }
};

#ifndef _WIN32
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
#else
class SigpipeBlock {};
#endif

const std::string kInitFailed = "The CURL initialization has failed";
const std::string kTransferFailed = "The CURL request has failed with following code : ";
const std::string kBadReply = "The METAR server didn't reply correctly";
const std::string kEmptyReply = "No METAR information returned by the server";

}  // namespace

std::string BodyText(const char* bytes, std::size_t count) {
  std::string_view body(bytes, count);
  if (const auto nul = body.find('\0'); nul != std::string_view::npos) body = body.substr(0, nul);
  if (report::IsValidUtf8(body)) return std::string(body);
  return report::Windows1252ToUtf8(body);
}

std::size_t write_callback(char* contents, std::size_t size, std::size_t nmemb, void* userp) {
  auto* sink = static_cast<MemoryStruct*>(userp);
  if (size != 0 && nmemb > SIZE_MAX / size) return 0;
  const std::size_t n = size * nmemb;
  // Refusing here (the block and the count unchanged) makes libcurl end the
  // transfer with its write error: a body without limit must not exhaust
  // the recorder's memory.
  if (sink->size > sink->cap || n > sink->cap - sink->size) return 0;
  char* grown = static_cast<char*>(std::realloc(sink->memory.get(), sink->size + n + 1));
  if (grown == nullptr) {
    std::fputs("not enough memory (realloc returned NULL)\n", stdout);
    return 0;
  }
  static_cast<void>(sink->memory.release());  // realloc took the old block
  sink->memory.reset(grown);
  if (n != 0) std::memcpy(grown + sink->size, contents, n);
  sink->size += n;
  grown[sink->size] = '\0';
  return n;
}

namespace detail {

MetarEndpoint Production() {
  MetarEndpoint endpoint;
  endpoint.base_url = kMetarServiceBaseUrl;
  return endpoint;
}

const char* MetarUserAgent() {
  return FR_METAR_USER_AGENT;
}

void get_metar(JSON::Json_arpt_data& block, double lat, double lon, const MetarEndpoint& endpoint) {
  MemoryStruct chunk;
  chunk.cap = kMetarBodyCap;
  long response_code = 0;

  block.Metar.emplace();
  block.Metar->emplace_back(JSON::Json_metar{});
  std::string& raw_text = block.Metar->front()->RawText;

  const std::string url = MetarUrl(endpoint.base_url, lat, lon);

  // Declared first so that it runs last: header list, easy handle, then
  // libcurl's global state.
  const CurlGlobalCleanup global_cleanup;
  const CurlEasy curl(curl_easy_init());
  if (!curl) {
    raw_text = kInitFailed;
    return;
  }
  CURL* const handle = curl.get();
  if (!chunk.memory) {
    // The one-byte start block could not be had: same outcome as a sink
    // that cannot grow.
    raw_text = kTransferFailed + curl_easy_strerror(CURLE_OUT_OF_MEMORY);
    return;
  }

  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());

  // Appending to a list keeps its head, so the owner stays valid.
  const CurlSlist headers(curl_slist_append(nullptr, "Accept: text/plain"));
  if (headers) curl_slist_append(headers.get(), "charset: utf-8");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_callback);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(&chunk));

  // Not left to libcurl's defaults: a server that accepts the connection and
  // never answers would hold the recording loop for good.
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(endpoint.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(endpoint.total_timeout.count()));
  // The worker thread must not get alarm signals from the resolver.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_USERAGENT, MetarUserAgent());
  // Certificate and host name checks stay at libcurl's default: on.
  if (!endpoint.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, endpoint.ca_file.c_str());

  CURLcode res = CURLE_OK;
  {
    const SigpipeBlock no_sigpipe;
    res = curl_easy_perform(handle);
  }
  if (res == CURLE_OK) {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response_code);
    if (response_code != 200) {
      raw_text = kBadReply;
    } else if (chunk.size == 0) {
      raw_text = kEmptyReply;
    } else {
      raw_text = BodyText(chunk.memory.get(), chunk.size);
    }
  } else {
    raw_text = kTransferFailed + curl_easy_strerror(res);
  }
}

}  // namespace detail

void get_metar(JSON::Json_arpt_data& block, double lat, double lon) {
  detail::get_metar(block, lat, lon, detail::Production());
}

}  // namespace fr::weather
