// The bridge as xpbridge.exe runs it on Windows: the recorder's own Windows
// link (window messages and file mappings) reading the served module, the
// refusal beside another module, the end of a Windows session, and the
// beacon heard through Winsock.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "datagram_bytes.h"
#include "fake_xplane.h"
#include "modserver/module.h"
#include "modserver/win32_server.h"
#include "recorder/snapshot.h"
#include "simlink/fsuipc_client.h"
#include "simlink/win32_transport.h"
#include "xpbridge/bridge.h"
#include "xpbridge/client.h"

namespace fr::xpbridge {
namespace {

using namespace std::chrono_literals;

// The bridge's run on a thread of its own, with its messages in a file.
class BridgeRun {
 public:
  explicit BridgeRun(const Endpoint& xplane) : m_log(std::tmpfile()) {
    BridgeOptions options;
    options.xplane = xplane;
    options.listenPort = 0;
    m_thread = std::thread([this, options] {
      m_status = RunBridge(
          options, [this] { return m_stop.load(); }, m_log);
    });
  }
  ~BridgeRun() {
    Stop();
    if (m_log != nullptr) std::fclose(m_log);
  }
  BridgeRun(const BridgeRun&) = delete;
  BridgeRun& operator=(const BridgeRun&) = delete;

  // Asks the bridge to stop and waits for its end; its exit status.
  int Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    return m_status.load();
  }
  // Waits at most `limit` for the run to end on its own.
  bool EndsWithin(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (m_status.load() < 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(10ms);
    }
    return m_status.load() >= 0;
  }
  [[nodiscard]] int Status() const { return m_status.load(); }
  [[nodiscard]] std::string Log() const {
    std::fflush(m_log);
    std::rewind(m_log);
    std::string text(8192, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), m_log));
    return text;
  }

 private:
  std::FILE* m_log;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_status{-1};
  std::thread m_thread;
};

HWND WaitForWindow(const char* className, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  HWND window = nullptr;
  while ((window = FindWindowExA(nullptr, nullptr, className, nullptr)) == nullptr &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
  }
  return window;
}

bool WaitForNoSubscription(test::FakeXPlane& xplane, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while ((xplane.Subscribed() != 0 || xplane.RposHz() != 0) &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  return xplane.Subscribed() == 0 && xplane.RposHz() == 0;
}

TEST(BridgeWin32Test, ServesTheRecorderThroughWindowMessages) {
  test::FakeXPlane xplane;
  xplane.SetValue("sim/flightmodel/failures/onground_any", 1.0F);
  xplane.SetValue("sim/flightmodel/weight/m_fuel_total", 1500.0F);
  xplane.SetValue("sim/flightmodel/weight/m_total", 21500.0F);
  BridgeRun bridge(xplane.Where());
  ASSERT_NE(WaitForWindow("FS98MAIN", 10s), nullptr) << bridge.Log();
  EXPECT_EQ(FindWindowExA(nullptr, nullptr, "UIPCMAIN", nullptr), nullptr) << "FS98MAIN only";
  {
    simlink::Win32Transport transport;
    simlink::FsuipcClient link(transport);
    uint32_t result = 0;
    ASSERT_TRUE(link.FSUIPC_Open(0, &result)) << result;
    EXPECT_EQ(link.XPUIPC_Version() >> 28, 2U) << "the X-Plane family marker";
    EXPECT_EQ(link.FS_Version(), 8U);

    recorder::SimSnapshot snap;
    bool ready = false;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!ready && std::chrono::steady_clock::now() < end) {
      ASSERT_TRUE(recorder::ReadSnapshot(link, snap));
      ready = snap.iNotReady == 0;
      if (!ready) std::this_thread::sleep_for(180ms);
    }
    ASSERT_TRUE(ready) << bridge.Log();
    EXPECT_EQ(snap.AircraftTitle(), "Ventora Test Twin");
    EXPECT_EQ(snap.iOnGround, 1);
    EXPECT_EQ(snap.iFuel, 1500);
    EXPECT_EQ(snap.iZFW, 20000);
    EXPECT_DOUBLE_EQ(snap.dLat, 45.5);
    EXPECT_DOUBLE_EQ(snap.dLon, 6.25);
    link.FSUIPC_Close();
  }
  EXPECT_EQ(bridge.Stop(), 0);
  EXPECT_TRUE(WaitForNoSubscription(xplane, 5s)) << "every subscription ended";
  EXPECT_EQ(FindWindowExA(nullptr, nullptr, "FS98MAIN", nullptr), nullptr) << "the window is gone";
}

