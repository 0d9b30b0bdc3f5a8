// HTTP GET of a small text resource: the one network call of the METAR
// retrieval. One implementation per platform, chosen by the build: libcurl
// (src/http_get_curl.cpp) on Linux and macOS, WinHTTP
// (src/http_get_winhttp.cpp) on Windows. Both check the server's
// certificate and host name on HTTPS and follow no redirect.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace fr::weather {

// The largest body accepted by default (1 MiB).
inline constexpr std::size_t kDefaultBodyCap = std::size_t{1} << 20;

struct FetchOptions {
  // Time allowed to set up the connection (name, TCP and TLS).
  std::chrono::milliseconds connect_timeout{10'000};
  // Time allowed for the whole transfer.
  std::chrono::milliseconds total_timeout{20'000};
  // A body longer than this ends the transfer with the write-error text.
  std::size_t body_cap = kDefaultBodyCap;
  // Sent as the User-Agent header; empty sends none.
  std::string user_agent;
  // PEM file of the certificate authorities to trust instead of the
  // system's. libcurl only: the WinHTTP fetch always trusts the Windows
  // certificate store.
  std::string ca_file;
};

struct FetchResult {
  enum class Outcome {
    kCompleted,       // a reply was read whole: status and body are set
    kInitFailed,      // the HTTP library could not be set up
    kTransferFailed,  // no complete reply: error says why
  };
  Outcome outcome = Outcome::kInitFailed;
  // The reply's HTTP status (kCompleted only, else 0).
  long status = 0;
  // The body bytes as they came, zero bytes included (kCompleted only).
  std::string body;
  // kTransferFailed: libcurl's text for the failure (curl_easy_strerror);
  // the WinHTTP fetch gives libcurl's text for the same failure (see
  // TransferErrorText).
  std::string error;
  // kTransferFailed: the library's own code for the failure (the CURLcode,
  // or the WinHTTP / Windows error), for diagnostics only.
  unsigned long library_error = 0;
};

// One GET of url ("http://" or "https://" only) with the extra header lines
// ("Name: value", sent in this order). Blocks for at most about the total
// time-out. Throws nothing but std::bad_alloc.
//
// Thread: the libcurl implementation sets up and cleans up libcurl's global
// state in every call (curl_global_cleanup is not thread-safe): no other
// thread of the process may use libcurl meanwhile.
[[nodiscard]] FetchResult FetchText(const std::string& url, const std::vector<std::string>& headers,
                                    const FetchOptions& options);

}  // namespace fr::weather
