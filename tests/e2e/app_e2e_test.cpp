// The real window program, duzorav, on Qt's offscreen platform with simemu
// playing the short circuit: a whole flight that the program records,
// writes and then closes itself after; and a flight cut short by closing the
// window the way a desktop session does when it ends (SIGTERM) or a terminal
// does (SIGINT). Each run has its own working folder (setting.ini and
// "reports" live there) and its own runtime folder, so runs never meet each
// other or a real module. The program has no network here: its METAR
// requests to the public service fail, and the failure sentence is what
// the report must hold.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace {

using namespace fr::e2e;
using namespace std::chrono_literals;

// The circuit's touch-down is at 70 s, the report comes 60 s later and the
// program closes 60 s after that; a failing METAR transfer may hold the
// loop up to 20 s at each field.
constexpr auto kCircuitLimit = 330s;

class AppEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fr_app_e2e_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directory(runtime());
    fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory(work());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path runtime() const { return root_ / "runtime"; }
  fs::path work() const { return root_ / "work"; }
  std::string Stderr() const { return ReadText(root_ / "duzorav.err"); }

  // simemu serves in the folder the program finds from XDG_RUNTIME_DIR.
  std::unique_ptr<Child> StartSimemu() {
    ChildOptions options;
    options.stderrPath = (root_ / "simemu.err").string();
    auto simemu = std::make_unique<Child>(
        std::vector<std::string>{FR_SIMEMU, "--scenario",
                                 std::string(FR_SCENARIO_DIR) + "/circuit.scn", "--dir",
                                 (runtime() / "fsuipc").string(), "--exit-after-end"},
        options);
    EXPECT_TRUE(simemu->Started());
    EXPECT_TRUE(WaitForFile(runtime() / "fsuipc" / "UIPCMAIN"));
    return simemu;
  }
  std::unique_ptr<Child> StartProgram() {
    ChildOptions options;
    options.stdoutPath = (root_ / "duzorav.out").string();
    options.stderrPath = (root_ / "duzorav.err").string();
    options.workingDirectory = work();
    // The METAR requests go through a proxy on a closed loopback port
    // (libcurl honours https_proxy): they fail at once, as without a
    // network, and nothing leaves the machine.
    options.environment = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime().string(),
                           "https_proxy=http://127.0.0.1:9", "no_proxy="};
    auto program = std::make_unique<Child>(std::vector<std::string>{FR_DUZORAV}, options);
    EXPECT_TRUE(program->Started());
    return program;
  }

  // Nothing from the address or undefined-behaviour checks (in their
  // build), nor a leak report at the end.
  void ExpectNoSanitizerReport() const {
    const std::string err = Stderr();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error:"), std::string::npos) << err;
  }

  fs::path root_;
};

// The METAR text of an airport block: with no network, one of the client's
// failure sentences; where the service is reachable, a report that starts
// with a station and a time. Never empty, never the unset U+0000 text.
void ExpectMetarSentence(const Json& block, const char* which) {
  SCOPED_TRACE(which);
  ASSERT_TRUE(block["Metar"].is_array());
  ASSERT_EQ(block["Metar"].size(), 1U);
  const std::string text = block["Metar"][0]["RawText"].get<std::string>();
  std::cout << which << " METAR: \"" << text << "\"\n";
  const std::string failed = "The CURL request has failed with following code : ";
  const bool transferFailed = text.starts_with(failed) && text.size() > failed.size();
  const bool otherFailure = text == "The CURL initialization has failed" ||
                            text == "The METAR server didn't reply correctly" ||
                            text == "No METAR information returned by the server";
  const bool report = text.size() > 12 && std::isupper(static_cast<unsigned char>(text[0])) &&
                      text[4] == ' ' && text[11] == 'Z' && text[12] == ' ' &&
                      text.find_first_not_of("0123456789", 5) == 11;
  EXPECT_TRUE(transferFailed || otherFailure || report) << text;
  EXPECT_EQ(text.find('\0'), std::string::npos);
}

TEST_F(AppEndToEnd, CircuitIsRecordedAndTheProgramClosesItself) {
  const auto simemu = StartSimemu();
  const auto program = StartProgram();
  const auto started = std::chrono::steady_clock::now();
  const int status = program->Wait(kCircuitLimit);
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "duzorav closed itself after " << seconds << " s, status " << status << "\n";
  EXPECT_EQ(status, 0) << Stderr();
  ExpectNoSanitizerReport();
  // Report at touch-down + 60 s, program end 60 s later.
  EXPECT_GE(seconds, 185.0);

  const std::vector<fs::path> reports = ReportsIn(work() / "reports");
  ASSERT_EQ(reports.size(), 1U) << ::testing::PrintToString(ListTree(work()));
  EXPECT_EQ(reports[0].extension(), ".rpt");
  const Json report = DecodeReportFile(reports[0]);
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["start_rec"]["Duzorav"], "V1.3");
  ExpectCircuitFlight(report);
  ExpectMetarSentence(report["take_off"], "take-off");
  ExpectMetarSentence(report["landing"], "landing");
}

struct CloseCase {
  const char* name;
  int signal;
};

void PrintTo(const CloseCase& c, std::ostream* os) {
  *os << c.name;
}

