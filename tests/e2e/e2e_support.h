// What the end-to-end runs share: real child processes, the reports they
// leave, and the checks that a report matches the short circuit scenario
// (tools/simemu/scenarios/circuit.scn).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "report/report_file.h"

extern char** environ;

namespace fr::e2e {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct ChildOptions {
  std::string stdoutPath;     // empty: inherited
  std::string stderrPath;     // empty: inherited
  fs::path workingDirectory;  // empty: the test's own
  // NAME=value entries that replace or add to the test's environment.
  std::vector<std::string> environment;
};

// A child process, killed and reaped when still running at the end.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args, ChildOptions options = {}) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const std::string& o : options.environment) {
        replaced = replaced || o.substr(0, o.find('=')) == name;
      }
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.stdoutPath.empty()) {
      posix_spawn_file_actions_addopen(&actions, 1, options.stdoutPath.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (!options.stderrPath.empty()) {
      posix_spawn_file_actions_addopen(&actions, 2, options.stderrPath.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (!options.workingDirectory.empty()) {
      posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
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
  [[nodiscard]] bool Running() const { return pid_ > 0 && !exited_; }
  void Signal(int signal) const {
    if (Running()) ::kill(pid_, signal);
  }
  // The exit code, or -1 when it did not exit within the time (or ended by
  // a signal). Polls every 5 ms, so the moment it is reaped is known to
  // within that.
  int Wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (done < 0 || std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// Waits up to about two seconds for a file, such as a listening socket.
inline bool WaitForFile(const fs::path& path) {
  for (int i = 0; i < 100 && !fs::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return fs::exists(path);
}

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every file and folder below root, relative to it.
inline std::vector<std::string> ListTree(const fs::path& root) {
  std::vector<std::string> names;
  if (!fs::exists(root)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    names.push_back(fs::relative(entry.path(), root).string());
  }
  return names;
}

inline std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  return files;
}

// The landing file the recorder writes beside a report (docs/landing.md):
// "X.rpt" -> "X.landing.json".
inline fs::path LandingFileOf(const fs::path& report) {
  fs::path landing = report;
  landing.replace_extension(".landing.json");
  return landing;
}

// What a flight left in a report folder, its landing files aside: every
// entry but the landing file beside each report. With `landingFiles`, each
// report must have its landing file beside it (a flight with a touch-down
// always has one); without, no landing file may be there at all.
inline std::vector<fs::path> ReportsIn(const fs::path& folder, bool landingFiles = true) {
  const std::vector<fs::path> entries = FilesIn(folder);
  const auto present = [&](const fs::path& path) {
    for (const fs::path& e : entries)
      if (e == path) return true;
    return false;
  };
  std::vector<fs::path> left;
  for (const fs::path& entry : entries) {
    const std::string name = entry.filename().string();
    const std::string suffix = ".landing.json";
    const bool landing = name.size() > suffix.size() &&
                         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (landing) {
      EXPECT_TRUE(landingFiles) << "a landing file without the analysis: " << entry;
      fs::path report = entry;
      report.replace_filename(name.substr(0, name.size() - suffix.size()) + ".rpt");
      if (present(report)) continue;
    }
    left.push_back(entry);
    if (landingFiles && entry.extension() == ".rpt") {
      EXPECT_TRUE(present(LandingFileOf(entry))) << "no landing file beside " << entry;
    }
  }
  return left;
}

inline Json DecodeReportFile(const fs::path& path) {
  const std::string bytes = ReadText(path);
  const fr::report::DecodeResult decoded = fr::report::DecodeReport(bytes);
  EXPECT_EQ(decoded.code, fr::report::DecodeError::None) << decoded.message;
  return Json::parse(decoded.json, nullptr, false);
}

inline std::vector<std::string> EventTexts(const Json& report) {
  std::vector<std::string> texts;
  for (const Json& e : report["event"]) {
    if (e.is_object()) texts.push_back(e["event"].get<std::string>());
  }
  return texts;
}

// Track samples 2 s apart below 15000 ft (a host-clock second may stretch
// one step to 3 s); the last comes with the second that completes the
// landed count and may follow after 1 s.
inline void ExpectTrackEveryTwoSeconds(const Json& report) {
  ASSERT_TRUE(report["tracks"].is_array());
  ASSERT_GE(report["tracks"].size(), 10U);
  for (std::size_t i = 1; i < report["tracks"].size(); ++i) {
    const int64_t step =
        report["tracks"][i]["TS"].get<int64_t>() - report["tracks"][i - 1]["TS"].get<int64_t>();
    EXPECT_GE(step, i + 1 == report["tracks"].size() ? 1 : 2) << i;
    EXPECT_LE(step, 3) << i;
  }
}

// The short circuit as the simulator flew it: lift-off at 8 s, touch-down
// at 70 s, engines 3 and 4 off all along (told once airborne), 1 and 2
// stopped at 100 s; the field's weather and weights from the simulator.
// The METAR texts are the caller's: they depend on the service reached.
// `bounceSeconds`: the aircraft was that long back in the air after the
// touch-down (bounce.scn): the landed count, which counts only seconds on
// the ground, ends that much later.
inline void ExpectCircuitFlight(const Json& report, int bounceSeconds = 0) {
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["start_rec"]["Acft"], "Ventora Test Twin");
  EXPECT_EQ(report["start_rec"]["Clk_simu_Z"], "14 May 2024 1430Z");
  const Json& takeOff = report["take_off"];
  ASSERT_TRUE(takeOff.is_object());
  EXPECT_EQ(takeOff["QNH"], 1018);
  EXPECT_EQ(takeOff["Baro"], 1018);
  EXPECT_EQ(takeOff["Visi"], 9999);
  EXPECT_EQ(takeOff["CldCeiling"], 2952);  // 900 m at 6 oktas
  EXPECT_EQ(takeOff["OAT"], 15);
  EXPECT_EQ(takeOff["WdDeg"], 190);
  EXPECT_EQ(takeOff["WdKts"], 8);
  EXPECT_EQ(takeOff["ZFW"], 1500);
  ASSERT_TRUE(report["landing"].is_object());
  EXPECT_EQ(report["landing"]["ZFW"], 1500);
  ASSERT_TRUE(report["lift_off"].is_object());
  ASSERT_TRUE(report["touch_down"].is_object());
  EXPECT_LT(report["lift_off"]["RadioAlt"].get<int>(), 100);
  // 62 s of flight on the host clock, give or take the 180 ms pass and a
  // METAR transfer at the take-off.
  const int64_t flown =
      report["touch_down"]["TS"].get<int64_t>() - report["lift_off"]["TS"].get<int64_t>();
  EXPECT_GE(flown, 60);
  EXPECT_LE(flown, 66);
  EXPECT_EQ(EventTexts(report),
            (std::vector<std::string>{"STOPPING ENGINE 3", "STOPPING ENGINE 4", "STOPPING ENGINE 1",
                                      "STOPPING ENGINE 2"}));
  ExpectTrackEveryTwoSeconds(report);
  // From about the lift-off to the end of the 60 s landed count after the
  // touch-down: some 61 samples 2 s apart.
  const auto& tracks = report["tracks"];
  if (!tracks.is_array() || tracks.empty()) return;
  EXPECT_LE(tracks.front()["TS"].get<int64_t>() - report["lift_off"]["TS"].get<int64_t>(), 2);
  const int64_t afterTouchDown =
      tracks.back()["TS"].get<int64_t>() - report["touch_down"]["TS"].get<int64_t>();
  EXPECT_GE(afterTouchDown, 58);
  EXPECT_LE(afterTouchDown, 62 + bounceSeconds);
  EXPECT_GE(tracks.size(), 55U);
  EXPECT_LE(tracks.size(), 65U + static_cast<std::size_t>((bounceSeconds + 1) / 2));
}

}  // namespace fr::e2e
