// METAR retrieval: the weather reports around a position, fetched over HTTPS
// from the aviation-weather data service and stored in an airport block of
// the flight record. The request goes through FetchText (weather/http_get.h).
#pragma once

#include <string>

#include "report/record.h"

namespace fr::weather {

// The service the recorder asks.
inline constexpr char kMetarServiceBaseUrl[] = "https://aviationweather.gov";

// Fetches the METARs of the box of +-0.08 degrees around (lat, lon) (decimal
// degrees, north and east positive) and stores the answer in block: Metar
// becomes a new array of exactly one element whose RawText is the service's
// body, or one of the fixed English failure sentences (see docs/metar.md).
// Every other member of block is left as it was. Reports nothing and throws
// nothing to the caller; blocks for at most the transfer time-out (20 s).
//
// Thread: call from the recording loop's worker thread only. On Linux and
// macOS each call releases libcurl's global state (curl_global_cleanup),
// which is not thread-safe: no other thread of the process may use libcurl
// meanwhile. On Windows the request goes through WinHTTP and the failure
// sentences carry libcurl's text for the same failure.
void get_metar(JSON::Json_arpt_data& block, double lat, double lon);

// value in the en-US general format with 15 significant digits: trailing
// zeros and a trailing decimal point removed, exponent form below 1e-4 and
// from 1e15 on ("1E-05", "1E+15"), zero (either sign) as "0". Independent of
// the C and C++ locales.
[[nodiscard]] std::string FormatG15(double value);

// base (scheme and host, no trailing slash) + "/api/data/metar?bbox=" + the
// south, west, north and east edges of the box of +-0.08 degrees around
// (lat, lon), each formatted by FormatG15. No clamping at the poles, no
// wrapping at the antimeridian.
[[nodiscard]] std::string MetarUrl(const std::string& base, double lat, double lon);

}  // namespace fr::weather