// The recorder reads "UIPCMAIN" first, then the first "FS98MAIN": beside
// either, a second module would not be read, or read by chance. The bridge
// says so and ends; the module that was there first keeps serving.
TEST(BridgeWin32Test, EndsBesideAnotherModule) {
  struct Case {
    const char* name;
    bool uipcMain;
    bool fs98Main;
  };
  for (const Case& c : {Case{"X-Plane's plugin (FS98MAIN)", false, true},
                        Case{"a simulator's own module (both windows)", true, true}}) {
    SCOPED_TRACE(c.name);
    modserver::ModuleConfig config;
    config.simCode = 8;
    config.xplane = true;
    config.serveUipcMain = c.uipcMain;
    config.serveFs98Main = c.fs98Main;
    modserver::Module first(config);
    modserver::Win32Server firstServer(first);
    std::string error;
    ASSERT_TRUE(firstServer.Start(&error)) << error;

    test::FakeXPlane xplane;
    BridgeRun bridge(xplane.Where());
    ASSERT_TRUE(bridge.EndsWithin(5s)) << bridge.Log();
    EXPECT_EQ(bridge.Status(), 1);
    EXPECT_NE(bridge.Log().find("another simulator module already answers the recorder"),
              std::string::npos)
        << bridge.Log();
    EXPECT_EQ(xplane.Subscribed(), 0U) << "X-Plane never asked";

    // The recorder still reaches the first module, and only it.
    simlink::Win32Transport transport;
    simlink::FsuipcClient link(transport);
    uint32_t result = 0;
    const unsigned before = firstServer.Exchanges();
    EXPECT_TRUE(link.FSUIPC_Open(0, &result)) << result;
    EXPECT_GT(firstServer.Exchanges(), before);
    link.FSUIPC_Close();
    firstServer.Stop();
  }
}

// Windows ending the session sends WM_QUERYENDSESSION, then WM_ENDSESSION,
// and may end the process as soon as WM_ENDSESSION returns: by then the
// bridge has told X-Plane to stop every stream.
TEST(BridgeWin32Test, SessionEndReturnsOnlyOnceXPlaneIsTold) {
  test::FakeXPlane xplane;
  BridgeRun bridge(xplane.Where());
  const HWND window = WaitForWindow("FS98MAIN", 10s);
  ASSERT_NE(window, nullptr) << bridge.Log();
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (xplane.Subscribed() == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GT(xplane.Subscribed(), 0U) << bridge.Log();

  DWORD_PTR answer = 0;
  ASSERT_NE(SendMessageTimeoutA(window, WM_QUERYENDSESSION, 0, 0, SMTO_BLOCK, 2000, &answer), 0);
  EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE)) << "the bridge never holds the session up";
  ASSERT_NE(SendMessageTimeoutA(window, WM_ENDSESSION, TRUE, 0, SMTO_BLOCK, 10000, &answer), 0);
  // What X-Plane streams now is only what was on its way.
  EXPECT_EQ(xplane.Subscribed(), 0U) << bridge.Log();
  EXPECT_EQ(xplane.RposHz(), 0);
  ASSERT_TRUE(bridge.EndsWithin(5s)) << bridge.Log();
  EXPECT_EQ(bridge.Status(), 0);
  EXPECT_NE(bridge.Log().find("subscriptions ended, stopped"), std::string::npos) << bridge.Log();
}

// An X-Plane on this machine whose beacon leaves through the loopback
// interface is heard through Winsock's group membership.
TEST(BridgeWin32Test, BeaconHeardThroughLoopbackMulticast) {
  const auto port = static_cast<uint16_t>(40000 + (GetCurrentProcessId() % 20000));
  std::string error;
  const std::optional<UdpSocket> listener = UdpSocket::OpenMulticast(kBeaconGroup, port, &error);
  ASSERT_TRUE(listener) << error;

  const SOCKET sender = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(sender, INVALID_SOCKET);
  in_addr loopback{};
  loopback.s_addr = htonl(INADDR_LOOPBACK);
  const DWORD ttl = 0;
  ASSERT_EQ(setsockopt(sender, IPPROTO_IP, IP_MULTICAST_IF,
                       reinterpret_cast<const char*>(&loopback), sizeof loopback),
            0);
  ASSERT_EQ(setsockopt(sender, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&ttl),
                       sizeof ttl),
            0);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(port);
  ASSERT_EQ(inet_pton(AF_INET, kBeaconGroup, &group.sin_addr), 1);
  const auto beacon = test::BeaconBytes(1, 115101, 1, 49123, "hangar-pc");
  for (int i = 0; i < 3; ++i) {
    (void)sendto(sender, reinterpret_cast<const char*>(beacon.data()),
                 static_cast<int>(beacon.size()), 0, reinterpret_cast<const sockaddr*>(&group),
                 sizeof group);
  }
  closesocket(sender);

  const std::optional<FoundXPlane> found = WaitForBeacon(*listener, 2s);
  ASSERT_TRUE(found) << "no beacon heard through loopback";
  EXPECT_EQ(found->beacon.port, 49123);
  EXPECT_EQ(found->beacon.XPlaneMajor(), 11);
}

}  // namespace
}  // namespace fr::xpbridge
