// The flight report as one self-contained HTML page: header, map of the
// track, altitude and speed profiles, the airport blocks with their METAR,
// the lift-off / 50 ft / touch-down samples and the events. Every script,
// style and map datum is inside the page; opening it needs no network.
//
// The page writer takes the decoded JSON as it comes: members may be
// missing, null or of the wrong kind, arrays may be huge. Whatever cannot be
// shown is listed on the page under "Missing or unreadable data"; every text
// from the report is escaped for the place it goes (HTML text, attribute or
// JSON inside a script element).
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace fr::rptdecode {

// Limits of what the page draws (tables keep every row).
struct PageLimits {
  // Track samples handed to the map and the profiles; above this the
  // samples are thinned evenly (the page says so).
  std::size_t drawnSamples = 200000;
  // Event markers on the map and the profiles; the events table always
  // lists every event.
  std::size_t eventMarkers = 5000;
  // Problems listed one by one; the rest is counted.
  std::size_t listedProblems = 40;
};

// Whether the map data and libraries were available when this program was
// built (without them the page draws the track on a plain grid).
bool HaveMapAssets();

// The whole page for a decoded report.
std::string HtmlPage(const nlohmann::json& report, const PageLimits& limits = {});

// Writes HtmlPage(report) to `path`. False, with `error` set, when the file
// cannot be written.
bool WriteHtmlPage(const nlohmann::json& report, const std::string& path, std::string* error);

// Escaping, exposed for the tests.
// HTML text and attribute values: & < > " ' become character references;
// control characters other than tab, line feed and carriage return, and
// bytes that are not UTF-8, become U+FFFD.
std::string EscapeHtml(std::string_view text);
// A JSON string literal (with its quotes) that is safe inside a <script>
// element: besides the JSON escapes, < > & and U+2028, U+2029 are written as
// \u escapes; bytes that are not UTF-8 become U+FFFD.
std::string ScriptJsonString(std::string_view text);

}  // namespace fr::rptdecode
