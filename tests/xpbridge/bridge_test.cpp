// The bridge as the program runs it: its command line, and a whole run
// against the loopback X-Plane with the recorder's own link reading the
// served module over the POSIX transport.
#include "xpbridge/bridge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fake_xplane.h"
#include "modserver/module.h"
#include "modserver/posix_server.h"
#include "recorder/snapshot.h"
#include "simlink/fsuipc_client.h"
#include "simlink/posix_transport.h"

namespace fr::xpbridge {
namespace {

using namespace std::chrono_literals;

ParsedCommandLine Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "xpbridge");
  return ParseBridgeCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(BridgeTest, CommandLine) {
  const ParsedCommandLine none = Parse({});
  ASSERT_TRUE(none.ok);
  EXPECT_FALSE(none.options.xplane);
  EXPECT_EQ(none.options.listenPort, kDefaultListenPort);  // fixed: a killed bridge's streams
  EXPECT_TRUE(none.options.runtimeDir.empty());

  const ParsedCommandLine all = Parse({"--xplane", "127.0.0.1:49010", "--listen-port", "49123",
                                       "--runtime-dir", "/tmp/x", "--verbose"});
  ASSERT_TRUE(all.ok) << all.error;
  ASSERT_TRUE(all.options.xplane);
  EXPECT_EQ(all.options.xplane->ToString(), "127.0.0.1:49010");
  EXPECT_EQ(all.options.listenPort, 49123);
  EXPECT_EQ(all.options.runtimeDir, "/tmp/x");
  EXPECT_TRUE(all.options.verbose);

  const ParsedCommandLine defaultPort = Parse({"--xplane", "localhost"});
  ASSERT_TRUE(defaultPort.ok) << defaultPort.error;
  EXPECT_EQ(defaultPort.options.xplane->ToString(), "127.0.0.1:49000");
  EXPECT_TRUE(Parse({"--help"}).help);

  for (const auto& bad : std::vector<std::vector<const char*>>{
           {"--xplane"},
           {"--xplane", "127.0.0.1:0"},
           {"--xplane", "127.0.0.1:65536"},
           {"--xplane", "127.0.0.1:49x"},
           {"--xplane", ":49000"},
           {"--listen-port", "seven"},
           {"--listen-port", "70000"},
           {"--runtime-dir", ""},
           {"--frequency", "5"},
       }) {
    const ParsedCommandLine parsed = Parse(bad);
    EXPECT_FALSE(parsed.ok) << bad[0] << (bad.size() > 1 ? bad[1] : "");
    EXPECT_FALSE(parsed.error.empty());
  }
}

TEST(BridgeTest, ServesTheRecorderAndEndsItsSubscriptions) {
  test::FakeXPlane xplane;
  xplane.SetValue("sim/flightmodel/failures/onground_any", 1.0F);
  xplane.SetValue("sim/flightmodel/weight/m_fuel_total", 1500.0F);
  xplane.SetValue("sim/flightmodel/weight/m_total", 21500.0F);
  char dirTemplate[] = "/tmp/xpbridge_test_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;

  BridgeOptions options;
  options.xplane = xplane.Where();
  options.runtimeDir = dir;
  options.listenPort = 0;  // tests run side by side
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> status{-1};
  std::thread bridge([&] {
    status = RunBridge(
        options, [&] { return stop.load(); }, log);
  });

  {
    simlink::PosixTransport transport(dir);
    simlink::FsuipcClient link(transport);
    uint32_t result = 0;
    const auto end = std::chrono::steady_clock::now() + 20s;
    bool open = false;
    while (!(open = link.FSUIPC_Open(0, &result)) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(open) << result;
    EXPECT_EQ(link.XPUIPC_Version() >> 28, 2U) << "the X-Plane family marker";
    EXPECT_EQ(link.FS_Version(), 8U);
    struct stat info {};
    EXPECT_NE(::stat((dir + "/UIPCMAIN").c_str(), &info), 0) << "FS98MAIN only";

    recorder::SimSnapshot snap;
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < end) {
      ASSERT_TRUE(recorder::ReadSnapshot(link, snap));
      ready = snap.iNotReady == 0;
      if (!ready) std::this_thread::sleep_for(180ms);
    }
    ASSERT_TRUE(ready);
    EXPECT_EQ(snap.iInMenu, 0);
    EXPECT_EQ(snap.AircraftTitle(), "Ventora Test Twin");
    EXPECT_EQ(snap.iIAS, 120);
    EXPECT_EQ(snap.iOnGround, 1);
    EXPECT_EQ(snap.iFuel, 1500);
    EXPECT_EQ(snap.iZFW, 20000);
    EXPECT_DOUBLE_EQ(snap.dLat, 45.5);
    EXPECT_DOUBLE_EQ(snap.dLon, 6.25);
    EXPECT_EQ(snap.iAltMSL, 1640);  // 500 m
    EXPECT_EQ(snap.iQNH, 1013);     // X-Plane 12's set answers

    // X-Plane goes quiet: the recorder reads "not ready" within seconds.
    xplane.SetSilent(true);
    const auto quietEnd = std::chrono::steady_clock::now() + 10s;
    while (snap.iNotReady == 0 && std::chrono::steady_clock::now() < quietEnd) {
      std::this_thread::sleep_for(180ms);
      ASSERT_TRUE(recorder::ReadSnapshot(link, snap));
    }
    EXPECT_EQ(snap.iNotReady, 1);
    xplane.SetSilent(false);
    link.FSUIPC_Close();
  }

  stop = true;
  bridge.join();
  EXPECT_EQ(status.load(), 0);
  const auto end = std::chrono::steady_clock::now() + 5s;
  while ((xplane.Subscribed() != 0 || xplane.RposHz() != 0) &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(xplane.Subscribed(), 0U) << "every subscription ended";
  EXPECT_EQ(xplane.RposHz(), 0);
  struct stat info {};
  EXPECT_NE(::stat((dir + "/FS98MAIN").c_str(), &info), 0) << "the socket is gone";

  std::rewind(log);
  std::string text(4096, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), log));
  std::fclose(log);
  EXPECT_NE(text.find("X-Plane at " + xplane.Where().ToString() + " answers"), std::string::npos)
      << text;
  EXPECT_NE(text.find("ready (every value fresh; X-Plane 12 weather)"), std::string::npos) << text;
  EXPECT_NE(text.find("not ready"), std::string::npos) << text;
  ::rmdir(dir.c_str());
}

