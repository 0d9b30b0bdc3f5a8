// The recorder's landing analysis as the flight page and the logbook show
// it: read from the file beside the report (`X.rpt` -> `X.landing.json`,
// docs/landing.md), bounded and type-checked, and its texts for the page.
//
// A report without that file (older recorders, a file copied alone) is
// normal: the pages then show what the report itself holds.
#pragma once

#include <optional>
#include <string>

#include "landing/landing_file.h"

namespace fr::flightview {

struct LandingAnalysisFile {
  enum class State {
    kAbsent,   // no file beside the report
    kRead,     // `result` holds it
    kRefused,  // there is a file, but not one to show (`reason` says why)
  };
  State state = State::kAbsent;
  std::optional<landing::LandingResult> result;
  std::string reason;  // kRefused: one line, plain words
};

// The landing file beside `reportPath` (UTF-8). Only a regular file of at
// most landing::kMaxLandingFileBytes is opened; a FIFO or a device is never
// opened, so the reader cannot block on one.
LandingAnalysisFile ReadLandingAnalysis(const std::string& reportPath);

// What the logbook shows of a landing: the rate the pilot judges it by and
// the grade's sort key.
struct LandingRate {
  double fpm = 0;
  bool fromAnalysis = false;  // false: the report's touch-down Vario
};
// The graded contact's rate, else the last contact's; else `reportVario`.
std::optional<LandingRate> RateOf(const LandingAnalysisFile& file,
                                  const std::optional<double>& reportVario);
// The grade letter ("A".."F"), empty when there is no file or no grade.
std::string GradeOf(const LandingAnalysisFile& file);

// The analysis part of the landing panel (HTML, every text escaped): the
// grade with its steps, the bounces, and one row per contact.
std::string AnalysisHtml(const landing::LandingResult& result);

}  // namespace fr::flightview
