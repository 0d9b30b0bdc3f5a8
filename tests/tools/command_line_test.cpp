// The simemu program's command line (one parser for the POSIX and the
// Windows program) and its real-time run, driven with a wait that only
// advances when asked.
#include "simemu/command_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "modserver/module.h"
#include "simemu/scenario.h"
#include "simemu/scenario_player.h"

namespace fr::simemu {
namespace {

CommandLineResult Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "simemu");
  return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(SimemuCommandLine, AcceptedLines) {
  const CommandLineResult none = Parse({});
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_EQ(none.line.config.simCode, ModuleConfig{}.simCode);
  EXPECT_EQ(none.line.speed, 1.0);
  EXPECT_EQ(none.line.afterEnd, AfterEnd::kHold);
  EXPECT_EQ(none.line.seconds, 0U);

  const CommandLineResult all =
      Parse({"--sim-code", "0x0B", "--module-version", "4294967295", "--xplane", "--fs98-only",
             "--seconds", "86400", "--scenario", "a b.scn", "--speed", "0.01", "--exit-after-end"});
  ASSERT_TRUE(all.ok) << all.error;
  EXPECT_EQ(all.line.config.simCode, 11);
  EXPECT_EQ(all.line.config.moduleVersion, 0xFFFFFFFFU);
  EXPECT_TRUE(all.line.config.xplane);
  EXPECT_FALSE(all.line.config.serveUipcMain);
  EXPECT_EQ(all.line.seconds, 86400U);
  EXPECT_EQ(all.line.scenarioPath, "a b.scn");
  EXPECT_EQ(all.line.speed, 0.01);
  EXPECT_EQ(all.line.afterEnd, AfterEnd::kExit);

  const CommandLineResult loop = Parse({"--scenario", "c.scn", "--loop-forever", "--speed", "100"});
  ASSERT_TRUE(loop.ok) << loop.error;
  EXPECT_EQ(loop.line.afterEnd, AfterEnd::kLoop);
  EXPECT_EQ(loop.line.speed, 100.0);
  EXPECT_FALSE(loop.line.noLandingOffsets);

  const CommandLineResult lacking = Parse({"--no-landing-offsets", "--scenario", "bounce.scn"});
  ASSERT_TRUE(lacking.ok) << lacking.error;
  EXPECT_TRUE(lacking.line.noLandingOffsets);
}

TEST(SimemuCommandLine, RefusedLines) {
  const std::vector<std::vector<const char*>> refused = {
      {"--sim-code"},                             // value missing
      {"--sim-code", "65536"},                    // above 16 bits
      {"--sim-code", "-1"},                       // signs are not numbers here
      {"--sim-code", "+1"},                       //
      {"--sim-code", " 1"},                       // nor blanks
      {"--sim-code", "12x"},                      // trailing text
      {"--module-version", "0x100000000"},        // above 32 bits
      {"--seconds", "86401"},                     // more than a day
      {"--scenario", "c.scn", "--speed", "0"},    // below 0.01
      {"--scenario", "c.scn", "--speed", "101"},  // above 100
      {"--scenario", "c.scn", "--speed", "nan"},  //
      {"--speed", "2"},                           // no scenario to scale
      {"--exit-after-end"},                       // no scenario to end
      {"--no-landing-offsets"},                   // no scenario to play without them
      {"--scenario", "c.scn", "--loop-forever", "--exit-after-end"},
      {"--scenario"},  // file missing
      {"--verbose"},   // unknown
  };
  for (const auto& args : refused) {
    const CommandLineResult result = Parse(args);
    std::string line;
    for (const char* a : args) line += std::string(a) + " ";
    EXPECT_FALSE(result.ok) << line;
    EXPECT_FALSE(result.error.empty()) << line;
  }
#ifdef _WIN32
  EXPECT_FALSE(Parse({"--dir", "x"}).ok);  // no runtime directory on Windows
#else
  const CommandLineResult dir = Parse({"--dir", "/tmp/x"});
  ASSERT_TRUE(dir.ok) << dir.error;
  EXPECT_EQ(dir.line.dir, "/tmp/x");
#endif
}

// A scenario of 2 s whose IAS climbs from 0 to 100 kt; the wait sleeps for
// real so that the clock moves.
class RealTimeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ScenarioResult parsed = ParseScenario("at 0\n  ias 0\nat 2\n  ias 100\n");
    ASSERT_TRUE(parsed.ok()) << parsed.message;
    scenario_ = parsed.scenario;
  }
  Scenario scenario_;
  Module module_;
};

TEST_F(RealTimeRun, ExitAfterEndStopsOnceTheLastKeyframeHasPassed) {
  CommandLine line;
  line.speed = 2;  // 1 host second; a 50 ms step is 0.1 scenario seconds
  line.afterEnd = AfterEnd::kExit;
  ScenarioPlayer player(scenario_, module_);
  int waits = 0;
  const RunEnd end = RunRealTime(line, &player, [&](std::chrono::milliseconds limit) {
    EXPECT_LE(limit.count(), 50);
    ++waits;
    std::this_thread::sleep_for(limit);
    return waits > 1000;  // a safety net: the scenario ends long before
  });
  EXPECT_EQ(end, RunEnd::kScenarioEnded);
  EXPECT_LT(waits, 1000);
  // The last values applied are those of a time shortly before the end
  // (100 kt is 12800 raw; 70 kt, at 1.4 s, leaves room for slow steps).
  EXPECT_GT(module_.Get<int32_t>(0x02BC), 70 * 128);
  EXPECT_LE(module_.Get<int32_t>(0x02BC), 12800);
}

TEST_F(RealTimeRun, HoldKeepsServingUntilTheStopRequest) {
  CommandLine line;
  line.speed = 100;
  ScenarioPlayer player(scenario_, module_);
  int waits = 0;
  const RunEnd end = RunRealTime(line, &player, [&](std::chrono::milliseconds limit) {
    std::this_thread::sleep_for(limit);
    return ++waits == 5;  // 0.25 host seconds: well past the scenario's end
  });
  EXPECT_EQ(end, RunEnd::kStopped);
  EXPECT_EQ(module_.Get<int32_t>(0x02BC), 12800);  // held at the last keyframe
}

TEST(RealTimeRunWithoutScenario, SecondsLimitEndsTheRun) {
  CommandLine line;
  line.seconds = 1;
  const auto start = std::chrono::steady_clock::now();
  const RunEnd end = RunRealTime(line, nullptr, [](std::chrono::milliseconds limit) {
    EXPECT_LE(limit.count(), 1000);
    std::this_thread::sleep_for(limit);
    return false;
  });
  EXPECT_EQ(end, RunEnd::kTimeUp);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
}  // namespace fr::simemu
