// Test seam of the METAR retrieval: where the request goes and how long it
// may take. Only the test suites use this header; the program always calls
// fr::weather::get_metar(block, lat, lon), which uses Production().
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "report/record.h"
#include "weather/http_get.h"

namespace fr::weather::detail {

struct MetarEndpoint {
  // Scheme, host and optional port, no trailing slash ("https://127.0.0.1:4711").
  std::string base_url;
  // PEM file of the certificate authorities to trust; empty = the system's.
  // libcurl only: on Windows the system's store is always used.
  std::string ca_file;
  // Time allowed to set up the connection (TCP and TLS).
  std::chrono::milliseconds connect_timeout{10'000};
  // Time allowed for the whole transfer.
  std::chrono::milliseconds total_timeout{20'000};
};

// The endpoint the program uses: the public service, the system's
// certificate authorities, 10 s to connect, 20 s in all.
[[nodiscard]] MetarEndpoint Production();

// The largest body accepted; a longer one ends the transfer with libcurl's
// write error.
inline constexpr std::size_t kMetarBodyCap = kDefaultBodyCap;

// get_metar against another endpoint. Same contract as fr::weather::get_metar.
void get_metar(JSON::Json_arpt_data& block, double lat, double lon, const MetarEndpoint& endpoint);

// The User-Agent sent with every request ("VentoraDuzorav/1.3").
[[nodiscard]] const char* MetarUserAgent();

}  // namespace fr::weather::detail
