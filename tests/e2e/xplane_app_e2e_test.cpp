// The window program duzorav (Qt's offscreen platform) recording the short
// circuit from X-Plane: xpemu plays it as X-Plane 12's UDP interface and
// xpbridge serves it in the runtime folder both find from XDG_RUNTIME_DIR,
// as on a pilot's desktop. The program records, writes one report of the
// flight and closes itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "xplane_e2e_support.h"

namespace {

using namespace fr::e2e;

TEST(XPlaneAppEndToEnd, WindowProgramRecordsTheCircuitThroughTheBridge) {
  char pattern[] = "/tmp/fr_xp_app_e2e_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  const fs::path runtime = root / "runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directory(root / "work");
  const std::string xdg = "XDG_RUNTIME_DIR=" + runtime.string();

  Child xpemu({FR_XPEMU, "--port", "0", "--xp", "12", "--scenario",
               std::string(FR_SCENARIO_DIR) + "/circuit.scn", "--exit-after-end"},
              ChildOptions{.stdoutPath = {},
                           .stderrPath = (root / "xpemu.err").string(),
                           .workingDirectory = {},
                           .environment = {}});
  const std::string port = WaitForLine(root / "xpemu.err", "listening on 127.0.0.1:", 30s);
  ASSERT_FALSE(port.empty()) << ReadText(root / "xpemu.err");
  // No --runtime-dir: the bridge serves where the recorder looks. Any free
  // listening port: the fixed default may be taken by another test's socket.
  Child bridge({FR_XPBRIDGE, "--xplane", "127.0.0.1:" + port, "--listen-port", "0"},
               ChildOptions{.stdoutPath = (root / "bridge.out").string(),
                            .stderrPath = (root / "bridge.err").string(),
                            .workingDirectory = {},
                            .environment = {xdg}});
  const fs::path socket = runtime / "fsuipc" / "FS98MAIN";
  for (int i = 0; i < 5 && !WaitForFile(socket); ++i) {
  }
  ASSERT_TRUE(fs::exists(socket)) << ReadText(root / "bridge.err");

  // The METAR requests fail at once through a closed local proxy port.
  Child program({FR_DUZORAV},
                ChildOptions{.stdoutPath = (root / "duzorav.out").string(),
                             .stderrPath = (root / "duzorav.err").string(),
                             .workingDirectory = root / "work",
                             .environment = {"QT_QPA_PLATFORM=offscreen", xdg,
                                             "https_proxy=http://127.0.0.1:9", "no_proxy="}});
  const int status = program.Wait(330s);
  bridge.Signal(SIGTERM);
  EXPECT_EQ(bridge.Wait(10s), 0) << ReadText(root / "bridge.err");
  xpemu.Signal(SIGTERM);
  EXPECT_EQ(xpemu.Wait(10s), 0);
  std::cout << "duzorav status " << status << "\n--- xpemu:\n"
            << ReadText(root / "xpemu.err") << "--- xpbridge:\n"
            << ReadText(root / "bridge.err");
  const std::string err = ReadText(root / "duzorav.err");
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
  EXPECT_EQ(err.find("runtime error:"), std::string::npos) << err;
  EXPECT_EQ(CountBefore(ReadText(root / "xpemu.err"), "subscriptions left"), 0)
      << ReadText(root / "xpemu.err");

  const std::vector<fs::path> reports = ReportsIn(root / "work" / "reports");
  ASSERT_EQ(reports.size(), 1U) << ::testing::PrintToString(ListTree(root / "work"));
  ExpectCircuitFlightFromXPlane(DecodeReportFile(reports[0]));
  fs::remove_all(root);
}

}  // namespace
