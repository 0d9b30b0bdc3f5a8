// X-Plane end to end, with real processes: xpemu plays the short circuit as
// X-Plane's UDP interface, xpbridge serves it to the recorder over the POSIX
// transport, and duzorav-headless records it against a loopback METAR
// service. The report must be the flight's: compared with the report that
// duzorav-headless makes of the same scenario played by simemu at the same
// time (X-Plane's float values allow small differences), and still one
// whole flight when X-Plane restarts in the air and forgets every
// subscription and when the pilot pauses. Each flight's emulator keeps to
// X-Plane's documents (the frame's request limit, unknown names never
// answered, sim_speed 0 while paused, the centre of gravity above the
// wheels), and is left with nothing subscribed: after a normal stop, and
// after a bridge killed and a new one started on its port.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "landing_e2e_support.h"
#include "testsupport/http_server.h"
#include "xplane_e2e_support.h"

namespace {

using namespace fr::e2e;
using namespace std::chrono_literals;

constexpr char kMetar[] = "LFLL 141200Z 19008KT 9999 BKN030 15/05 Q1018";

struct Outcome {
  int exitCode = -1;
  std::string output;
  std::vector<fs::path> reports;
};

class XPlaneEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fr_xp_e2e_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* dir : {"xp_runtime", "sim_runtime"}) {
      fs::create_directory(root_ / dir);
      fs::permissions(root_ / dir, fs::perms::owner_all, fs::perm_options::replace);
    }
    fr::testsupport::HttpReply reply;
    reply.body = kMetar;
    server_.SetReply(reply);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A UDP port free now, for the bridge to listen on.
  static std::string FreeUdpPort() {
    struct Socket {
      int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      Socket() = default;
      Socket(const Socket&) = delete;
      Socket& operator=(const Socket&) = delete;
      ~Socket() {
        if (fd >= 0) ::close(fd);
      }
      [[nodiscard]] bool Valid() const { return fd >= 0; }
      [[nodiscard]] int Get() const { return fd; }
    } const fd;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (!fd.Valid() || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&a), &n) != 0) {
      ADD_FAILURE() << "no free UDP port";
      return "0";
    }
    return std::to_string(ntohs(a.sin_port));
  }

  // xpemu on a free loopback port, then xpbridge pointed at it; true once
  // the bridge serves the module in xp_runtime. With `killFirstBridge`, a
  // first bridge on the same UDP port is killed (SIGKILL) once X-Plane
  // answers it, leaving its subscriptions streaming, before the one that
  // serves the flight starts.
  bool StartXPlaneSide(const std::vector<std::string>& faults, bool killFirstBridge = false,
                       const std::string& scenario = std::string(FR_SCENARIO_DIR) +
                                                     "/circuit.scn") {
    std::vector<std::string> args{FR_XPEMU,     "--port", "0",
                                  "--scenario", scenario, "--exit-after-end"};
    args.insert(args.end(), faults.begin(), faults.end());
    xpemu_ =
        std::make_unique<Child>(args, ChildOptions{.stdoutPath = {},
                                                   .stderrPath = (root_ / "xpemu.err").string(),
                                                   .workingDirectory = {},
                                                   .environment = {}});
    const std::string port = WaitForLine(root_ / "xpemu.err", "listening on 127.0.0.1:", 5s);
    if (port.empty()) return false;
    const std::vector<std::string> bridgeArgs{FR_XPBRIDGE,
                                              "--xplane",
                                              "127.0.0.1:" + port,
                                              "--listen-port",
                                              FreeUdpPort(),
                                              "--runtime-dir",
                                              (root_ / "xp_runtime").string(),
                                              "--verbose"};
    if (killFirstBridge) {
      Child killed(bridgeArgs, ChildOptions{.stdoutPath = {},
                                            .stderrPath = (root_ / "killed_bridge.err").string(),
                                            .workingDirectory = {},
                                            .environment = {}});
      if (WaitForLine(root_ / "killed_bridge.err", "X-Plane at ", 10s).empty()) return false;
      killed.Signal(SIGKILL);
      killed.Wait(5s);
    }
    bridge_ = std::make_unique<Child>(bridgeArgs,
                                      ChildOptions{.stdoutPath = (root_ / "bridge.out").string(),
                                                   .stderrPath = (root_ / "bridge.err").string(),
                                                   .workingDirectory = {},
                                                   .environment = {}});
    // The bridge serves once it has found X-Plane: within a few seconds.
    const fs::path socket = root_ / "xp_runtime" / "FS98MAIN";
    for (int i = 0; i < 5 && !WaitForFile(socket); ++i) {
    }
    return fs::exists(socket);
  }

  std::unique_ptr<Child> StartHeadless(const std::string& runtime, const std::string& name) {
    return std::make_unique<Child>(
        std::vector<std::string>{
            FR_HEADLESS, "--report-dir", (root_ / (name + "_reports")).string(), "--metar-url",
            server_.base_url(), "--ca-file", certificate_.ca_file(), "--runtime-dir", runtime},
        ChildOptions{.stdoutPath = (root_ / (name + ".out")).string(),
                     .stderrPath = {},
                     .workingDirectory = {},
                     .environment = {}});
  }

  Outcome Finish(Child& headless, const std::string& name) {
    Outcome run;
    run.exitCode = headless.Wait(300s);
    run.output = ReadText(root_ / (name + ".out"));
    run.reports = ReportsIn(root_ / (name + "_reports"));
    return run;
  }

  // Stops the bridge as a session would, then the emulator; the bridge
  // must have ended cleanly and unsubscribed everything.
  void StopXPlaneSide() {
    bridge_->Signal(SIGTERM);
    EXPECT_EQ(bridge_->Wait(10s), 0) << Diagnostics();
    xpemu_->Signal(SIGTERM);
    EXPECT_EQ(xpemu_->Wait(10s), 0) << Diagnostics();
    const std::string closing = ReadText(root_ / "xpemu.err");
    EXPECT_EQ(CountBefore(closing, "subscriptions left"), 0) << closing;
    std::cout << Diagnostics();
  }

  std::string Diagnostics() const {
    return "--- xpemu:\n" + ReadText(root_ / "xpemu.err") + "--- xpbridge:\n" +
           ReadText(root_ / "bridge.err") + ReadText(root_ / "bridge.out");
  }

  fs::path root_;
  fr::testsupport::TestCertificate certificate_;
  fr::testsupport::LoopbackHttpServer server_{certificate_};
  std::unique_ptr<Child> xpemu_;
  std::unique_ptr<Child> bridge_;
};

