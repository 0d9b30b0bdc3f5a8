/*
 * Tests the parser that turns scenario text into a Scenario, and the queries on the result.
 * ParseScenario and LoadScenarioFile read header settings first, then keyword lines grouped under
 * increasing "at" keyframes. They return a ScenarioResult holding either the Scenario or an error
 * code, a line number and an exact message. ValuesAt then gives SimValues at any time: continuous
 * values interpolate and stepped ones hold. FaultActive reports whether a link fault covers a
 * time, and EndSeconds gives the last moment anything happens.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "simemu/scenario.h"

namespace fr::simemu {
namespace {

// A scenario text with one keyframe and `line` after it (line 3).
std::string WithLine(const std::string& line) {
  // Putting the tested line third, after a header line and "at 0", lets each error case check that
  // line numbers count the header and keyframe lines too.
  return "sim_code 8\nat 0\n" + line + "\n";
}

TEST(ScenarioParse, GoodLinesSetTheirValues) {
  // The header line has a trailing "#" comment, the title has an inner double space, and the last
  // fault line is indented with a tab; all must parse.
  const ScenarioResult ok = ParseScenario(
      "sim_code 12   # FSX\n"
      "xplane 1\n"
      "at 0\n"
      "  title  Ventora  Test # Twin\n"
      "  position -33.9461 151.1772\n"
      "  wind 270 15\n"
      "  cloud_a 900 6\n"
      "  engines 1 0 1 0\n"
      "  clock 23:58\n"
      "  date 366 2024\n"
      "at 10.5\n"
      "  ias 140\n"
      "  stop_answering 4\n"
      "\tdrop_connection\n"
      "at 20\n"
      "  restart 2.5\n"
      "  refuse 1\n");
  ASSERT_TRUE(ok.ok()) << ok.message;
  const Scenario& s = ok.scenario;
  EXPECT_EQ(s.simCode, 12);
  // "xplane 1" reads back as true.
  EXPECT_EQ(s.xplane, true);
  ASSERT_EQ(s.keyframes.size(), 3U);
  // The three keyframes are at 0, 10.5 and 20 seconds.
  EXPECT_DOUBLE_EQ(s.keyframes[1], 10.5);
  const SimValues v = s.ValuesAt(0);
  // The inner double space survives, while the spaces before the "#" comment are dropped.
  EXPECT_EQ(v.title, "Ventora  Test");
  EXPECT_DOUBLE_EQ(v.latDeg, -33.9461);
  EXPECT_DOUBLE_EQ(v.lonDeg, 151.1772);
  EXPECT_DOUBLE_EQ(v.windDeg, 270);
  EXPECT_DOUBLE_EQ(v.windKt, 15);
  EXPECT_DOUBLE_EQ(v.cloudA.baseM, 900);
  EXPECT_DOUBLE_EQ(v.cloudA.coverOktas, 6);
  // The four engine flags follow the order of the numbers on the line.
  EXPECT_EQ(v.engines, (std::array<bool, 4>{true, false, true, false}));
  EXPECT_EQ(v.hourZ, 23);
  EXPECT_EQ(v.minZ, 58);
  EXPECT_EQ(v.dayOfYear, 366);
  // The faults are stop_answering, drop_connection, restart and refuse, kept in the order they
  // appear in the text.
  ASSERT_EQ(s.faults.size(), 4U);
  EXPECT_EQ(s.faults[1].kind, LinkFaultKind::kDropConnection);
  // drop_connection is given no value, so it lasts one second.
  EXPECT_DOUBLE_EQ(s.faults[1].durationSeconds, 1.0);
  // The end is the latest fault end, not the last keyframe: restart at 20 for 2.5 s ends at 22.5,
  // after refuse (21) and stop_answering (14.5).
  EXPECT_DOUBLE_EQ(s.EndSeconds(), 22.5);
}

TEST(ScenarioParse, LandingValuesAndTheModuleWithoutLandingOffsets) {
  struct Case {
    std::string header;
    bool landingOffsets;
  };
  // An empty header must behave like "landing_offsets 1", so the default is on.
  const Case cases[] = {{"", true}, {"landing_offsets 1\n", true}, {"landing_offsets 0\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const ScenarioResult r =
        ParseScenario(c.header +
                      "at 0\n normal_g 1\n pitch 2\n bank -10\n ground_speed 0\n"
                      "at 2\n normal_g 1.5\n pitch -4\n bank 20\n ground_speed 140\n");
    ASSERT_TRUE(r.ok()) << r.message;
    // One second is halfway between the keyframes at 0 and 2, so each value is the midpoint: G (1
    // + 1.5) / 2 = 1.25, pitch (2 - 4) / 2 = -1, ground speed 140 / 2 = 70.
    const SimValues half = r.scenario.ValuesAt(1);
    EXPECT_DOUBLE_EQ(half.normalGForce, 1.25);
    EXPECT_DOUBLE_EQ(half.pitchDeg, -1);
    EXPECT_DOUBLE_EQ(half.bankDeg, 5);  // through level, not the long way round
    EXPECT_DOUBLE_EQ(half.groundSpeedKt, 70);
    EXPECT_EQ(half.landingOffsets, c.landingOffsets);
  }
  // Unset, they keep the defaults: 1 G, level, not moving.
  const ScenarioResult bare = ParseScenario("at 0\n");
  ASSERT_TRUE(bare.ok()) << bare.message;
  // Five seconds lies past the only keyframe, which sets nothing.
  const SimValues v = bare.scenario.ValuesAt(5);
  EXPECT_DOUBLE_EQ(v.normalGForce, 1.0);
  EXPECT_DOUBLE_EQ(v.pitchDeg, 0.0);
  EXPECT_DOUBLE_EQ(v.bankDeg, 0.0);
  EXPECT_DOUBLE_EQ(v.groundSpeedKt, 0.0);
  EXPECT_TRUE(v.landingOffsets);
}

TEST(ScenarioParse, BadLinesNameTheLineAndTheFault) {
  struct Case {
    std::string text;
    int line;
    std::string message;
  };
  // Each case gives the line the error must name and the whole message. Note that "nan" and "inf"
  // are refused as numbers, and a value set twice under one keyframe is reported on the second
  // line. When no "at" line exists, the error names the line after the final newline. A comment
  // line still counts toward the 512-character limit.
  const Case cases[] = {
      {WithLine("ias"), 3, "line 3: 'ias' needs 1 value, got 0"},
      {WithLine("ias 1 2"), 3, "line 3: 'ias' needs 1 value, got 2"},
      {WithLine("position 45"), 3, "line 3: 'position' needs 2 values, got 1"},
      {WithLine("ias fast"), 3, "line 3: 'ias' value 'fast' is not a number"},
      {WithLine("ias 140kt"), 3, "line 3: 'ias' value '140kt' is not a number"},
      {WithLine("ias nan"), 3, "line 3: 'ias' value 'nan' is not a number"},
      {WithLine("ias inf"), 3, "line 3: 'ias' value 'inf' is not a number"},
      {WithLine("ias 1001"), 3, "line 3: 'ias' value 1001 is out of range (0 to 1000)"},
      {WithLine("position 91 0"), 3, "line 3: 'position' value 91 is out of range (-90 to 90)"},
      {WithLine("on_ground 2"), 3, "line 3: 'on_ground' value 2 is out of range (0 to 1)"},
      {WithLine("on_ground 0.5"), 3, "line 3: 'on_ground' value must be 0 or 1"},
      {WithLine("engines 1 1 1"), 3, "line 3: 'engines' needs 4 values, got 3"},
      {WithLine("date 12.5 2024"), 3, "line 3: 'date' needs whole numbers"},
      {WithLine("clock 24:00"), 3, "line 3: 'clock' value '24:00' is not HH:MM (00:00 to 23:59)"},
      {WithLine("clock 9:5"), 3, "line 3: 'clock' value '9:5' is not HH:MM (00:00 to 23:59)"},
      {WithLine("title"), 3, "line 3: 'title' needs a text"},
      {WithLine("title " + std::string(256, 'x')), 3, "line 3: 'title' longer than 255 characters"},
      {WithLine("flaps 10"), 3, "line 3: unknown keyword 'flaps'"},
      {WithLine("ias 10\n  ias 20"), 4, "line 4: 'ias' set twice at 0 s"},
      {WithLine("stop_answering 0"), 3, "line 3: 'stop_answering' needs a duration above 0"},
      {WithLine("restart 3601"), 3, "line 3: 'restart' value 3601 is out of range (0 to 3600)"},
      {WithLine("refuse"), 3, "line 3: 'refuse' needs 1 value, got 0"},
      {WithLine("sim_code 9"), 3, "line 3: 'sim_code' is only allowed before the first 'at' line"},
      {WithLine("at 0"), 3, "line 3: time 0 is not after the previous keyframe (0)"},
      {"at 10\nat 5\n", 2, "line 2: time 5 is not after the previous keyframe (10)"},
      {"at -1\n", 1, "line 1: 'at' value -1 is out of range (0 to 172800)"},
      {"at 172801\n", 1, "line 1: 'at' value 172801 is out of range (0 to 172800)"},
      {"ias 100\nat 0\n", 1, "line 1: 'ias' before the first 'at' line"},
      {"xplane 2\nat 0\n", 1, "line 1: 'xplane' value 2 is out of range (0 to 1)"},
      {"sim_code 0x10\nat 0\n", 1, "line 1: 'sim_code' value '0x10' is not a number"},
      {"sim_code 8.5\nat 0\n", 1, "line 1: 'sim_code' must be a whole number"},
      {"landing_offsets 2\nat 0\n", 1,
       "line 1: 'landing_offsets' value 2 is out of range (0 to 1)"},
      {"landing_offsets 0.5\nat 0\n", 1, "line 1: 'landing_offsets' value must be 0 or 1"},
      {"landing_offsets\nat 0\n", 1, "line 1: 'landing_offsets' needs 1 value, got 0"},
      {WithLine("landing_offsets 0"), 3,
       "line 3: 'landing_offsets' is only allowed before the first 'at' line"},
      {WithLine("normal_g 10.5"), 3, "line 3: 'normal_g' value 10.5 is out of range (-10 to 10)"},
      {WithLine("normal_g high"), 3, "line 3: 'normal_g' value 'high' is not a number"},
      {WithLine("pitch -91"), 3, "line 3: 'pitch' value -91 is out of range (-90 to 90)"},
      {WithLine("bank 181"), 3, "line 3: 'bank' value 181 is out of range (-180 to 180)"},
      {WithLine("bank 1 2"), 3, "line 3: 'bank' needs 1 value, got 2"},
      {WithLine("ground_speed -1"), 3,
       "line 3: 'ground_speed' value -1 is out of range (0 to 2000)"},
      {"paused_rate_zero 2\nat 0\n", 1,
       "line 1: 'paused_rate_zero' value 2 is out of range (0 to 1)"},
      {WithLine("paused_rate_zero 1"), 3,
       "line 3: 'paused_rate_zero' is only allowed before the first 'at' line"},
      {"reload 2\nat 0\n", 1, "line 1: 'reload' before the first 'at' line"},
      {WithLine("reload"), 3, "line 3: 'reload' needs 1 value, got 0"},
      {WithLine("reload 0"), 3, "line 3: 'reload' needs a duration above 0"},
      {WithLine("reload 3601"), 3, "line 3: 'reload' value 3601 is out of range (0 to 3600)"},
      {WithLine("reload 1\n  reload 2"), 4, "line 4: 'reload' set twice at 0 s"},
      {"# nothing\n\n", 3, "line 3: no 'at' line"},
      {"at 0\n" + std::string(513, '#'), 2, "line 2: line longer than 512 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const ScenarioResult r = ParseScenario(c.text);
    // Every case here is a syntax error, whatever the fault.
    EXPECT_EQ(r.code, ScenarioErrorCode::kSyntax);
    EXPECT_EQ(r.line, c.line);
    EXPECT_EQ(r.message, c.message);
  }
}

TEST(ScenarioParse, SizeLimits) {
  std::string big = "at 0\n";
  // The keyframe line plus kScenarioMaxBytes newlines exceeds the byte limit by five. That is
  // reported as kTooLarge, with no line checked.
  big.append(kScenarioMaxBytes, '\n');
  const ScenarioResult tooLarge = ParseScenario(big);
  EXPECT_EQ(tooLarge.code, ScenarioErrorCode::kTooLarge);

  std::string many;
  for (std::size_t i = 0; i <= kScenarioMaxKeyframes; ++i) many += "at " + std::to_string(i) + "\n";
  const ScenarioResult tooMany = ParseScenario(many);
  EXPECT_EQ(tooMany.code, ScenarioErrorCode::kSyntax);
  EXPECT_EQ(tooMany.line, static_cast<int>(kScenarioMaxKeyframes) + 1);
  EXPECT_EQ(tooMany.message, "line 10001: more than 10000 keyframes");
}

TEST(ScenarioParse, FilesAreReadWithTheirPathInErrors) {
  const ScenarioResult missing = LoadScenarioFile("/nonexistent/dir/x.scn");
  // A path that cannot be opened gives kUnreadable rather than a syntax error.
  EXPECT_EQ(missing.code, ScenarioErrorCode::kUnreadable);

  // mkstemp replaces the XXXXXX in place with a unique name and opens the file, so the path must
  // be a writable char array.
  char path[] = "/tmp/scenario_parse_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text = "at 0\nias 10\r\nbogus\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  const ScenarioResult bad = LoadScenarioFile(path);
  // The file is removed before the checks, so a failed expectation leaves nothing behind; the path
  // buffer still holds the name for the message check.
  std::remove(path);
  EXPECT_EQ(bad.code, ScenarioErrorCode::kSyntax);
  // File errors carry the path and ": " ahead of the line message.
  EXPECT_EQ(bad.message, std::string(path) + ": line 3: unknown keyword 'bogus'");
}

TEST(ScenarioValues, ContinuousValuesInterpolateAndStepsHold) {
  // ias and heading interpolate, on_ground and title hold until the next setting, fuel is set only
  // at 0 and 20, and sim_rate changes only at the end.
  const ScenarioResult r = ParseScenario(
      "at 0\n ias 100\n heading 350\n on_ground 1\n title A\n fuel 500\n"
      "at 10\n ias 200\n heading 10\n on_ground 0\n title B\n"
      "at 20\n fuel 400\n sim_rate 2\n");
  ASSERT_TRUE(r.ok()) << r.message;
  struct Case {
    double t;
    double ias;
    double heading;
    bool onGround;
    const char* title;
    double fuel;
    double rate;
  };
  // At 9.99 s, ias is 100 + 100 x 0.999 = 199.9 and heading is 350 + 20 x 0.999 = 369.98, that is
  // 9.98. Fuel is 500 - 100 x 9.99 / 20 = 450.05. sim_rate keeps its default of 1 until 20 s.
  const Case cases[] = {
      // Fuel is set at 0 and 20 s only: it runs down over the whole span.
      {0, 100, 350, true, "A", 500, 1},
      {2.5, 125, 355, true, "A", 487.5, 1},
      {5, 150, 360, true, "A", 475, 1},
      {7.5, 175, 365, true, "A", 462.5, 1},
      {9.99, 199.9, 369.98, true, "A", 450.05, 1},
      {10, 200, 10, false, "B", 450, 1},
      {15, 200, 10, false, "B", 425, 1},
      {20, 200, 10, false, "B", 400, 2},
      {1000, 200, 10, false, "B", 400, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    const SimValues v = r.scenario.ValuesAt(c.t);
    EXPECT_NEAR(v.iasKt, c.ias, 1e-9);
    // Headings move the short way round, through north.
    EXPECT_NEAR(std::fmod(v.trueHeadingDeg + 720.0, 360.0), std::fmod(c.heading + 720.0, 360.0),
                1e-9);
    EXPECT_EQ(v.onGround, c.onGround);
    EXPECT_EQ(v.title, c.title);
    EXPECT_NEAR(v.fuelKg, c.fuel, 1e-9);
    EXPECT_DOUBLE_EQ(v.simRate, c.rate);
  }
}

TEST(ScenarioValues, UnsetValuesKeepDefaultsUntilFirstSet) {
  // The keyframe at 0 sets nothing, so until 30 s every value is a default.
  const ScenarioResult r = ParseScenario("at 0\nat 30\n ias 120\n crashed 1\nat 60\n ias 60\n");
  ASSERT_TRUE(r.ok()) << r.message;
  // A default-constructed SimValues gives the expected baseline without repeating its numbers.
  const SimValues defaults;
  EXPECT_DOUBLE_EQ(r.scenario.ValuesAt(29.9).iasKt, defaults.iasKt);
  EXPECT_FALSE(r.scenario.ValuesAt(29.9).crashed);
  EXPECT_DOUBLE_EQ(r.scenario.ValuesAt(30).iasKt, 120);
  EXPECT_TRUE(r.scenario.ValuesAt(30).crashed);
  // At 45 s, halfway between 120 at 30 s and 60 at 60 s, the value is 90.
  EXPECT_DOUBLE_EQ(r.scenario.ValuesAt(45).iasKt, 90);
}

TEST(ScenarioValues, ClockRunsFromTheLastSettingAndWrapsAtMidnight) {
  const ScenarioResult r = ParseScenario("at 0\n clock 23:58\nat 200\n clock 06:00\n");
  ASSERT_TRUE(r.ok()) << r.message;
  struct Case {
    double t;
    int hour;
    int minute;
  };
  // Starting from 23:58, 120 s on gives 00:00 after wrapping, and 199 s gives 00:01:19, so 00:01.
  // At 200 s the new setting 06:00 takes over, and 60 s later it reads 06:01.
  const Case cases[] = {{0, 23, 58}, {59.9, 23, 58}, {60, 23, 59}, {120, 0, 0},
                        {199, 0, 1}, {200, 6, 0},    {260, 6, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    const SimValues v = r.scenario.ValuesAt(c.t);
    EXPECT_EQ(v.hourZ, c.hour);
    EXPECT_EQ(v.minZ, c.minute);
  }
}

TEST(ScenarioFaults, ActiveFromStartUntilEndExcluded) {
  // The expected windows are: stop_answering [10, 15), drop_connection with no value [10, 11),
  // restart [30, 38) and refuse [30, 32).
  const ScenarioResult r =
      ParseScenario("at 10\n stop_answering 5\n drop_connection\nat 30\n restart 8\n refuse 2\n");
  ASSERT_TRUE(r.ok()) << r.message;
  struct Case {
    LinkFaultKind kind;
    double t;
    bool active;
  };
  // The start instant is active and the end instant is not. stop_answering at 31 s shows that one
  // fault's window does not reopen at a later keyframe.
  const Case cases[] = {
      {LinkFaultKind::kStopAnswering, 9.99, false}, {LinkFaultKind::kStopAnswering, 10, true},
      {LinkFaultKind::kStopAnswering, 14.9, true},  {LinkFaultKind::kStopAnswering, 15, false},
      {LinkFaultKind::kDropConnection, 10.5, true}, {LinkFaultKind::kDropConnection, 11, false},
      {LinkFaultKind::kRestart, 29, false},         {LinkFaultKind::kRestart, 37.9, true},
      {LinkFaultKind::kRestart, 38, false},         {LinkFaultKind::kRefuse, 31.9, true},
      {LinkFaultKind::kRefuse, 32, false},          {LinkFaultKind::kStopAnswering, 31, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(r.scenario.FaultActive(c.kind, c.t), c.active);
  }
  // The end is restart's end at 30 + 8.
  EXPECT_DOUBLE_EQ(r.scenario.EndSeconds(), 38);
}

TEST(BundledScenarios, AllParse) {
  // Each named file must exist in FR_SCENARIO_DIR and parse without error.
  for (const char* name :
       {"circuit", "bounce", "bounce_go_around", "cruise_fl150", "lost_link", "crash"}) {
    SCOPED_TRACE(name);
    const ScenarioResult r = LoadScenarioFile(std::string(FR_SCENARIO_DIR) + "/" + name + ".scn");
    EXPECT_TRUE(r.ok()) << r.message;
  }
}

}  // namespace
}  // namespace fr::simemu