// Another module already listening where the recorder looks (a bridge, or
// an emulator): the bridge says so and ends at once, never asking X-Plane,
// and the first module keeps its socket and serves on.
TEST(BridgeTest, EndsBesideAnotherModule) {
  char dirTemplate[] = "/tmp/xpbridge_test_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  modserver::ModuleConfig config;
  config.simCode = 8;
  config.xplane = true;
  config.serveUipcMain = false;
  config.serveFs98Main = true;
  modserver::Module first(config);
  modserver::PosixServer firstServer(first, dir);
  std::string error;
  ASSERT_TRUE(firstServer.Start(&error)) << error;

  test::FakeXPlane xplane;
  BridgeOptions options;
  options.xplane = xplane.Where();
  options.runtimeDir = dir;
  options.listenPort = 0;
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(RunBridge(
                options, [] { return false; }, log),
            1);
  std::rewind(log);
  std::string text(4096, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), log));
  std::fclose(log);
  EXPECT_NE(text.find("another simulator module already answers the recorder"), std::string::npos)
      << text;
  EXPECT_EQ(xplane.Subscribed(), 0U) << "X-Plane never asked";

  simlink::PosixTransport transport(dir);
  simlink::FsuipcClient link(transport);
  uint32_t result = 0;
  // The bridge has ended: only the first module can answer here.
  EXPECT_TRUE(link.FSUIPC_Open(0, &result)) << result;
  EXPECT_EQ(result, simlink::result::kOk);
  link.FSUIPC_Close();
  firstServer.Stop();
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace fr::xpbridge
