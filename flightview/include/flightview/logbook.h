// The logbook: every report of a folder as one row of a self-contained page
// (date, aircraft, flight time, distance, landing vertical speed and IAS,
// events, time above 250 kt below FL100), with totals, one map of every
// track, and a link from each row to that flight's page.
//
// One report is in memory at a time: the rows and the map's tracks are
// streamed to temporary files beside the logbook and joined at the end, so
// memory does not grow with the number of reports. A report that cannot be
// read (damaged, foreign, hostile, over the reader's caps) costs its own
// row: it is listed under "Reports that could not be read" with the reason.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace fr::flightview {

struct LogbookOptions {
  bool recursive = false;  // also the folders inside the folder
  // Write each flight's page beside the logbook when it is missing or older
  // than its report.
  bool flightPages = true;
  // Points of each flight's track drawn on the logbook's map (thinned evenly).
  std::size_t mapPointsPerFlight = 150;
};

struct LogbookSkip {
  std::string file;    // relative to the folder, '/' separated, UTF-8
  std::string reason;  // one line
};

struct LogbookResult {
  bool ok = false;  // false: the logbook could not be written (error says why)
  std::string error;
  std::size_t flights = 0;       // rows
  std::size_t pagesWritten = 0;  // flight pages made or remade
  std::vector<LogbookSkip> skipped;
};

// Reads every *.rpt file of `folder` (UTF-8 path) in name order and writes
// the logbook page to `outPath`. The flight pages go beside `outPath`, named
// after their report (in a recursive logbook, the sub-folders joined with
// "--"). `outPath` itself is replaced whole, never left half written.
LogbookResult WriteLogbook(const std::string& folder, const std::string& outPath,
                           const LogbookOptions& options = {});

// The page name of the report at `relative` (a '/' separated path inside the
// logbook's folder): "a/b/c.rpt" -> "a--b--c.html".
std::string FlightPageName(const std::string& relative);

// `text` percent-encoded for a relative URL (RFC 3986: everything but the
// unreserved characters).
std::string PercentEncode(const std::string& text);

}  // namespace fr::flightview
