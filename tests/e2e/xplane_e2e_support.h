// What the X-Plane end-to-end runs share: the checks that a report is the
// short circuit (tools/simemu/scenarios/circuit.scn) as flown through X-Plane's
// UDP interface, and reading xpemu's own lines.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace fr::e2e {

using namespace std::chrono_literals;

// Waits for a line holding `prefix` in a growing file; returns the
// rest of that line, empty after the time.
inline std::string WaitForLine(const fs::path& file, const std::string& prefix,
                               std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = ReadText(file);
    const std::size_t at = text.find(prefix);
    if (at != std::string::npos) {
      const std::size_t end = text.find('\n', at);
      if (end != std::string::npos)
        return text.substr(at + prefix.size(), end - at - prefix.size());
    }
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

// The number before `label` in xpemu's closing line ("..., 1 restarts, ..."),
// -1 when the label is not there.
inline long CountBefore(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(" " + label);
  if (at == std::string::npos) return -1;
  std::size_t digits = at;
  while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9') --digits;
  return digits == at ? -1 : std::stol(text.substr(digits, at - digits));
}

// The circuit as X-Plane flew it: the checks of e2e_support.h with room
// for X-Plane's float values and its own units (statute miles, pascals,
// m/s) in the weather, and no year in X-Plane: the date is day 135 of the
// year the bridge serves. With `pauseSeconds`, the pilot paused X-Plane
// that long in the air: the flight lasts that much longer, and the pause
// is told as a pause, never as a change of simulation rate (X-Plane's
// sim_speed reads 0 while paused).
inline void ExpectCircuitFlightFromXPlane(const Json& report, int pauseSeconds = 0) {
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["start_rec"]["Acft"], "Ventora Test Twin");
  // "14 May 2024 1430Z": day 135 of the year.
  const std::string clock = report["start_rec"]["Clk_simu_Z"].get<std::string>();
  ASSERT_EQ(clock.size(), 17U) << clock;
  EXPECT_EQ(clock.substr(2, 5), " May ") << clock;
  EXPECT_EQ(clock.substr(11), " 1430Z") << clock;
  const int year = std::atoi(clock.substr(7, 4).c_str());
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  EXPECT_EQ(clock.substr(0, 2), leap ? "14" : "15") << clock;
  for (const char* which : {"take_off", "landing"}) {
    SCOPED_TRACE(which);
    const Json& block = report[which];
    ASSERT_TRUE(block.is_object());
    EXPECT_NEAR(block["QNH"].get<int>(), 1018, 1);
    EXPECT_NEAR(block["Baro"].get<int>(), 1018, 1);
    EXPECT_NEAR(block["Visi"].get<int>(), 9999, 17);       // one step of 1/100 statute mile
    EXPECT_NEAR(block["CldCeiling"].get<int>(), 2952, 4);  // 900 m at 6 oktas
    EXPECT_NEAR(block["OAT"].get<int>(), 15, 1);
    EXPECT_NEAR(block["WdDeg"].get<int>(), 190, 1);
    EXPECT_NEAR(block["WdKts"].get<int>(), 8, 1);
    EXPECT_NEAR(block["ZFW"].get<int>(), 1500, 1);
  }
  EXPECT_LT(report["lift_off"]["RadioAlt"].get<int>(), 100);
  // The radio altimeter on the runway: 0, not the centre of gravity's height.
  EXPECT_EQ(report["touch_down"]["RadioAlt"].get<int>(), 0);
  const int64_t flown =
      report["touch_down"]["TS"].get<int64_t>() - report["lift_off"]["TS"].get<int64_t>();
  EXPECT_GE(flown, 60 + pauseSeconds);
  EXPECT_LE(flown, 66 + pauseSeconds);
  // Engines 3 and 4 stop in the climb, before the pause at 50 s.
  std::vector<std::string> events{"STOPPING ENGINE 3", "STOPPING ENGINE 4"};
  if (pauseSeconds > 0) events.insert(events.end(), {"Pause ON", "Pause OFF"});
  events.insert(events.end(), {"STOPPING ENGINE 1", "STOPPING ENGINE 2"});
  EXPECT_EQ(EventTexts(report), events);
  ExpectTrackEveryTwoSeconds(report);
  const auto& tracks = report["tracks"];
  const int64_t afterTouchDown =
      tracks.back()["TS"].get<int64_t>() - report["touch_down"]["TS"].get<int64_t>();
  EXPECT_GE(afterTouchDown, 58);
  EXPECT_LE(afterTouchDown, 62);
  EXPECT_GE(tracks.size(), 55U + static_cast<std::size_t>(pauseSeconds / 2));
  EXPECT_LE(tracks.size(), 65U + static_cast<std::size_t>(pauseSeconds / 2));
}

}  // namespace fr::e2e