// Field by field against the simemu run of the same scenario. The two
// flights ran side by side but not in step (each recorder starts on its own
// first tick in the air), so values that change during the flight get the
// room of about a second of it.
void ExpectSameFlight(const Json& xp, const Json& sim) {
  struct Field {
    const char* block;
    const char* name;
    double tolerance;
  };
  const Field fields[] = {
      {"take_off", "QNH", 1},        {"take_off", "Baro", 1},       {"take_off", "Visi", 17},
      {"take_off", "CldCeiling", 4}, {"take_off", "OAT", 1},        {"take_off", "WdDeg", 1},
      {"take_off", "WdKts", 1},      {"take_off", "IAS", 3},        {"take_off", "HDG", 1},
      {"take_off", "Fuel", 2},       {"take_off", "ZFW", 1},        {"landing", "QNH", 1},
      {"landing", "Baro", 1},        {"landing", "Visi", 17},       {"landing", "CldCeiling", 4},
      {"landing", "IAS", 3},         {"landing", "HDG", 1},         {"landing", "Fuel", 2},
      {"landing", "ZFW", 1},         {"lift_off", "RadioAlt", 20},  {"lift_off", "Vario", 40},
      {"lift_off", "ias", 3},        {"touch_down", "RadioAlt", 2}, {"touch_down", "Vario", 60},
      {"touch_down", "ias", 3},      {"fifty", "RadioAlt", 15},     {"fifty", "Vario", 40},
      {"fifty", "ias", 3},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(std::string(f.block) + "." + f.name);
    ASSERT_TRUE(xp[f.block].is_object());
    ASSERT_TRUE(sim[f.block].is_object());
    EXPECT_NEAR(xp[f.block][f.name].get<double>(), sim[f.block][f.name].get<double>(), f.tolerance);
  }
  EXPECT_EQ(xp["start_rec"]["Acft"], sim["start_rec"]["Acft"]);
  // The same time of day (the year may differ: X-Plane has none).
  const std::string xpClock = xp["start_rec"]["Clk_simu_Z"].get<std::string>();
  const std::string simClock = sim["start_rec"]["Clk_simu_Z"].get<std::string>();
  EXPECT_EQ(xpClock.substr(xpClock.size() - 5), simClock.substr(simClock.size() - 5));
  EXPECT_EQ(EventTexts(xp), EventTexts(sim));
  EXPECT_EQ(xp["end_rec"], sim["end_rec"]);

  // The tracks: as many samples give or take one; each sample is close to
  // the other flight's sample nearest in time after its lift-off, at most a
  // second away. The two runs are timed by whole seconds and their ticks by
  // a loaded machine, so they may be up to about 2 s apart: some 90 ft of
  // the approach's descent, and as far as the other track moves in 2 s
  // (the scenario's positions move faster than its airspeed on the
  // downwind leg), plus 0.0018 degrees.
  const Json& a = xp["tracks"];
  const Json& b = sim["tracks"];
  ASSERT_TRUE(a.is_array() && b.is_array());
  EXPECT_LE(std::abs(static_cast<long>(a.size()) - static_cast<long>(b.size())), 1);
  const int64_t xpStart = xp["lift_off"]["TS"].get<int64_t>();
  const int64_t simStart = sim["lift_off"]["TS"].get<int64_t>();
  std::size_t paired = 0;
  // Degrees the other track moves in a second around its sample j.
  const auto rate = [&](std::size_t j, const char* key) {
    const std::size_t from = j > 0 ? j - 1 : j;
    const std::size_t to = j + 1 < b.size() ? j + 1 : j;
    const int64_t seconds = b[to]["TS"].get<int64_t>() - b[from]["TS"].get<int64_t>();
    if (seconds <= 0) return 0.0;
    return std::abs(b[to][key].get<double>() - b[from][key].get<double>()) /
           static_cast<double>(seconds);
  };
  for (const Json& x : a) {
    const int64_t t = x["TS"].get<int64_t>() - xpStart;
    std::optional<std::size_t> nearest;
    int64_t gap = 2;
    for (std::size_t j = 0; j < b.size(); ++j) {
      const int64_t d = std::abs(b[j]["TS"].get<int64_t>() - simStart - t);
      if (d < gap) {
        gap = d;
        nearest = j;
      }
    }
    if (!nearest) continue;
    ++paired;
    const Json& y = b[*nearest];
    SCOPED_TRACE("track sample " + std::to_string(t) + " s after the lift-off");
    EXPECT_NEAR(x["Lat"].get<double>(), y["Lat"].get<double>(),
                0.0018 + 2.0 * rate(*nearest, "Lat"));
    EXPECT_NEAR(x["Lon"].get<double>(), y["Lon"].get<double>(),
                0.0018 + 2.0 * rate(*nearest, "Lon"));
    EXPECT_NEAR(x["AltMSL"].get<double>(), y["AltMSL"].get<double>(), 100);
    EXPECT_NEAR(x["Altimeter"].get<double>(), y["Altimeter"].get<double>(), 100);
    EXPECT_NEAR(x["ias"].get<double>(), y["ias"].get<double>(), 5);
    EXPECT_NEAR(x["baro"].get<double>(), y["baro"].get<double>(), 1);
  }
  EXPECT_GE(paired + 2, a.size()) << paired << " of " << a.size();
}

