// Landing files for the flightview tests: a landing with a bounce built by
// hand (the analysis itself is not needed to show one) and written beside a
// report as the recorder writes it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "landing/landing_file.h"

namespace fr::flightview::testfiles {

// Touch-down at `touchDownMs` (ms since 1970): a latched -212.4 ft/min
// contact (B from its rate), a bounce 1.6 s later estimated at -96 ft/min
// after the module's latched -2400 was refused, in 3.1 degrees of right
// bank, with no G from the module. Graded D: B, one down for the bounce,
// one for the bank.
inline landing::LandingResult BouncedLanding(int64_t touchDownMs) {
  landing::LandingResult r;
  landing::Contact first;
  first.wallMs = touchDownMs;
  first.rateFpm = -212.4;
  first.source = landing::RateSource::kLatched;
  first.gMax = 1.38;
  first.pitchDeg = 3.12;
  first.bankDeg = -0.4;
  first.iasKt = 132;
  first.groundSpeedKt = 135.2;
  landing::Contact bounce = first;
  bounce.bounce = true;
  bounce.wallMs = touchDownMs + 1600;
  bounce.rateFpm = -96;
  bounce.source = landing::RateSource::kEstimated;
  bounce.latchedFpm = -2400;
  bounce.gMax.reset();
  bounce.bankDeg = 3.1;
  bounce.iasKt = 128;
  r.contacts = {first, bounce};
  r.landings = 1;
  r.bounces = 1;
  r.grade = "D";
  r.gradedContact = 0;
  r.gradeSteps = {"bounce", "bank"};
  return r;
}

inline std::filesystem::path WriteLandingBeside(const std::filesystem::path& report,
                                                const landing::LandingResult& result) {
  const std::filesystem::path path = landing::LandingFilePath(report.string());
  std::ofstream(path, std::ios::binary) << landing::LandingJson(result);
  return path;
}

}  // namespace fr::flightview::testfiles
