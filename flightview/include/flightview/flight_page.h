// The flight report as one self-contained HTML page: header, map of the
// track, altitude and speed profiles, the airport blocks with their METAR,
// the lift-off / 50 ft / touch-down samples, the landing panel and the
// events. Every script, style and map datum is inside the page; opening it
// needs no network.
//
// Whatever the report lacks is listed on the page under "Missing or
// unreadable data"; every text from the report is escaped for the place it
// goes (HTML text, attribute or JSON inside a script element).
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "flightview/flight_data.h"
#include "flightview/landing_view.h"
#include "flightview/page_assets.h"
#include "flightview/text_format.h"

namespace fr::flightview {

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

// The whole page for a decoded report.
std::string HtmlPage(const nlohmann::json& report, const PageLimits& limits = {});
std::string HtmlPage(const Flight& flight, const PageLimits& limits = {});
// The same with the recorder's landing analysis of the flight (read with
// ReadLandingAnalysis): its contacts and grade in the landing panel, or a
// line saying that it is not available.
std::string HtmlPage(const Flight& flight, const LandingAnalysisFile& analysis,
                     const PageLimits& limits = {});

// The page shown instead of a flight when `file` is not a readable report:
// its name and `what` is wrong, in plain words.
std::string ProblemPageHtml(const std::string& file, const std::string& what);

// Writes HtmlPage(report) to `path` (atomically: a reader never sees half a
// page). False, with `error` set, when the file cannot be written.
bool WriteHtmlPage(const nlohmann::json& report, const std::string& path, std::string* error);

}  // namespace fr::flightview
