// Whole runs of the recording loop under virtual time, against the emulated
// simulator module through the real IPC client: connecting, waiting for
// lift-off, starting the record, losing and recovering the link, the crash
// end and cancellation. A change scripted at t is seen by the first exchange
// at or after t; passes are 180 ms apart plus what the client spends (its
// 100 ms pause after the connect handshake, its retries on a failure).
#include "recorder/loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "virtual_time/flight_harness.h"

namespace fr::recorder {
namespace {

using testsupport::FlightHarness;
using testsupport::ProgressReport;
using testsupport::SimValues;

constexpr uint32_t kXPlaneWord = 0x20000000;

int64_t CountCode(const FlightHarness& h, int32_t code) {
  const auto codes = h.Codes();
  return std::count(codes.begin(), codes.end(), code);
}

bool NothingRecorded(const FlightHarness& h) {
  return h.Events().empty() && h.Record().start_rec->Acft == JSON::kNulText;
}

// Time of the first report with this code, in seconds since the start; -1
// when there is none.
double FirstReportAt(const FlightHarness& h, int32_t code) {
  for (const auto& report : h.Reports()) {
    if (report.code == code) return static_cast<double>(report.timeMs - h.StartMs()) / 1000.0;
  }
  return -1.0;
}

TEST(LoopConnect, WithoutSimulatorNothingIsReportedAndOpenIsRetriedEveryPass) {
  FlightHarness h;  // refused connections cost the client no pause
  h.Initial().simulatorRunning = false;
  h.CancelAt(10.0);

  EXPECT_EQ(h.Run(), LoopEnd::kCancelled);

  EXPECT_TRUE(h.Reports().empty());
  EXPECT_EQ(h.State().iMsgSel.load(), 255);
  EXPECT_EQ(h.State().iConnSel.load(), 0);
  // One attempt per 180 ms pass: passes at 0, 0.18, ... 9.9 s.
  EXPECT_EQ(h.OpenAttempts(), 56);
  EXPECT_EQ(h.GoodExchanges(), 0);
  EXPECT_TRUE(h.Args().Cancel);
}

TEST(LoopConnect, CancellationIsSeenAfterTheSleepAndSetsCancel) {
  FlightHarness h;
  h.Initial().simulatorRunning = false;
  h.CancelAt(1.0);  // requested during the sleep from 0.90 to 1.08 s

  EXPECT_EQ(h.Run(), LoopEnd::kCancelled);

  EXPECT_TRUE(h.Args().Cancel);
  EXPECT_EQ(h.Sleeps(), 6);
  EXPECT_EQ(h.OpenAttempts(), 6);  // no pass after the sleep that saw it
}

TEST(LoopConnect, CancellationPendingAtTheStartRunsNoPass) {
  FlightHarness h;
  h.Cancel().CancelAsync();

  EXPECT_EQ(h.Run(), LoopEnd::kCancelled);

  EXPECT_TRUE(h.Args().Cancel);
  EXPECT_EQ(h.OpenAttempts(), 0);
  EXPECT_EQ(h.Sleeps(), 0);
  // The record exists, empty, as the loop creates it.
  ASSERT_TRUE(h.Record().event.has_value());
  EXPECT_EQ(h.Record().event->size(), 1U);
}

TEST(LoopConnect, FamilyFollowsTheXPlaneTest) {
  struct Case {
    uint32_t fsVersion;
    uint32_t xpuipcWord;
    int32_t family;
  };
  const Case cases[] = {
      {8, 0x20000000, 2}, {8, 0x2FFFFFFF, 2}, {8, 0x10000000, 1}, {8, 0x30000000, 1},
      {8, 0x02000000, 1}, {8, 0, 1},          {7, 0x20000000, 1}, {12, 0x20000000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "FS version " << c.fsVersion << ", XPUIPC word 0x" << std::hex << c.xpuipcWord);
    FlightHarness h;
    h.Initial().fsVersion = c.fsVersion;
    h.Initial().xpuipcVersion = c.xpuipcWord;
    h.CancelAt(0.1);
    h.Run();
    ASSERT_FALSE(h.Reports().empty());
    EXPECT_EQ(h.Reports().front(), (ProgressReport{0, c.family}));
    EXPECT_EQ(h.State().iConnSel.load(), c.family);
    EXPECT_EQ(h.State().iMsgSel.load(), 255);  // code 0 leaves the status alone
  }
}

// The simulator's crash detection and unlimited fuel hold recording back
// with code 8 on every tick, on the ground and in the air, except with
// X-Plane, where they are not looked at.
TEST(LoopWaiting, SimulatorSettingsHoldRecordingBackOutsideXPlane) {
  struct Case {
    const char* name;
    bool xplane;
    bool crashDetect;
    bool unlimitedFuel;
    bool starts;
  };
  const Case cases[] = {
      {"crash detection off", false, false, false, false},
      {"unlimited fuel on", false, true, true, false},
      {"both", false, false, true, false},
      {"X-Plane, crash detection off and unlimited fuel on", true, false, true, true},
      {"acceptable settings", false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlightHarness h;
    SimValues& sim = h.Initial();
    if (c.xplane) {
      sim.fsVersion = 8;
      sim.xpuipcVersion = kXPlaneWord;
    }
    sim.crashDetect = c.crashDetect;
    sim.unlimitedFuel = c.unlimitedFuel;
    h.At(3.0, [](SimValues& s) { s.LiftOff(50.0); });
    h.At(6.0, [](SimValues& s) { s.radioAltFt = 3000.0; });
    h.CancelAt(10.0);
    h.Run();

    EXPECT_EQ(h.State().fStartTrack, c.starts ? 1 : 0);
    if (c.starts) {
      EXPECT_EQ(CountCode(h, 8), 0);
      EXPECT_EQ(CountCode(h, 10), 1);
      for (const auto& text : h.EventTexts()) {
        EXPECT_EQ(text.find("Crash detection"), std::string::npos) << text;
        EXPECT_EQ(text.find("fuel ON"), std::string::npos) << text;
      }
    } else {
      // Every tick, whatever the aircraft does, and nothing else.
      EXPECT_EQ(CountCode(h, 8), h.GoodExchanges());
      EXPECT_EQ(h.Codes().size(), static_cast<std::size_t>(h.GoodExchanges()) + 1);
      EXPECT_TRUE(NothingRecorded(h));
    }
  }
}

TEST(LoopWaiting, NotReadySendsNothing) {
  FlightHarness h;
  h.Initial().notReady = true;
  h.Initial().crashDetect = false;  // would be code 8 if it were ready
  h.At(2.0, [](SimValues& s) { s.LiftOff(50.0); });
  h.CancelAt(5.0);
  h.Run();

  EXPECT_GT(h.GoodExchanges(), 20);
  ASSERT_EQ(h.Reports().size(), 1U);
  EXPECT_EQ(h.Reports().front(), (ProgressReport{0, 1}));
  EXPECT_EQ(h.State().fStartTrack, 0);
}

TEST(LoopWaiting, EveryBlockingConditionReportsNine) {
  struct Case {
    const char* name;
    void (*apply)(SimValues&);
  };
  const Case cases[] = {
      {"in a menu", [](SimValues& s) { s.inMenu = true; }},
      {"paused", [](SimValues& s) { s.paused = true; }},
      {"slewing", [](SimValues& s) { s.slew = true; }},
      {"crashed", [](SimValues& s) { s.crashed = true; }},
      {"on the ground", [](SimValues& s) { s.onGround = true; }},
      {"at 100 ft", [](SimValues& s) { s.radioAltFt = 100.0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlightHarness h;
    h.Initial().LiftOff(50.0);
    c.apply(h.Initial());
    h.CancelAt(3.0);
    h.Run();
    EXPECT_EQ(CountCode(h, 9), h.GoodExchanges());
    EXPECT_EQ(h.State().fStartTrack, 0);
  }
}

// Started in flight at 3000 ft: code 9 until the aircraft is below 100 ft
// while still in the air; 100 ft is not enough, 99 ft is.
TEST(LoopStart, StartsOnlyInTheAirBelowOneHundredFeet) {
  FlightHarness h;
  h.Initial().LiftOff(3000.0);
  h.Initial().title = "Ventora A320 \xE9t\xE9";  // Windows-1252 bytes
  h.At(10.0, [](SimValues& s) { s.radioAltFt = 100.0; });
  h.At(15.0, [](SimValues& s) { s.radioAltFt = 99.0; });
  h.At(20.0, [](SimValues& s) { s.radioAltFt = 2000.0; });
  h.CancelAt(25.0);
  h.Run();

  const auto codes = h.Codes();
  ASSERT_EQ(std::count(codes.begin(), codes.end(), 10), 1);
  const auto start = std::find(codes.begin(), codes.end(), 10);
  // Before: the connect report, then 9 on every tick; after: nothing more.
  EXPECT_EQ(codes.front(), 0);
  EXPECT_TRUE(std::all_of(codes.begin() + 1, start, [](int32_t code) { return code == 9; }));
  EXPECT_EQ(start + 1, codes.end());
  // The first exchange at or after 15 s, one pass period at most later.
  EXPECT_GE(FirstReportAt(h, 10), 15.0);
  EXPECT_LT(FirstReportAt(h, 10), 15.18);

  const auto& block = *h.Record().start_rec;
  EXPECT_EQ(block.Clk_simu_Z, "5 Jan. 2024 0905Z");
  EXPECT_EQ(block.Acft, "Ventora A320 \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(block.Duzorav, "V1.3");
  EXPECT_EQ(h.State().lastAircraftTitle, block.Acft);
  // The start tick records no event, not even "Plane change".
  EXPECT_TRUE(std::none_of(h.EventTexts().begin(), h.EventTexts().end(),
                           [](const std::string& t) { return t.rfind("Plane change", 0) == 0; }));
}

TEST(LoopStart, StartTickSetsTheEventReferences) {
  FlightHarness h;
  SimValues& sim = h.Initial();
  sim.LiftOff(40.0);
  sim.fuelKg = 3210.0;
  sim.zfwKg = 45000.0;
  sim.hourZ = 23;
  sim.minZ = 58;
  sim.dayOfYear = 366;
  sim.year = 2024;
  h.CancelAt(0.3);  // the connect pass and the start tick only
  h.Run();

  const RecorderState& s = h.State();
  ASSERT_EQ(s.fStartTrack, 1);
  EXPECT_EQ(s.iFuelCheck, 3210);
  EXPECT_EQ(s.iZFWCompare, 45000);
  EXPECT_EQ(s.iTimeCompare, 23 * 60 + 58);
  EXPECT_EQ(s.iDayCompare, 366);
  EXPECT_EQ(s.iYearCompare, 2024);
  EXPECT_EQ(h.Record().start_rec->Clk_simu_Z, "31 Dec. 2024 2358Z");
  EXPECT_EQ(s.fSimRatioCheck, 1.0F);  // not re-based
  // The previous-tick values follow every good tick, also before recording.
  EXPECT_EQ(s.siRadioAltPrev, 40);
  EXPECT_EQ(s.iIASPrev, 140);
  EXPECT_EQ(s.iVSPrev, 800);
}

TEST(LoopLink, FailureBeforeRecordingReportsWelcomeAndRecordsNothing) {
  FlightHarness h;
  h.At(2.0, [](SimValues& s) { s.exchangeFails = true; });
  h.At(2.5, [](SimValues& s) { s.exchangeFails = false; });
  h.CancelAt(4.0);
  h.Run();

  const auto& reports = h.Reports();
  const auto lost = std::find(reports.begin(), reports.end(), ProgressReport{255, 0});
  ASSERT_NE(lost, reports.end());
  EXPECT_EQ(CountCode(h, 98), 0);
  // Reconnected afterwards: family 1 again, waiting on the ground.
  EXPECT_EQ(h.State().iConnSel.load(), 1);
  EXPECT_EQ(h.State().iMsgSel.load(), 9);
  EXPECT_TRUE(NothingRecorded(h));
  EXPECT_EQ(h.Record().event->size(), 1U);
  EXPECT_FALSE(h.Record().event->front().has_value());
}

// Two failures before the recovery record the loss once; a reconnection in a
// menu keeps status 98 and records nothing until the menu is left; changes
// made meanwhile are told at the first tick after the recovering tick.
TEST(LoopLink, LossIsRecordedOnceAndRecoveryWaitsForTheMenu) {
  FlightHarness h;
  h.Initial().LiftOff(50.0);  // recording starts on the first tick
  h.At(5.0, [](SimValues& s) { s.exchangeFails = true; });
  h.At(6.0, [](SimValues& s) {
    s.exchangeFails = false;
    s.inMenu = true;
    s.fuelKg += 300.0;
  });
  h.At(8.0, [](SimValues& s) { s.exchangeFails = true; });
  h.At(9.0, [](SimValues& s) { s.exchangeFails = false; });
  h.At(12.0, [](SimValues& s) { s.inMenu = false; });
  h.CancelAt(15.0);
  h.Run();

  const auto events = h.Events();
  const std::vector<std::string> expected = {
      "Connection to SIM lost.", "Connection to SIM recovered.", "Refuel of 300 kgs detected"};
  ASSERT_EQ(h.EventTexts(), expected);
  // Stamped after the failed exchange and its retries (0.9 s in the client).
  EXPECT_GE(events[0].secondsSinceStart, 5);
  EXPECT_LE(events[0].secondsSinceStart, 6);
  EXPECT_EQ(events[1].secondsSinceStart, 12);  // host time of the recovering tick
  EXPECT_EQ(events[2].secondsSinceStart, 12);  // the next tick, 180 ms later

  // Between the loss and the recovery the status never leaves 98: the
  // connect reports carry only the family.
  const auto& reports = h.Reports();
  const auto firstLoss = std::find(reports.begin(), reports.end(), ProgressReport{98, 0});
  ASSERT_NE(firstLoss, reports.end());
  const auto recovery = std::find(firstLoss, reports.end(), ProgressReport{11, std::nullopt});
  ASSERT_NE(recovery, reports.end());
  EXPECT_NEAR(static_cast<double>(recovery->timeMs - h.StartMs()) / 1000.0, 12.0, 0.2);
  for (auto it = firstLoss; it != recovery; ++it) {
    EXPECT_TRUE(it->code == 98 || it->code == 0) << it->code;
  }
  EXPECT_GE(std::count(firstLoss, recovery, ProgressReport{98, 0}), 2);
  EXPECT_EQ(CountCode(h, 11), 1);
  EXPECT_EQ(h.State().fConLost, 0);
  EXPECT_EQ(h.State().iMsgSel.load(), 11);
}

// Nothing counts while the link is lost: a stall warning that sounds through
// the whole loss needs three counted seconds after the recovering tick.
TEST(LoopLink, LostLinkFreezesTheConfirmationCounters) {
  FlightHarness h;
  h.Initial().LiftOff(50.0);
  h.At(2.0, [](SimValues& s) {
    s.exchangeFails = true;
    s.stallWarning = true;
  });
  h.At(20.0, [](SimValues& s) { s.exchangeFails = false; });
  h.CancelAt(30.0);
  h.Run();

  const auto events = h.Events();
  ASSERT_EQ(events.size(), 3U);
  EXPECT_EQ(events[1].text, "Connection to SIM recovered.");
  EXPECT_EQ(events[2].text, "Stall alert ON IAS 140 kts");
  EXPECT_EQ(events[2].secondsSinceStart - events[1].secondsSinceStart, 2);
}

TEST(LoopCrash, CrashInTheAirEndsTheLoopWithoutCancelAndWithoutReport) {
  FlightHarness h;
  h.Initial().LiftOff(50.0);
  h.At(3.0, [](SimValues& s) {
    s.radioAltFt = 400.0;
    s.iasKt = 180.0;
    s.vsFpm = -1500.0;
  });
  h.At(5.0, [](SimValues& s) {
    s.crashed = true;
    s.radioAltFt = 0.0;
    s.iasKt = 0.0;
    s.vsFpm = 0.0;
  });
  h.CancelAt(60.0);

  EXPECT_EQ(h.Run(), LoopEnd::kCrashed);

  EXPECT_FALSE(h.Args().Cancel);
  EXPECT_TRUE(h.Cancel().CancellationPending());
  EXPECT_EQ(h.Reports().back(), (ProgressReport{99, 0}));
  EXPECT_EQ(h.State().iMsgSel.load(), 99);
  EXPECT_EQ(h.State().iConnSel.load(), 0);
  EXPECT_EQ(h.State().fStartTrack, 0);
  EXPECT_EQ(h.State().fFSUIPCRecord, 0);
  EXPECT_EQ(h.Writer().writes, 0);
  EXPECT_EQ(h.ExitRequests(), 0);
  ASSERT_FALSE(h.EventTexts().empty());
  // Told with the values of the tick before the crash.
  EXPECT_EQ(h.EventTexts().back(),
            "Crash detected. Radio altimeter 400 ft, IAS 180 kts, vario -1500 ft/min.");
  // Ended at once: no sleep after the crash tick.
  EXPECT_EQ(h.Sleeps(), h.OpenAttempts() + h.GoodExchanges() - 1);
  EXPECT_LT(h.Clock().NowMs() - h.StartMs(), 5200);
}

TEST(LoopCrash, CrashBeforeRecordingOnlyHoldsTheStartBack) {
  FlightHarness h;
  h.Initial().LiftOff(50.0);
  h.Initial().crashed = true;
  h.CancelAt(2.0);
  EXPECT_EQ(h.Run(), LoopEnd::kCancelled);
  EXPECT_EQ(CountCode(h, 99), 0);
  EXPECT_EQ(CountCode(h, 9), h.GoodExchanges());
}

TEST(LoopExit, ExitProgramClosesAndAsksForCancellationAndExit) {
  FlightHarness h;
  h.Initial().LiftOff(50.0);
  h.CancelAt(0.3);
  h.Run();
  ASSERT_EQ(h.State().fStartTrack, 1);

  testsupport::VirtualClock clock(FlightHarness::kStartMs);
  testsupport::VirtualSleeper sleeper(clock);
  testsupport::WindowProgressSink progress(h.State(), clock);
  testsupport::CountingExit exit;
  testsupport::CountingMetar metar;
  testsupport::CountingWriter writer;
  Cancellation cancellation;
  WindowValues window;
  auto simulator = testsupport::MakeOffsetAreaSimulator();
  uint32_t result = 0;
  ASSERT_TRUE(simulator->Link().FSUIPC_Open(0, &result));
  Environment env{clock, sleeper, simulator->Link(), progress, cancellation, exit, window,
                  metar, writer};

  ExitProgram(env, h.State());

  EXPECT_EQ(h.State().fStartTrack, 0);
  EXPECT_EQ(h.State().fFSUIPCRecord, 0);
  ASSERT_EQ(progress.Reports().size(), 1U);
  EXPECT_EQ(progress.Reports().front(), (ProgressReport{100, 0}));
  EXPECT_TRUE(cancellation.CancellationPending());
  EXPECT_EQ(exit.requests, 1);
  // The link is closed: a read can no longer be queued.
  int32_t value = 0;
  EXPECT_FALSE(simulator->Link().FSUIPC_Read(0x02BC, 4, &value, &result));
}

// Several hours of flight run in virtual time, with a tick cost that makes
// some passes straddle a second.
TEST(LoopPace, LongFlightRunsInVirtualTime) {
  FlightHarness h;
  h.SetTickCostMs(25);
  h.Initial().LiftOff(50.0);
  h.At(60.0, [](SimValues& s) {
    s.radioAltFt = 35000.0;
    s.altimeterFt = 35000.0;
    s.altMslFt = 35000.0;
    s.iasKt = 280.0;
  });
  h.CancelAt(5 * 3600.0);
  EXPECT_EQ(h.Run(), LoopEnd::kCancelled);
  EXPECT_FALSE(h.RanIntoGuard());
  EXPECT_EQ(h.State().trackPeriod, 120);
  // The gate holds the second of the last tick (the run ends after a sleep).
  EXPECT_EQ(int64_t{h.State().timerSec}, h.State().tickTime);
  EXPECT_GE(h.State().tickTime, h.Clock().NowSeconds() - 1);
  EXPECT_NEAR(static_cast<double>(h.GoodExchanges()), 5.0 * 3600 * 1000 / 205,
              2.0);  // 180 + 25 ms a pass
}

}  // namespace
}  // namespace fr::recorder
