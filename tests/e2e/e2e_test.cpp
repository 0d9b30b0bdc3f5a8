// Real processes: simemu plays a bundled scenario in real time over the
// POSIX transport, duzorav-headless records it with the host clock and
// fetches the METARs from a loopback HTTPS server, and the report it leaves
// is decoded and compared with what the scenario flew.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "landing_e2e_support.h"
#include "testsupport/http_server.h"

namespace {

using namespace fr::e2e;

constexpr char kMetar[] = "LFLL 141200Z 19008KT 9999 BKN030 15/05 Q1018";

struct Outcome {
  int exitCode = -1;
  std::string output;
  std::vector<fs::path> reports;
};

// Options added to each program's command line; without the analysis, no
// landing file may be written.
struct FlyOptions {
  std::vector<std::string> simemu;
  std::vector<std::string> headless;
  bool landingAnalysis = true;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fr_e2e_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directory(root_ / "runtime");
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    fr::testsupport::HttpReply reply;
    reply.body = kMetar;
    server_.SetReply(reply);
  }
  void TearDown() override { fs::remove_all(root_); }

  Outcome Fly(const std::string& scenario, std::chrono::milliseconds limit,
              const FlyOptions& options = {}) {
    Outcome run;
    const std::string runtime = (root_ / "runtime").string();
    std::vector<std::string> simemuArgs{
        FR_SIMEMU, "--scenario", std::string(FR_SCENARIO_DIR) + "/" + scenario,
        "--dir",   runtime,      "--exit-after-end"};
    simemuArgs.insert(simemuArgs.end(), options.simemu.begin(), options.simemu.end());
    Child simemu(simemuArgs);
    EXPECT_TRUE(simemu.Started());
    // The module listens once its socket exists.
    EXPECT_TRUE(WaitForFile(root_ / "runtime" / "UIPCMAIN"));
    std::vector<std::string> headlessArgs{FR_HEADLESS,
                                          "--report-dir",
                                          (root_ / "reports").string(),
                                          "--metar-url",
                                          server_.base_url(),
                                          "--ca-file",
                                          certificate_.ca_file(),
                                          "--runtime-dir",
                                          runtime};
    headlessArgs.insert(headlessArgs.end(), options.headless.begin(), options.headless.end());
    Child headless(headlessArgs, ChildOptions{.stdoutPath = (root_ / "out.txt").string(),
                                              .stderrPath = {},
                                              .workingDirectory = {},
                                              .environment = {}});
    EXPECT_TRUE(headless.Started());
    run.exitCode = headless.Wait(limit);
    run.output = ReadText(root_ / "out.txt");
    run.reports = ReportsIn(root_ / "reports", options.landingAnalysis);
    return run;
  }

  Child Headless(const std::string& output) {
    const std::string runtime = (root_ / "runtime").string();
    return Child(
        {FR_HEADLESS, "--report-dir", (root_ / "reports").string(), "--metar-url",
         server_.base_url(), "--ca-file", certificate_.ca_file(), "--runtime-dir", runtime},
        ChildOptions{.stdoutPath = (root_ / output).string(),
                     .stderrPath = {},
                     .workingDirectory = {},
                     .environment = {}});
  }

  fs::path root_;
  fr::testsupport::TestCertificate certificate_;
  fr::testsupport::LoopbackHttpServer server_{certificate_};
};

TEST_F(EndToEnd, CircuitLeavesAReportThatMatchesTheFlight) {
  const Outcome run = Fly("circuit.scn", std::chrono::seconds(300));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("progress 0 1\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("progress 10\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("progress 100 0\n"), std::string::npos) << run.output;
  ASSERT_EQ(run.reports.size(), 1U) << run.output;
  EXPECT_EQ(run.reports[0].extension(), ".rpt");
  const Json report = DecodeReportFile(run.reports[0]);
  ExpectCircuitFlight(report);
  // The METAR of both fields comes from the service.
  EXPECT_EQ(report["take_off"]["Metar"][0]["RawText"], kMetar);
  EXPECT_EQ(report["landing"]["Metar"][0]["RawText"], kMetar);
  EXPECT_EQ(server_.requests().size(), 2U);
}

