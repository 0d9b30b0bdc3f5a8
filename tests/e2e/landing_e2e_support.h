// What the end-to-end runs of a bounced landing share: the landing file
// beside the report read back with the reader of landing/, the recorder's
// "landing" lines, and what the scenario itself says about its contacts
// (through the emulators' own scenario API, so the expected values are the
// ones the emulator served, not figures copied from a comment).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "landing/analysis.h"
#include "landing/landing_file.h"
#include "simemu/scenario.h"
#include "simemu/sim_values.h"

namespace fr::e2e {

// The landing file beside `report`, parsed; no value (and a failure) when
// it is missing or not a landing file.
inline std::optional<fr::landing::LandingResult> ReadLandingFile(const fs::path& report) {
  const fs::path path = LandingFileOf(report);
  if (!fs::exists(path)) {
    ADD_FAILURE() << "no landing file beside " << report;
    return std::nullopt;
  }
  const std::string text = ReadText(path);
  // Kept in the test's log: the figures of a real-time flight vary a
  // little from run to run.
  std::cout << "--- " << path.filename().string() << ":\n" << text;
  std::optional<fr::landing::LandingResult> parsed = fr::landing::ParseLandingJson(text);
  if (!parsed) ADD_FAILURE() << "not a landing file: " << path << "\n" << text;
  return parsed;
}

// One "landing RATE GMAX BOUNCES GRADE" line of duzorav-headless.
struct LandingLine {
  double rateFpm = 0.0;
  std::optional<double> gMax;  // "-": the module gives no G
  int bounces = 0;
  std::string grade;  // "-": not graded
};

inline std::vector<LandingLine> LandingLines(const std::string& output) {
  std::vector<LandingLine> lines;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("landing ", 0) != 0) continue;
    std::istringstream words(line.substr(8));
    LandingLine l;
    std::string g;
    words >> l.rateFpm >> g >> l.bounces >> l.grade;
    EXPECT_FALSE(words.fail()) << line;
    if (g != "-") l.gMax = std::stod(g);
    lines.push_back(l);
  }
  return lines;
}

// The moments the scenario's aircraft meets the ground after having been in
// the air: its on-ground flag stepping from 0 to 1.
inline std::vector<double> ContactTimes(const fr::simemu::Scenario& scenario) {
  std::vector<double> times;
  const auto& track = scenario.tracks[fr::simemu::Scenario::kOnGround];
  for (std::size_t i = 1; i < track.size(); ++i) {
    if (track[i].value != 0.0 && track[i - 1].value == 0.0) times.push_back(track[i].seconds);
  }
  return times;
}

// The lowest and highest value of a channel over [from, to], sampled every
// simulator frame and at both ends (values are linear between keyframes).
inline std::pair<double, double> RangeOver(const fr::simemu::Scenario& scenario, double from,
                                           double to,
                                           double (*value)(const fr::simemu::SimValues&)) {
  double low = value(scenario.ValuesAt(from));
  double high = low;
  for (double t = from; t <= to + 1e-9; t += 1.0 / fr::simemu::kScenarioFramesPerSecond) {
    const double v = value(scenario.ValuesAt(std::min(t, to)));
    low = std::min(low, v);
    high = std::max(high, v);
  }
  const double end = value(scenario.ValuesAt(to));
  return {std::min(low, end), std::max(high, end)};
}

inline double VerticalSpeed(const fr::simemu::SimValues& v) {
  return v.vsFpm;
}
inline double NormalG(const fr::simemu::SimValues& v) {
  return v.normalGForce;
}