// X-Plane 12, and a bridge killed before the flight: the new bridge on its
// port ends the killed one's streams, and nothing is left subscribed.
TEST_F(XPlaneEndToEnd, CircuitThroughTheBridgeMatchesTheSimemuFlight) {
  ASSERT_TRUE(StartXPlaneSide({"--xp", "12"}, /*killFirstBridge=*/true)) << Diagnostics();
  Child simemu({FR_SIMEMU, "--scenario", std::string(FR_SCENARIO_DIR) + "/circuit.scn", "--dir",
                (root_ / "sim_runtime").string(), "--exit-after-end"});
  ASSERT_TRUE(WaitForFile(root_ / "sim_runtime" / "UIPCMAIN"));
  const auto xpHeadless = StartHeadless((root_ / "xp_runtime").string(), "xp");
  const auto simHeadless = StartHeadless((root_ / "sim_runtime").string(), "sim");
  const Outcome xp = Finish(*xpHeadless, "xp");
  const Outcome sim = Finish(*simHeadless, "sim");
  StopXPlaneSide();

  EXPECT_EQ(xp.exitCode, 0) << xp.output << Diagnostics();
  // Connected as X-Plane (family 2), recorded, written.
  EXPECT_NE(xp.output.find("progress 0 2\n"), std::string::npos) << xp.output;
  EXPECT_NE(xp.output.find("progress 100 0\n"), std::string::npos) << xp.output;
  ASSERT_EQ(xp.reports.size(), 1U) << xp.output << Diagnostics();
  ASSERT_EQ(sim.reports.size(), 1U) << sim.output;
  const Json xpReport = DecodeReportFile(xp.reports[0]);
  const Json simReport = DecodeReportFile(sim.reports[0]);
  ExpectCircuitFlightFromXPlane(xpReport);
  ExpectSameFlight(xpReport, simReport);
  EXPECT_EQ(xpReport["take_off"]["Metar"][0]["RawText"], kMetar);
}