TEST_F(EndToEnd, LostLinkIsToldInTheReport) {
  const Outcome run = Fly("lost_link.scn", std::chrono::seconds(290));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("progress 98 0\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("progress 11\n"), std::string::npos) << run.output;
  ASSERT_EQ(run.reports.size(), 1U) << run.output;
  const Json report = DecodeReportFile(run.reports[0]);
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["start_rec"]["Clk_simu_Z"], "20 Jan. 2024 0800Z");
  EXPECT_EQ(report["take_off"]["QNH"], 1009);
  EXPECT_EQ(report["take_off"]["CldCeiling"], 3937);  // layer B, 1200 m at 7 oktas
  EXPECT_EQ(EventTexts(report),
            (std::vector<std::string>{"STOPPING ENGINE 3", "STOPPING ENGINE 4",
                                      "Connection to SIM lost.", "Connection to SIM recovered."}));
  // The link is back after the module's 8 s away.
  const auto& events = report["event"];
  const int64_t away = events[3]["TS"].get<int64_t>() - events[2]["TS"].get<int64_t>();
  EXPECT_GE(away, 7);
  EXPECT_LE(away, 12);
}

TEST_F(EndToEnd, CrashInTheAirLeavesNoFile) {
  const Outcome run = Fly("crash.scn", std::chrono::seconds(90));
  EXPECT_EQ(run.exitCode, 3) << run.output;
  EXPECT_NE(run.output.find("progress 99 0\n"), std::string::npos) << run.output;
  EXPECT_TRUE(run.reports.empty());
}

// bounce.scn: the circuit landed with a bounce. The landing file beside the
// report holds both contacts, the second a bounce; with the module's
// touch-down word, each rate is the word simemu served after that contact;
// from a module without it (--no-landing-offsets) the rates are estimated
// and there is no G. The recorder without the analysis writes no landing
// file. Whatever the analysis does, the report is the circuit's, its
// touch-down the first contact as the report has always taken it.
struct LandingCase {
  const char* name;
  std::vector<std::string> simemuArgs;
  std::vector<std::string> headlessArgs;
  bool analysis;
  bool landingOffsets;
};

void PrintTo(const LandingCase& c, std::ostream* os) {
  *os << c.name;
}

class BouncedLanding : public EndToEnd, public ::testing::WithParamInterface<LandingCase> {};