// The touch-down word (0x030C) simemu serves after the contact at `contact`:
// written by the emulator's own latch from the last simulator frame in the
// air, read back as ft/min (m/s x 256, as 0x02C8).
inline double LatchedRateServed(const fr::simemu::Scenario& scenario, double contact) {
  const std::optional<double> frame = scenario.LastAirborneFrame(contact);
  EXPECT_TRUE(frame.has_value()) << contact;
  if (!frame) return 0.0;
  int32_t raw = 0;
  fr::simemu::WriteTouchdownLatch(scenario.ValuesAt(*frame),
                                  [&](uint32_t offset, const void* bytes, std::size_t size) {
                                    if (offset == 0x030C && size == sizeof raw)
                                      std::memcpy(&raw, bytes, sizeof raw);
                                  });
  return raw / 256.0 * 60.0 / 0.3048;
}

// Two contacts of one landing, in time order, the second a bounce, both
// with the rate from `source`; one bounce, graded with a letter one below
// the rate's own at least.
inline void ExpectOneBouncedLanding(const fr::landing::LandingResult& result,
                                    fr::landing::RateSource source) {
  ASSERT_EQ(result.contacts.size(), 2U);
  EXPECT_EQ(result.landings, 1);
  EXPECT_EQ(result.bounces, 1);
  const auto& first = result.contacts[0];
  const auto& second = result.contacts[1];
  EXPECT_LT(first.wallMs, second.wallMs);
  EXPECT_FALSE(first.bounce);
  EXPECT_TRUE(second.bounce);
  for (const auto& c : result.contacts) {
    EXPECT_EQ(c.landing, 1);
    EXPECT_EQ(c.source, source);
    EXPECT_FALSE(c.latchedFpm.has_value()) << "a refused latch: " << *c.latchedFpm;
    EXPECT_TRUE(c.Gradable());
  }
  ASSERT_EQ(result.grade.size(), 1U) << result.grade;
  EXPECT_NE(std::string("ABCDEF").find(result.grade), std::string::npos) << result.grade;
  EXPECT_NE(result.grade, "A") << "a bounce takes a letter off";
  EXPECT_NE(std::find(result.gradeSteps.begin(), result.gradeSteps.end(), "bounce"),
            result.gradeSteps.end());
  ASSERT_GE(result.gradedContact, 0);
  ASSERT_LT(result.gradedContact, 2);
  // The hardest contact is graded.
  const double hardest = std::min(first.rateFpm, second.rateFpm);
  EXPECT_EQ(result.contacts[static_cast<std::size_t>(result.gradedContact)].rateFpm, hardest);
}

// The recorder's landing lines: one when the first contact is measured
// (its rate, no bounce yet), then one after the bounce, the last of them
// what the file holds.
inline void ExpectLandingLines(const std::string& output,
                               const fr::landing::LandingResult& result) {
  const std::vector<LandingLine> lines = LandingLines(output);
  ASSERT_GE(lines.size(), 2U) << output;
  ASSERT_EQ(result.contacts.size(), 2U);
  // Printed with one decimal, as the file rounds: they may part by 0.1.
  EXPECT_NEAR(lines.front().rateFpm, result.contacts[0].rateFpm, 0.11) << output;
  EXPECT_EQ(lines.front().bounces, 0) << output;
  const auto bounced =
      std::find_if(lines.begin(), lines.end(), [](const LandingLine& l) { return l.bounces == 1; });
  ASSERT_NE(bounced, lines.end()) << output;
  const LandingLine& last = lines.back();
  EXPECT_EQ(last.bounces, 1) << output;
  EXPECT_EQ(last.grade, result.grade) << output;
  ASSERT_GE(result.gradedContact, 0);
  EXPECT_NEAR(last.rateFpm, result.contacts[static_cast<std::size_t>(result.gradedContact)].rateFpm,
              0.11)
      << output;
  std::optional<double> gMax;
  for (const auto& c : result.contacts) {
    if (c.gMax) gMax = std::max(gMax.value_or(0.0), *c.gMax);
  }
  EXPECT_EQ(last.gMax.has_value(), gMax.has_value()) << output;
  if (last.gMax && gMax) {
    EXPECT_NEAR(*last.gMax, *gMax, 0.006) << output;
  }
}

}  // namespace fr::e2e