// X-Plane 11's dataref set (X-Plane 12's weather names never answer: given
// up, said once), X-Plane restarting at 40 s (climbing through 1000 ft):
// every subscription is forgotten, the bridge asks again for what went
// silent; and the pilot pausing for 6 s at 50 s. The report is still the
// one whole flight, with nothing told about the gap and the pause told as
// a pause, not as a change of simulation rate.
TEST_F(XPlaneEndToEnd, XPlaneRestartAndPauseInTheAirStillMakeOneWholeFlight) {
  ASSERT_TRUE(StartXPlaneSide({"--xp", "11", "--restart-at", "40", "--pause-at", "50:6"}))
      << Diagnostics();
  const auto headless = StartHeadless((root_ / "xp_runtime").string(), "xp");
  const Outcome run = Finish(*headless, "xp");
  StopXPlaneSide();

  EXPECT_EQ(run.exitCode, 0) << run.output << Diagnostics();
  EXPECT_NE(run.output.find("progress 0 2\n"), std::string::npos) << run.output;
  ASSERT_EQ(run.reports.size(), 1U) << run.output << Diagnostics();
  const std::string closing = ReadText(root_ / "xpemu.err");
  EXPECT_EQ(CountBefore(closing, "restarts"), 1) << closing;
  EXPECT_GT(CountBefore(closing, "subscriptions after a restart"), 0) << closing;
  EXPECT_EQ(CountBefore(closing, "ignored"), 0) << "no request beyond a frame's limit";
  const std::string bridge = ReadText(root_ / "bridge.err");
  EXPECT_NE(bridge.find("not in this X-Plane (no answer), served without: "
                        "sim/weather/aircraft/"),
            std::string::npos)
      << bridge;
  ExpectCircuitFlightFromXPlane(DecodeReportFile(run.reports[0]), 6);
}

