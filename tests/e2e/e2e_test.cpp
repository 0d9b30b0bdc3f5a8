// Real processes: simemu plays a bundled scenario in real time over the
// POSIX transport, duzorav-headless records it with the host clock and
// fetches the METARs from a loopback HTTPS server, and the report it leaves
// is decoded and compared with what the scenario flew.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "report/report_file.h"
#include "testsupport/http_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr char kMetar[] = "LFLL 141200Z 19008KT 9999 BKN030 15/05 Q1018";

// A child process, killed and reaped when still running at the end.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& stdoutPath) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdoutPath.empty()) {
      posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] bool Started() const { return pid_ > 0; }
  // The exit code, or -1 when it did not exit within the time (or by a signal).
  int Wait(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

struct Outcome {
  int exitCode = -1;
  std::string output;
  std::vector<fs::path> reports;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fr_e2e_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directory(root_ / "runtime");
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    server_.SetReply({.body = kMetar});
  }
  void TearDown() override { fs::remove_all(root_); }

  Outcome Fly(const std::string& scenario, std::chrono::seconds limit) {
    Outcome run;
    const std::string runtime = (root_ / "runtime").string();
    Child simemu({FR_SIMEMU, "--scenario", std::string(FR_SCENARIO_DIR) + "/" + scenario, "--dir",
                  runtime, "--exit-after-end"},
                 "");
    EXPECT_TRUE(simemu.Started());
    // The module listens once its socket exists.
    for (int i = 0; i < 100 && !fs::exists(root_ / "runtime" / "UIPCMAIN"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Child headless(
        {FR_HEADLESS, "--report-dir", (root_ / "reports").string(), "--metar-url",
         server_.base_url(), "--ca-file", certificate_.ca_file(), "--runtime-dir", runtime},
        (root_ / "out.txt").string());
    EXPECT_TRUE(headless.Started());
    run.exitCode = headless.Wait(limit);
    std::ifstream in(root_ / "out.txt");
    std::stringstream text;
    text << in.rdbuf();
    run.output = text.str();
    if (fs::exists(root_ / "reports")) {
      for (const auto& entry : fs::directory_iterator(root_ / "reports")) {
        run.reports.push_back(entry.path());
      }
    }
    return run;
  }

  static Json Decode(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const fr::report::DecodeResult decoded = fr::report::DecodeReport(bytes);
    EXPECT_EQ(decoded.code, fr::report::DecodeError::None) << decoded.message;
    return Json::parse(decoded.json, nullptr, false);
  }

  static std::vector<std::string> EventTexts(const Json& report) {
    std::vector<std::string> texts;
    for (const Json& e : report["event"]) {
      if (e.is_object()) texts.push_back(e["event"].get<std::string>());
    }
    return texts;
  }

  // Track samples 2 s apart below 15000 ft (a host-clock second may stretch
  // one step to 3 s); the last comes with the second that completes the
  // landed count and may follow after 1 s.
  static void ExpectTrackEveryTwoSeconds(const Json& report) {
    ASSERT_TRUE(report["tracks"].is_array());
    ASSERT_GE(report["tracks"].size(), 10U);
    for (std::size_t i = 1; i < report["tracks"].size(); ++i) {
      const int64_t step =
          report["tracks"][i]["TS"].get<int64_t>() - report["tracks"][i - 1]["TS"].get<int64_t>();
      EXPECT_GE(step, i + 1 == report["tracks"].size() ? 1 : 2) << i;
      EXPECT_LE(step, 3) << i;
    }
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
  const Json report = Decode(run.reports[0]);
  ASSERT_TRUE(report.is_object());

  EXPECT_EQ(report["start_rec"]["Acft"], "Ventora Test Twin");
  EXPECT_EQ(report["start_rec"]["Clk_simu_Z"], "14 May 2024 1430Z");
  // The take-off block: the field's weather, the METAR from the service.
  const Json& takeOff = report["take_off"];
  EXPECT_EQ(takeOff["QNH"], 1018);
  EXPECT_EQ(takeOff["Baro"], 1018);
  EXPECT_EQ(takeOff["Visi"], 9999);
  EXPECT_EQ(takeOff["CldCeiling"], 2952);  // 900 m at 6 oktas
  EXPECT_EQ(takeOff["OAT"], 15);
  EXPECT_EQ(takeOff["WdDeg"], 190);
  EXPECT_EQ(takeOff["WdKts"], 8);
  EXPECT_EQ(takeOff["ZFW"], 1500);
  EXPECT_EQ(takeOff["Metar"][0]["RawText"], kMetar);
  EXPECT_EQ(report["landing"]["Metar"][0]["RawText"], kMetar);
  EXPECT_EQ(report["landing"]["ZFW"], 1500);
  EXPECT_TRUE(report["touch_down"].is_object());
  EXPECT_TRUE(report["lift_off"].is_object());
  EXPECT_LT(report["lift_off"]["RadioAlt"].get<int>(), 100);
  EXPECT_EQ(EventTexts(report),
            (std::vector<std::string>{"STOPPING ENGINE 3", "STOPPING ENGINE 4", "STOPPING ENGINE 1",
                                      "STOPPING ENGINE 2"}));
  ExpectTrackEveryTwoSeconds(report);
  EXPECT_EQ(server_.requests().size(), 2U);
}

TEST_F(EndToEnd, LostLinkIsToldInTheReport) {
  const Outcome run = Fly("lost_link.scn", std::chrono::seconds(290));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("progress 98 0\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("progress 11\n"), std::string::npos) << run.output;
  ASSERT_EQ(run.reports.size(), 1U) << run.output;
  const Json report = Decode(run.reports[0]);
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

}  // namespace