class CloseDuringFlight : public AppEndToEnd, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseDuringFlight, EndsTheProgramWithinASecondAndWritesNothing) {
  const auto simemu = StartSimemu();
  const auto scenarioStart = std::chrono::steady_clock::now();
  const auto program = StartProgram();
  // Lift-off at 8 s starts the recording; at 30 s the aircraft is climbing
  // through 400 ft with the take-off block taken and the track running.
  std::this_thread::sleep_until(scenarioStart + 30s);
  ASSERT_TRUE(program->Running());

  const auto sent = std::chrono::steady_clock::now();
  program->Signal(GetParam().signal);
  const int status = program->Wait(5s);
  const auto gone =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent);
  std::cout << GetParam().name << ": duzorav gone " << gone.count()
            << " ms after the signal, status " << status << "\n";
  RecordProperty("gone_ms", static_cast<int>(gone.count()));
  EXPECT_EQ(status, 0) << Stderr();
  EXPECT_LT(gone.count(), 1000.0);
  ExpectNoSanitizerReport();

  // The flight is not written: no report and no temporary file in the
  // report folder made at the start, only the flight's journal, kept so that
  // the program started again resumes the flight (docs/journal.md).
  const std::vector<std::string> tree = ListTree(work());
  ASSERT_EQ(tree.size(), 3U) << ::testing::PrintToString(tree);
  EXPECT_EQ(tree[0], "reports");
  EXPECT_EQ(tree[1], "reports/.journal");
  EXPECT_EQ(fs::path(tree[2]).parent_path(), fs::path("reports/.journal"));
  EXPECT_EQ(fs::path(tree[2]).extension(), ".jnl");
}

INSTANTIATE_TEST_SUITE_P(Signals, CloseDuringFlight,
                         ::testing::Values(CloseCase{"SessionEnds", SIGTERM},
                                           CloseCase{"Interrupt", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

// Closing while the loop is blocked in an exchange that the simulator never
// answers (up to 18.9 s): the whole exit waits one bound of 500 ms for the
// loop, then lets it go; nothing is written.
TEST_F(AppEndToEnd, CloseWhileTheLoopIsBlockedTakesOneBound) {
  const fs::path scenario = root_ / "silent.scn";
  {
    std::ofstream out(scenario);
    out << "at 0\n  on_ground 1\nat 4\n  stop_answering 600\n";
  }
  ChildOptions simemuOptions;
  simemuOptions.stderrPath = (root_ / "simemu.err").string();
  const Child simemu(
      {FR_SIMEMU, "--scenario", scenario.string(), "--dir", (runtime() / "fsuipc").string()},
      simemuOptions);
  ASSERT_TRUE(simemu.Started());
  ASSERT_TRUE(WaitForFile(runtime() / "fsuipc" / "UIPCMAIN"));
  const auto simemuStart = std::chrono::steady_clock::now();
  const auto program = StartProgram();
  // From 4 s every exchange waits for an answer that never comes.
  std::this_thread::sleep_until(simemuStart + 7s);
  ASSERT_TRUE(program->Running());

  const auto sent = std::chrono::steady_clock::now();
  program->Signal(SIGTERM);
  const int status = program->Wait(5s);
  const auto gone =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent);
  std::cout << "blocked loop: duzorav gone " << gone.count() << " ms after SIGTERM, status "
            << status << "\n";
  RecordProperty("gone_ms", static_cast<int>(gone.count()));
  EXPECT_EQ(status, 0) << Stderr();
  EXPECT_GE(gone.count(), 490.0);  // the loop was blocked: the bound was waited out
  EXPECT_LT(gone.count(), 980.0);  // once, not twice
  ExpectNoSanitizerReport();
  EXPECT_EQ(ListTree(work()), std::vector<std::string>{"reports"});
}

// Started in a working folder that has been removed: nothing can be kept
// there, so the settings and the default report folder go to the per-user
// data folder ($XDG_DATA_HOME/Ventora Duzorav, here inside the test's
// folder); the program runs (and would show the welcome text) and closes
// normally.
TEST_F(AppEndToEnd, StartsInARemovedWorkingFolder) {
  ChildOptions options;
  options.stdoutPath = (root_ / "duzorav.out").string();
  options.stderrPath = (root_ / "duzorav.err").string();
  options.environment = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime().string(),
                         "XDG_DATA_HOME=" + (root_ / "data").string(),
                         "https_proxy=http://127.0.0.1:9", "no_proxy="};
  // The shell enters the folder, removes it and becomes the program.
  Child program({"/bin/sh", "-c", "cd \"$1\" && rmdir \"$1\" && exec \"$2\"", "sh", work().string(),
                 FR_DUZORAV},
                options);
  ASSERT_TRUE(program.Started());
  const fs::path reports = root_ / "data" / "Ventora Duzorav" / "reports";
  int early = -1;
  for (int i = 0; i < 300 && !fs::is_directory(reports) && program.Running(); ++i) {
    early = program.Wait(100ms);
  }
  ASSERT_TRUE(program.Running()) << "ended at start, status " << early << "\n" << Stderr();
  EXPECT_FALSE(fs::exists(work()));
  EXPECT_TRUE(fs::is_directory(reports));

  // The folders are made before the window exists, and SIGTERM closes the
  // program like its close button only once the window's message loop runs
  // (before that the signal's default ends it, with nothing to lose): on a
  // loaded machine the window may still be on its way when the folder
  // appears. The other closing cases signal seconds into the run, too.
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(program.Running()) << Stderr();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(5s), 0) << Stderr();
  ExpectNoSanitizerReport();
}

}  // namespace