TEST_P(BouncedLanding, IsMeasuredBesideAnUnchangedReport) {
  const LandingCase& c = GetParam();
  const fr::simemu::ScenarioResult loaded =
      fr::simemu::LoadScenarioFile(std::string(FR_SCENARIO_DIR) + "/bounce.scn");
  ASSERT_TRUE(loaded.ok()) << loaded.message;
  const fr::simemu::Scenario& scenario = loaded.scenario;
  const std::vector<double> contacts = ContactTimes(scenario);
  ASSERT_EQ(contacts.size(), 2U);
  const double first = contacts[0];
  const double second = contacts[1];

  const Outcome run =
      Fly("bounce.scn", std::chrono::seconds(300),
          {.simemu = c.simemuArgs, .headless = c.headlessArgs, .landingAnalysis = c.analysis});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  ASSERT_EQ(run.reports.size(), 1U) << run.output;
  ASSERT_EQ(run.reports[0].extension(), ".rpt");

  // The report: the circuit's, its bounce only keeping the landed count
  // waiting while in the air, and its touch-down block the first contact:
  // the radio altimeter on the runway, the harder of the ticks around the
  // contact (the last ones of the flare: the module latches frames, the
  // recorder ticks every 180 ms; half a second leaves a busy machine's late
  // tick room), the speed of the short ground run before the bounce.
  const Json report = DecodeReportFile(run.reports[0]);
  ExpectCircuitFlight(report, static_cast<int>(std::ceil(second - first)) + 1);
  EXPECT_EQ(report["take_off"]["Metar"][0]["RawText"], kMetar);
  EXPECT_EQ(report["landing"]["Metar"][0]["RawText"], kMetar);
  const Json& touchDown = report["touch_down"];
  ASSERT_TRUE(touchDown.is_object());
  EXPECT_EQ(touchDown["RadioAlt"], 0);
  const auto [hardest, softest] = RangeOver(scenario, first - 0.5, first, VerticalSpeed);
  EXPECT_GE(touchDown["Vario"].get<double>(), hardest - 1);
  EXPECT_LE(touchDown["Vario"].get<double>(), softest + 1);
  const auto [slowest, fastest] =
      RangeOver(scenario, first, second, [](const fr::simemu::SimValues& v) { return v.iasKt; });
  EXPECT_GE(touchDown["ias"].get<double>(), std::floor(slowest));
  EXPECT_LE(touchDown["ias"].get<double>(), std::ceil(fastest));

  if (!c.analysis) {
    EXPECT_FALSE(fs::exists(LandingFileOf(run.reports[0])));
    EXPECT_TRUE(LandingLines(run.output).empty()) << run.output;
    return;
  }
  const std::optional<fr::landing::LandingResult> landing = ReadLandingFile(run.reports[0]);
  ASSERT_TRUE(landing.has_value());
  ExpectOneBouncedLanding(*landing, c.landingOffsets ? fr::landing::RateSource::kLatched
                                                     : fr::landing::RateSource::kEstimated);
  ASSERT_EQ(landing->contacts.size(), 2U);
  ExpectLandingLines(run.output, *landing);
  // The report's touch-down is the tick that saw the first contact.
  const int64_t contactSecond = landing->contacts[0].wallMs / 1000;
  EXPECT_GE(touchDown["TS"].get<int64_t>(), contactSecond);
  EXPECT_LE(touchDown["TS"].get<int64_t>(), contactSecond + 1);

  for (std::size_t i = 0; i < 2; ++i) {
    const double at = i == 0 ? first : second;
    const fr::landing::Contact& contact = landing->contacts[i];
    SCOPED_TRACE("contact at " + std::to_string(at) + " s");
    if (c.landingOffsets) {
      // Exactly the word served, to the file's one decimal.
      EXPECT_NEAR(contact.rateFpm, LatchedRateServed(scenario, at), 0.051);
      // Sampled by the ticks, so at most the scenario's peak (rounded up
      // to the module's 1/624 G, then to the file's 2 decimals), and at
      // least the G of some moment of the contact's own ground run.
      ASSERT_TRUE(contact.gMax.has_value());
      const double peak = RangeOver(scenario, at - 0.2, at + 2.2, NormalG).second;
      const double onTheGround = RangeOver(scenario, at, at + 0.5, NormalG).first;
      EXPECT_LE(*contact.gMax, peak + 1.0 / 624 + 0.005);
      EXPECT_GE(*contact.gMax, onTheGround - 0.005);
    } else {
      // No word to latch: carried from the last airborne ticks, close to
      // the vertical speed of the flare's last half second. The scenario
      // moves its height and its vertical speed each in straight lines
      // between keyframes, not as one motion, so the estimate, which uses
      // both, is held to 60 ft/min of them.
      const auto [low, high] = RangeOver(scenario, at - 0.5, at, VerticalSpeed);
      EXPECT_GE(contact.rateFpm, low - 60) << low;
      EXPECT_LE(contact.rateFpm, high + 60) << high;
      EXPECT_FALSE(contact.gMax.has_value()) << *contact.gMax;
    }
  }
  if (c.landingOffsets) {
    // -287.5 ft/min is a C (240 to 360); one bounce; bank 1.5 deg and G
    // 1.35 take nothing off.
    EXPECT_EQ(landing->grade, "D");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modules, BouncedLanding,
    ::testing::Values(LandingCase{"Latched", {}, {}, /*analysis=*/true, /*landingOffsets=*/true},
                      LandingCase{"Estimated", {"--no-landing-offsets"}, {}, true, false},
                      LandingCase{
                          "WithoutTheAnalysis", {}, {"--no-landing-analysis"}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The recorder killed in the air (SIGKILL: nothing of it runs after) and
// started again a moment later: the one report of the flight, with the
// lift-off of the first run and the restart told once. Before the kill a
// second copy started in the air waits for a lift-off and leaves the first
// one's flight alone.
TEST_F(EndToEnd, KilledInTheAirAndStartedAgainDeliversTheOneReport) {
  const std::string runtime = (root_ / "runtime").string();
  Child simemu({FR_SIMEMU, "--scenario", std::string(FR_SCENARIO_DIR) + "/circuit.scn", "--dir",
                runtime, "--exit-after-end"});
  ASSERT_TRUE(simemu.Started());
  ASSERT_TRUE(WaitForFile(root_ / "runtime" / "UIPCMAIN"));
  const auto start = std::chrono::system_clock::now();
  int64_t killedAt = 0;
  {
    Child first = Headless("out1.txt");
    ASSERT_TRUE(first.Started());
    // Recording starts at the lift-off (8 s); the aircraft is in the air
    // until 70 s.
    for (int i = 0;
         i < 300 && ReadText(root_ / "out1.txt").find("progress 10\n") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(ReadText(root_ / "out1.txt").find("progress 10\n"), std::string::npos);
    const auto recording = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    {
      // A second copy started in the air leaves the flight alone: the first
      // one's journal is locked, so it is neither resumed nor set aside.
      Child intruder = Headless("intruder.txt");
      ASSERT_TRUE(intruder.Started());
      for (int i = 0;
           i < 140 && ReadText(root_ / "intruder.txt").find("progress 9\n") == std::string::npos;
           ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      intruder.Signal(SIGKILL);
      (void)intruder.Wait(std::chrono::seconds(5));
      const std::string seen = ReadText(root_ / "intruder.txt");
      EXPECT_NE(seen.find("progress 9\n"), std::string::npos) << seen;  // waiting for a lift-off
      for (const char* code : {"progress 11\n", "progress 12\n", "progress 41\n", "progress 42\n",
                               "progress 43\n", "progress 44\n", "progress 45\n"}) {
        EXPECT_EQ(seen.find(code), std::string::npos) << seen;
      }
      const std::vector<fs::path> journal = FilesIn(root_ / "reports" / ".journal");
      ASSERT_EQ(journal.size(), 1U);
      EXPECT_EQ(journal[0].extension(), ".jnl");
    }
    std::this_thread::sleep_until(recording + std::chrono::seconds(20));
    first.Signal(SIGKILL);
    EXPECT_EQ(first.Wait(std::chrono::seconds(5)), -1);  // ended by the signal
    killedAt = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  }
  ASSERT_TRUE(FilesIn(root_ / "reports" / ".journal").size() == 1U);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  Child second = Headless("out2.txt");
  ASSERT_TRUE(second.Started());
  const int exitCode = second.Wait(std::chrono::seconds(260));
  const std::string output = ReadText(root_ / "out2.txt");
  EXPECT_EQ(exitCode, 0) << output;
  // Resumed, as after a recovered link; never started anew.
  EXPECT_NE(output.find("progress 11\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("progress 10\n"), std::string::npos) << output;

  std::vector<fs::path> reports;
  for (const fs::path& path : ReportsIn(root_ / "reports"))
    if (fs::is_regular_file(path)) reports.push_back(path);
  ASSERT_EQ(reports.size(), 1U) << output;
  // The journal is gone with the report written.
  EXPECT_TRUE(FilesIn(root_ / "reports" / ".journal").empty());
  const Json report = DecodeReportFile(reports[0]);
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["start_rec"]["Acft"], "Ventora Test Twin");
  EXPECT_EQ(report["take_off"]["QNH"], 1018);
  const int64_t startSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(start.time_since_epoch()).count();
  const int64_t liftOff = report["lift_off"]["TS"].get<int64_t>();
  EXPECT_GE(liftOff, startSeconds + 7);
  EXPECT_LE(liftOff, killedAt - 15);  // from the first run
  const std::vector<std::string> texts = EventTexts(report);
  ASSERT_EQ(texts.size(), 5U);
  EXPECT_EQ(texts[0], "STOPPING ENGINE 3");
  EXPECT_EQ(texts[1], "STOPPING ENGINE 4");
  EXPECT_EQ(texts[2].rfind("Recorder restarted, flight resumed after ", 0), 0U) << texts[2];
  EXPECT_EQ(texts[3], "STOPPING ENGINE 1");
  EXPECT_EQ(texts[4], "STOPPING ENGINE 2");
  const int64_t resumedAt = report["event"][2]["TS"].get<int64_t>();
  EXPECT_GE(resumedAt, killedAt + 3);
  EXPECT_LE(resumedAt, killedAt + 10);
  // The touch-down and the landing of the second run, 62 s after the
  // lift-off of the first.
  const int64_t flown = report["touch_down"]["TS"].get<int64_t>() - liftOff;
  EXPECT_GE(flown, 60);
  EXPECT_LE(flown, 66);
  ASSERT_TRUE(report["landing"].is_object());
  EXPECT_EQ(report["landing"]["Metar"][0]["RawText"], kMetar);
  EXPECT_EQ(report["take_off"]["Metar"][0]["RawText"], kMetar);
}

// The journal outlives its report: its removal fails (the folder made
// immutable, as a virus scanner or a sync tool holding the file would make
// it fail), retried to the end of the run. Started again at the arrival, the
// recorder finds the finished flight's journal and its report: it tries to
// remove the journal again and writes no second report, resumes nothing.
TEST_F(EndToEnd, AJournalThatCannotBeRemovedGivesNoSecondReport) {
  const std::string runtime = (root_ / "runtime").string();
  const fs::path journals = root_ / "reports" / ".journal";
  struct Unlock {
    fs::path folder;
    bool locked = false;
    ~Unlock() {
      if (locked) (void)std::system(("chattr -i '" + folder.string() + "'").c_str());
    }
  } unlock{journals};
  {
    Child simemu({FR_SIMEMU, "--scenario", std::string(FR_SCENARIO_DIR) + "/circuit.scn", "--dir",
                  runtime, "--exit-after-end"});
    ASSERT_TRUE(simemu.Started());
    ASSERT_TRUE(WaitForFile(root_ / "runtime" / "UIPCMAIN"));
    Child first = Headless("out1.txt");
    ASSERT_TRUE(first.Started());
    // The flight's journal, under its own name once it is complete.
    const auto hasJournal = [&] {
      for (const fs::path& path : FilesIn(journals)) {
        if (path.extension() == ".jnl") return true;
      }
      return false;
    };
    for (int i = 0; i < 600 && !hasJournal(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(hasJournal()) << ReadText(root_ / "out1.txt");
    unlock.locked = std::system(("chattr +i '" + journals.string() + "'").c_str()) == 0;
    if (!unlock.locked) GTEST_SKIP() << "chattr +i is not available on this file system";
    EXPECT_EQ(first.Wait(std::chrono::seconds(280)), 0) << ReadText(root_ / "out1.txt");
  }
  std::vector<fs::path> reports;
  for (const fs::path& path : ReportsIn(root_ / "reports"))
    if (fs::is_regular_file(path)) reports.push_back(path);
  ASSERT_EQ(reports.size(), 1U) << ReadText(root_ / "out1.txt");
  ASSERT_FALSE(FilesIn(journals).empty()) << "the removal was to fail";

  Child second = Headless("out2.txt");
  ASSERT_TRUE(second.Started());
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_TRUE(second.Running());
  second.Signal(SIGKILL);
  (void)second.Wait(std::chrono::seconds(5));
  const std::string output = ReadText(root_ / "out2.txt");
  for (const char* code : {"progress 11\n", "progress 12\n", "progress 100\n"}) {
    EXPECT_EQ(output.find(code), std::string::npos) << output;
  }
  std::vector<fs::path> after;
  for (const fs::path& path : ReportsIn(root_ / "reports"))
    if (fs::is_regular_file(path)) after.push_back(path);
  EXPECT_EQ(after, reports) << "no second report";
}

}  // namespace
