// The landing file beside the report: the same name with ".landing.json" in
// place of ".rpt", UTF-8 JSON, written atomically like the report. Its keys
// are in docs/landing.md.
//
// Nothing here throws: failures come back as values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "landing/analysis.h"

namespace fr::landing {

// "20240105090703.rpt" -> "20240105090703.landing.json" (any folder part is
// kept); a name without ".rpt" gets ".landing.json" added.
[[nodiscard]] std::string LandingFilePath(const std::string& reportPath);

// The result as the file's JSON text (pretty, ends with a newline), its
// figures rounded as docs/landing.md gives them; with fullPrecision, every
// figure exactly as it is (the journal's copy, which must grade the same
// once read back).
[[nodiscard]] std::string LandingJson(const LandingResult& result, bool fullPrecision = false);

// Writes LandingJson(result) as LandingFilePath(reportPath), atomically.
// False (with a one-line English reason in `error`) when it cannot.
[[nodiscard]] bool WriteLandingFile(const std::string& reportPath, const LandingResult& result,
                                    std::string* error = nullptr);

// The largest landing file a reader accepts.
inline constexpr std::size_t kMaxLandingFileBytes = std::size_t{1} << 20;

// Reads a landing file's text back; no value when it is not one (bad JSON,
// wrong types, too large, too many contacts).
[[nodiscard]] std::optional<LandingResult> ParseLandingJson(std::string_view text);

// What the window's landing line shows.
struct LandingSummary {
  int32_t contacts = 0;        // 0: nothing measured yet (no line)
  double rateFpm = 0.0;        // the graded (hardest) contact's rate, else the last contact's
  std::optional<double> gMax;  // highest G of the final landing, when the module gives it
  int32_t bounces = 0;
  std::string grade;  // "A".."F", empty when not graded
};

[[nodiscard]] LandingSummary Summarize(const LandingResult& result);

}  // namespace fr::landing