// A bounced landing through the bridge (tools/xpemu/scenarios/
// bounced_landing.scn): the bridge latches the touch-down rate from
// X-Plane's vertical speed as the simulator's module would, and serves the
// G. The landing file beside the report holds both contacts, the second a
// bounce, each with the latched rate of its last moment in the air.
TEST_F(XPlaneEndToEnd, BouncedLandingIsMeasuredThroughTheBridge) {
  const std::string path = std::string(FR_XP_SCENARIO_DIR) + "/bounced_landing.scn";
  const fr::simemu::ScenarioResult loaded = fr::simemu::LoadScenarioFile(path);
  ASSERT_TRUE(loaded.ok()) << loaded.message;
  const std::vector<double> contacts = ContactTimes(loaded.scenario);
  ASSERT_EQ(contacts.size(), 2U);

  ASSERT_TRUE(StartXPlaneSide({"--xp", "12"}, false, path)) << Diagnostics();
  const auto headless = StartHeadless((root_ / "xp_runtime").string(), "xp");
  const Outcome run = Finish(*headless, "xp");
  StopXPlaneSide();

  EXPECT_EQ(run.exitCode, 0) << run.output << Diagnostics();
  EXPECT_NE(run.output.find("progress 0 2\n"), std::string::npos) << run.output;
  ASSERT_EQ(run.reports.size(), 1U) << run.output << Diagnostics();
  const Json report = DecodeReportFile(run.reports[0]);
  ASSERT_TRUE(report.is_object());
  ASSERT_TRUE(report["touch_down"].is_object());
  EXPECT_EQ(report["touch_down"]["RadioAlt"], 0);

  const std::optional<fr::landing::LandingResult> landing = ReadLandingFile(run.reports[0]);
  ASSERT_TRUE(landing.has_value());
  ExpectOneBouncedLanding(*landing, fr::landing::RateSource::kLatched);
  ASSERT_EQ(landing->contacts.size(), 2U);
  ExpectLandingLines(run.output, *landing);
  // The report's touch-down is the tick that saw the first contact.
  const int64_t contactSecond = landing->contacts[0].wallMs / 1000;
  EXPECT_GE(report["touch_down"]["TS"].get<int64_t>(), contactSecond);
  EXPECT_LE(report["touch_down"]["TS"].get<int64_t>(), contactSecond + 1);

  for (std::size_t i = 0; i < 2; ++i) {
    const double at = contacts[i];
    const fr::landing::Contact& contact = landing->contacts[i];
    SCOPED_TRACE("contact at " + std::to_string(at) + " s");
    // The bridge latches the last sample in the air it received: near the
    // ground it asks for X-Plane's frame rate (20 a second here), 10 a
    // second at worst, so that sample is at most 0.1 s before the contact;
    // 0.3 s leaves room for a busy machine. The scenario holds each rate
    // steady over that time (-420 ft/min for 1.5 s, -260 for 0.4 s), so
    // the room costs nothing; 1 ft/min is the word's 1/256 m/s step (0.77
    // ft/min, truncated) and X-Plane's float.
    const auto [low, high] = RangeOver(loaded.scenario, at - 0.3, at - 0.01, VerticalSpeed);
    EXPECT_GE(contact.rateFpm, low - 1.0);
    EXPECT_LE(contact.rateFpm, high + 1.0);
    // X-Plane's load factor, served by the bridge: the contact stops the
    // descent within 0.25 s, at most 1 + (420 ft/min / 0.25 s) / g = 1.87 G
    // by the emulator's own account; sampled by the ticks, so no more.
    ASSERT_TRUE(contact.gMax.has_value());
    EXPECT_LE(*contact.gMax, 1.88);
  }
  // The first contact's half second on the runway (the descent stopped,
  // then the climb into the bounce) pushes above 1.5 G all along: the ticks
  // see it.
  ASSERT_TRUE(landing->contacts[0].gMax.has_value());
  EXPECT_GE(*landing->contacts[0].gMax, 1.3);
  // -420 ft/min is a D (360 to 600); one bounce.
  EXPECT_EQ(landing->grade, "E");
}

}  // namespace
