// The flight phases and the track under virtual time: take-off capture, the
// 50 ft and touch-down samples, go-arounds, the two countdowns, the end of the
// record with its report, the exit, crashes, lost links, the track spacing,
// and a report that cannot be written at first.
//
// Most scenarios use the plain offset-area simulator, whose passes are
// exactly 180 ms apart from the start (the connect pass at 0 s, ticks at
// 0.18 s, 0.36 s, ...), so a change can be placed between two known ticks.
// Whole flights run against the emulated module through the real client.
#include "recorder/phases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "recorder/loop.h"
#include "report/report_file.h"
#include "virtual_time/flight_harness.h"

namespace fr::recorder {
namespace {

using testsupport::FlightHarness;
using testsupport::ProgressReport;
using testsupport::SimulatorKind;
using testsupport::SimValues;

constexpr int64_t kStartSec = FlightHarness::kStartMs / 1000;

int64_t Rel(int64_t hostSeconds) {
  return hostSeconds - kStartSec;
}

// Times (seconds since the start) of the reports with this code and family.
std::vector<double> ReportTimes(const FlightHarness& h, ProgressReport wanted) {
  std::vector<double> times;
  for (const auto& report : h.Reports()) {
    if (report == wanted)
      times.push_back(static_cast<double>(report.timeMs - h.StartMs()) / 1000.0);
  }
  return times;
}

std::vector<int64_t> TrackTimes(const JSON::Json_record& record) {
  std::vector<int64_t> times;
  for (const auto& sample : *record.tracks) {
    if (sample) times.push_back(Rel(sample->TS));
  }
  return times;
}

void Climb(SimValues& s, double feet) {
  s.onGround = false;
  s.radioAltFt = feet;
  s.altMslFt = feet;
  s.altimeterFt = feet;
  s.vsFpm = 1200.0;
  s.iasKt = 160.0;
}

void Descend(SimValues& s, double feet, double vs) {
  s.onGround = false;
  s.radioAltFt = feet;
  s.altMslFt = feet;
  s.altimeterFt = feet;
  s.vsFpm = vs;
  s.iasKt = 135.0;
}

void OnGround(SimValues& s, double vs = -150.0) {
  s.onGround = true;
  s.radioAltFt = 0.0;
  s.altMslFt = 0.0;
  s.altimeterFt = 0.0;
  s.vsFpm = vs;
  s.iasKt = 120.0;
}

// A circuit: lift-off, climb, approach through 50 ft, touch-down.
void Circuit(FlightHarness& h, double liftOff, double touchDown) {
  h.At(liftOff, [](SimValues& s) { s.LiftOff(50.0); });
  h.At(liftOff + 3.0, [](SimValues& s) { Climb(s, 1500.0); });
  h.At(touchDown - 10.0, [](SimValues& s) { Descend(s, 300.0, -700.0); });
  h.At(touchDown - 3.0, [](SimValues& s) { Descend(s, 40.0, -650.0); });
  h.At(touchDown, [](SimValues& s) { OnGround(s); });
}

// ---------------------------------------------------------------------------
// Take-off

// On the ground the loop only waits; the start tick (5.04 s) fills the start
// block alone; the next tick (5.22 s) takes the take-off block with its
// METAR, the lift-off sample and the first track sample, all from its own
// snapshot (the speed changed between the two ticks).
void TakeOffScript(FlightHarness& h) {
  h.At(5.0, [](SimValues& s) { s.LiftOff(50.0); });
  h.At(5.1, [](SimValues& s) {
    s.iasKt = 146.0;
    s.vsFpm = 950.0;
    s.radioAltFt = 62.0;
    s.baroHpa = 1009.0;
    s.qnhHpa = 1011.0;
    s.visibilityM = 6002.0;  // a whole number of 1/100 statute miles
    s.oatC = -3.0;
    s.windDeg = 250.0;
    s.windKt = 12.0;
    s.trueHeadingDeg = 271.0;
    s.zfwKg = 20500.0;  // under the 5 % of the ZFW event
    s.fuelKg = 1990.0;  // under the 40 kg of the refuel event
    s.latDeg = 48.7234;
    s.lonDeg = 2.3622;
  });
}

TEST(PhasesTakeOff, BlockSampleAndFirstTrackComeFromTheTickAfterTheStart) {
  FlightHarness h(SimulatorKind::kOffsetArea);
  TakeOffScript(h);
  h.CancelAt(4.9);  // on the ground only
  h.Run();
  EXPECT_EQ(h.State().fStartTrack, 0);
  EXPECT_EQ(h.State().fOFF, 0);
  EXPECT_EQ(h.Metar().calls, 0);
  EXPECT_FALSE(h.Record().tracks->front().has_value());

  FlightHarness f(SimulatorKind::kOffsetArea);
  TakeOffScript(f);
  f.CancelAt(5.3);
  f.Run();

  const RecorderState& s = f.State();
  ASSERT_EQ(s.fOFF, 1);
  const auto& to = *f.Record().take_off;
  EXPECT_EQ(to.Baro, 1009);
  EXPECT_EQ(to.QNH, 1011);
  EXPECT_EQ(to.Visi, 6002);
  EXPECT_EQ(to.CldCeiling, 9999);
  EXPECT_EQ(to.OAT, -3);
  EXPECT_EQ(to.WdDeg, 250);
  EXPECT_EQ(to.WdKts, 12);
  EXPECT_EQ(to.IAS, 146);
  EXPECT_EQ(to.HDG, 271);
  EXPECT_EQ(to.ZFW, 20500);
  EXPECT_EQ(to.Fuel, 1990);
  ASSERT_TRUE(to.Metar.has_value());
  EXPECT_EQ(to.Metar->front()->RawText, "TEST METAR");
  EXPECT_EQ(s.iZFWCompare, 20500);  // the start tick set 20000
  ASSERT_EQ(f.Metar().calls, 1);
  EXPECT_DOUBLE_EQ(f.Metar().positions[0].lat, 48.7234);
  EXPECT_DOUBLE_EQ(f.Metar().positions[0].lon, 2.3622);

  const auto& lift = *f.Record().lift_off;
  EXPECT_EQ(lift.TS, kStartSec + 5);
  EXPECT_EQ(lift.RadioAlt, 62);
  EXPECT_EQ(lift.Vario, 950);
  EXPECT_EQ(lift.ias, 146);
  EXPECT_EQ(TrackTimes(f.Record()), std::vector<int64_t>{5});
  const auto& first = *f.Record().tracks->front();
  EXPECT_EQ(first.ias, 146);
  EXPECT_EQ(first.baro, 1009);
  EXPECT_DOUBLE_EQ(first.Lat, 48.7234);
  EXPECT_EQ(s.iCntTrack, 2);
  EXPECT_TRUE(f.Events().empty());
  EXPECT_EQ(f.Codes().back(), 10);  // nothing reported after the start
}

// A capture waits for a tick with the simulator ready, out of its menus, not
// paused, not slewing and in the air.
TEST(PhasesTakeOff, CaptureWaitsForAGoodTickInTheAir) {
  struct Case {
    const char* name;
    void (*set)(SimValues&, bool);
  };
  const Case cases[] = {
      {"paused", [](SimValues& s, bool on) { s.paused = on; }},
      {"slew", [](SimValues& s, bool on) { s.slew = on; }},
      {"in a menu", [](SimValues& s, bool on) { s.inMenu = on; }},
      {"not ready", [](SimValues& s, bool on) { s.notReady = on; }},
      {"on the ground", [](SimValues& s, bool on) { s.onGround = on; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlightHarness h(SimulatorKind::kOffsetArea);
    h.At(5.0, [](SimValues& s) { s.LiftOff(50.0); });
    h.At(5.1, [&c](SimValues& s) { c.set(s, true); });
    h.At(8.0, [&c](SimValues& s) {
      c.set(s, false);
      s.iasKt = 150.0;
    });
    h.CancelAt(10.0);
    h.Run();
    ASSERT_EQ(h.State().fOFF, 1);
    EXPECT_EQ(Rel(h.Record().lift_off->TS), 8);
    EXPECT_EQ(h.Record().take_off->IAS, 150);
    EXPECT_EQ(h.Metar().calls, 1);
    EXPECT_EQ(h.State().fON, 0);  // the ground case is no touch-down
  }
}

// Started at 3000 ft: recording starts only when the aircraft is next in the
// air below 100 ft, and the take-off block describes that moment.
TEST(PhasesTakeOff, StartedInFlightRecordsFromShortFinal) {
  FlightHarness h(SimulatorKind::kOffsetArea);
  h.Initial().LiftOff(3000.0);
  h.Initial().altMslFt = 3400.0;
  h.At(20.0, [](SimValues& s) {
    Descend(s, 80.0, -600.0);
    s.iasKt = 128.0;
  });
  h.At(23.0, [](SimValues& s) { Descend(s, 45.0, -550.0); });
  h.At(25.0, [](SimValues& s) { OnGround(s, -140.0); });
  h.CancelAt(27.0);
  h.Run();

  ASSERT_EQ(h.State().fOFF, 1);
  EXPECT_GE(ReportTimes(h, {10, std::nullopt}).at(0), 20.0);
  EXPECT_EQ(Rel(h.Record().lift_off->TS), 20);
  EXPECT_EQ(h.Record().lift_off->RadioAlt, 80);
  EXPECT_EQ(h.Record().lift_off->Vario, -600);
  EXPECT_EQ(h.Record().take_off->IAS, 128);
  EXPECT_EQ(Rel(h.Record().fifty->TS), 23);
  EXPECT_EQ(Rel(h.Record().touch_down->TS), 25);
  EXPECT_EQ(h.State().fON, 1);
}

// ---------------------------------------------------------------------------
// 50 ft and touch-down

// Climbing through 50 ft takes no sample; descending does; back above 50 ft
// re-arms, and the next descent replaces the sample.
TEST(PhasesFifty, OnlyDescendingAndReplacedAfterReArming) {
  FlightHarness h(SimulatorKind::kOffsetArea);
  h.At(5.0, [](SimValues& s) { s.LiftOff(20.0); });
  h.At(6.0, [](SimValues& s) { Climb(s, 45.0); });
  h.At(7.0, [](SimValues& s) {
    Climb(s, 50.0);
    s.vsFpm = 0.0;  // level is not descending
  });
  h.At(8.0, [](SimValues& s) { Climb(s, 400.0); });
  h.CancelAt(9.0);
  h.Run();
  EXPECT_EQ(h.Record().fifty->TS, 0);
  EXPECT_EQ(h.State().f50ft, 0);

  FlightHarness f(SimulatorKind::kOffsetArea);
  f.At(5.0, [](SimValues& s) { s.LiftOff(20.0); });
  f.At(8.0, [](SimValues& s) { Climb(s, 400.0); });
  f.At(10.0, [](SimValues& s) { Descend(s, 50.0, -500.0); });
  f.At(11.0, [](SimValues& s) { Descend(s, 30.0, -450.0); });  // armed off: no new sample
  f.At(12.0, [](SimValues& s) { Climb(s, 51.0); });            // re-armed
  f.At(15.0, [](SimValues& s) { Descend(s, 48.0, -300.0); });
  f.CancelAt(16.0);
  f.Run();
  const auto& fifty = *f.Record().fifty;
  EXPECT_EQ(Rel(fifty.TS), 15);
  EXPECT_EQ(fifty.RadioAlt, 48);
  EXPECT_EQ(fifty.Vario, -300);
  EXPECT_EQ(fifty.ias, 135);
  EXPECT_EQ(f.State().f50ft, 1);
}

// The touch-down Vario is the lower of this tick's and the previous good
// tick's vertical speed; the landing block takes the eleven values and its
// own METAR at the touch-down position.
TEST(PhasesTouchDown, VarioIsTheHarderOfThisAndThePreviousTick) {
  struct Case {
    double previous;
    double touchDown;
    int32_t vario;
  };
  const Case cases[] = {{-600, -200, -600}, {-100, -300, -300}, {-250, -250, -250}, {80, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.previous << " then " << c.touchDown);
    FlightHarness h(SimulatorKind::kOffsetArea);
    h.At(5.0, [](SimValues& s) { s.LiftOff(50.0); });
    h.At(8.0, [&c](SimValues& s) { Descend(s, 5.0, c.previous); });
    h.At(10.0, [&c](SimValues& s) {
      OnGround(s, c.touchDown);
      s.iasKt = 118.0;
      s.latDeg = 45.6;
      s.lonDeg = 6.3;
      s.fuelKg = 1700.0;
      s.windDeg = 10.0;
      s.windKt = 7.0;
      s.trueHeadingDeg = 14.0;
    });
    h.CancelAt(11.0);
    h.Run();

    ASSERT_EQ(h.State().fON, 1);
    const auto& td = *h.Record().touch_down;
    EXPECT_EQ(Rel(td.TS), 10);
    EXPECT_EQ(td.Vario, c.vario);
    EXPECT_EQ(td.RadioAlt, 0);
    EXPECT_EQ(td.ias, 118);
    const auto& ldg = *h.Record().landing;
    EXPECT_EQ(ldg.IAS, 118);
    EXPECT_EQ(ldg.Fuel, 1700);
    EXPECT_EQ(ldg.WdDeg, 10);
    EXPECT_EQ(ldg.WdKts, 7);
    EXPECT_EQ(ldg.HDG, 14);
    EXPECT_EQ(ldg.ZFW, 20000);
    ASSERT_TRUE(ldg.Metar.has_value());
    ASSERT_EQ(h.Metar().calls, 2);
    EXPECT_DOUBLE_EQ(h.Metar().positions[1].lat, 45.6);
    // Touch-down (20) and the landed second of the same tick (20).
    EXPECT_DOUBLE_EQ(ReportTimes(h, {20, std::nullopt}).front(), 10.08);
  }
}

// ---------------------------------------------------------------------------
// Go-around

// Bounces are counted seconds in the air after touch-down, added up and
// never cleared but by a go-around: 2 then 3 makes one, at the next tick in
// the air after the fifth count; 2 then 2 does not. After the go-around the
// next touch-down takes the landing data again; the take-off data stay.
TEST(PhasesGoAround, BouncesAddUpToAGoAroundAndTheLandingIsTakenAgain) {
  for (const bool goAround : {true, false}) {
    SCOPED_TRACE(goAround ? "2 + 3 counted seconds" : "2 + 2 counted seconds");
    FlightHarness h(SimulatorKind::kOffsetArea);
    Circuit(h, 5.0, 30.0);                             // touch-down at 30.06 s
    h.At(33.0, [](SimValues& s) { Climb(s, 10.0); });  // seconds 33, 34 in the air
    h.At(35.0, [](SimValues& s) { OnGround(s); });
    // Seconds 40, 41 (, 42) in the air; the go-around climbs above 50 ft.
    h.At(40.0, [&](SimValues& s) { Climb(s, goAround ? 300.0 : 30.0); });
    if (goAround) {
      h.At(50.0, [](SimValues& s) { Descend(s, 40.0, -500.0); });
      h.At(55.0, [](SimValues& s) {
        OnGround(s, -90.0);
        s.iasKt = 111.0;
      });
    } else {
      h.At(42.0, [](SimValues& s) { OnGround(s); });
    }
    h.CancelAt(57.0);
    h.Run();

    const auto goArounds = ReportTimes(h, {11, std::nullopt});
    EXPECT_EQ(Rel(h.Record().lift_off->TS), 5);
    EXPECT_EQ(h.Record().take_off->IAS, 140);
    if (goAround) {
      // The fifth count at the first tick of second 42 (42.12 s), the
      // go-around at the next tick, still in the air.
      EXPECT_EQ(goArounds, std::vector<double>{42.3});
      EXPECT_EQ(Rel(h.Record().touch_down->TS), 55);
      EXPECT_EQ(h.Record().touch_down->ias, 111);
      EXPECT_EQ(h.Record().touch_down->Vario, -500);
      EXPECT_EQ(h.Record().landing->IAS, 111);
      EXPECT_EQ(Rel(h.Record().fifty->TS), 50);
      EXPECT_EQ(h.Metar().calls, 3);
      EXPECT_EQ(h.State().iCntGA, 0);
      EXPECT_EQ(h.State().iCntLanded.load(), 2);  // seconds 55 and 56
    } else {
      EXPECT_TRUE(goArounds.empty());
      EXPECT_EQ(Rel(h.Record().touch_down->TS), 30);
      EXPECT_EQ(h.Record().landing->IAS, 120);
      EXPECT_EQ(Rel(h.Record().fifty->TS), 27);
      EXPECT_EQ(h.Metar().calls, 2);
      EXPECT_EQ(h.State().iCntGA, 4);
      EXPECT_EQ(h.State().fON, 1);
    }
  }
}

// A fifth count on the last tick of a bounce leaves the count at five on the
// ground; the first tick back in the air declares the go-around, before its
// own once-per-second step could make the count six.
TEST(PhasesGoAround, FifthCountOnTheLastTickInTheAirStillLeadsToAGoAround) {
  FlightHarness h(SimulatorKind::kOffsetArea);
  Circuit(h, 5.0, 30.0);
  h.At(38.0, [](SimValues& s) { Climb(s, 10.0); });   // seconds 38..41
  h.At(42.0, [](SimValues& s) { Climb(s, 10.0); });   // the 5th count, 42.12 s
  h.At(42.2, [](SimValues& s) { OnGround(s); });      // 42.30 s on the ground
  h.At(48.0, [](SimValues& s) { Climb(s, 300.0); });  // 48.06 s, a new second
  h.CancelAt(50.0);
  h.Run();
  EXPECT_EQ(ReportTimes(h, {11, std::nullopt}), std::vector<double>{48.06});
  EXPECT_EQ(h.State().fON, 0);
  EXPECT_EQ(h.State().iCntLanded.load(), 0);
}

// ---------------------------------------------------------------------------
// Track

// 2 s apart up to 15000 ft MSL, 120 s above; back at or below 15000 ft a
// sample is taken at once when 2 s have passed. The simulator gives the
// altitude in whole metres: 4572 m are 15000 ft, the next 4573 m 15003 ft.
TEST(PhasesTrack, SpacingFollowsTheAltitude) {
  struct Case {
    double altitude;
    int32_t altMsl;  // as the recorder sees it
    int64_t spacing;
  };
  const Case cases[] = {
      {14990.0, 14990, 2}, {15000.0, 15000, 2}, {15003.0, 15003, 120}, {35000.0, 35000, 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.altitude);
    FlightHarness h(SimulatorKind::kOffsetArea);
    h.At(5.0, [](SimValues& s) { s.LiftOff(50.0); });
    h.At(7.5, [&c](SimValues& s) {
      Climb(s, c.altitude);
      s.radioAltFt = 3000.0;
    });
    h.At(400.5, [](SimValues& s) { Climb(s, 9000.0); });
    h.CancelAt(420.0);
    h.Run();
    ASSERT_GE(h.Record().tracks->size(), 3U);
    EXPECT_EQ((*h.Record().tracks)[2]->AltMSL, c.altMsl);

    const auto times = TrackTimes(h.Record());
    ASSERT_GE(times.size(), 4U);
    EXPECT_EQ(times[0], 5);
    EXPECT_EQ(times[1], 7);
    // From the climb to 400 s.
    for (std::size_t i = 2; i < times.size() && times[i] <= 400; ++i) {
      EXPECT_EQ(times[i] - times[i - 1], c.spacing) << i;
    }
    // Down at 9000 ft at 400.5 s: a sample at the next once-per-second step.
    const auto at401 = std::find(times.begin(), times.end(), 401);
    EXPECT_NE(at401, times.end());
    EXPECT_EQ(times.back(), 419);
    EXPECT_EQ(h.State().iCntTrack, static_cast<int32_t>(times.size()) + 1);
    const auto& sample = *h.Record().tracks->back();
    EXPECT_EQ(sample.AltMSL, 9002);  // 2744 m: the emulator rounds whole metres up
    EXPECT_EQ(sample.Altimeter, 9000);
    EXPECT_EQ(sample.ias, 160);
  }
}

// When a sample is due, at the step itself: the period boundary, the first
// sample, the landed count of 60, a pending report, and host seconds past
// 19 Jan. 2038, whose 32-bit copy reads negative as a signed number.
TEST(PhasesTrack, DueRule) {
  constexpr int64_t k2038 = int64_t{1} << 31;  // 2038-01-19 03:14:08 UTC
  struct Case {
    const char* name;
    int64_t lastSample;  // 0 = none yet
    int64_t tickTime;
    int32_t period;
    int32_t landed;
    int32_t reportRetry;
    bool due;
  };
  const Case cases[] = {
      {"first sample", 0, kStartSec, 120, 0, 0, true},
      {"1 s after, period 2", kStartSec, kStartSec + 1, 2, 0, 0, false},
      {"2 s after, period 2", kStartSec, kStartSec + 2, 2, 0, 0, true},
      {"119 s after, period 120", kStartSec, kStartSec + 119, 120, 0, 0, false},
      {"120 s after, period 120", kStartSec, kStartSec + 120, 120, 0, 0, true},
      {"landed count of 60", kStartSec, kStartSec + 1, 120, 60, 0, true},
      {"landed count of 59", kStartSec, kStartSec + 1, 120, 59, 0, false},
      {"report pending", kStartSec, kStartSec + 5, 2, 60, 1, false},
      {"after 2038, 1 s after", k2038 + 10, k2038 + 11, 2, 0, 0, false},
      {"after 2038, 2 s after", k2038 + 10, k2038 + 12, 2, 0, 0, true},
      {"across 2038", k2038 - 1, k2038 + 1, 2, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecorderState state;
    state.record = JSON::NewFlightRecord();
    state.timerTick = static_cast<int32_t>(c.lastSample);
    state.tickTime = c.tickTime;
    state.trackPeriod = c.period;
    state.iCntLanded = c.landed;
    state.fReportRetry = c.reportRetry;
    SimSnapshot snap;
    snap.iAltMSL = 15000;
    snap.iIAS = 250;
    RunTrackSampling(state, snap);
    EXPECT_EQ(state.iCntTrack, c.due ? 2 : 1);
    EXPECT_EQ(state.record.tracks->front().has_value(), c.due);
    if (c.due) {
      EXPECT_EQ(state.timerTick, static_cast<int32_t>(c.tickTime));
      EXPECT_EQ(state.record.tracks->front()->TS, c.tickTime);
      EXPECT_EQ(state.record.tracks->front()->AltMSL, 15000);
    }
  }
}

// ---------------------------------------------------------------------------
// The end of the record, the closing countdown and the exit

struct CountdownRun {
  double touchDown = 30.0;
  double lastLanded = 0.0;  // the report carrying the 60th landed count
  double report = 0.0;      // status 100 without family
  double exit = 0.0;        // status 100 with family 0
};

CountdownRun Countdowns(const FlightHarness& h) {
  CountdownRun run;
  const auto landed = ReportTimes(h, {20, std::nullopt});
  const auto written = ReportTimes(h, {100, std::nullopt});
  const auto exit = ReportTimes(h, {100, 0});
  if (!landed.empty()) run.lastLanded = landed.back();
  if (!written.empty()) run.report = written.front();
  if (!exit.empty()) run.exit = exit.front();
  return run;
}

// The whole ending against the emulated module: the 60th landed second takes
// the last track sample, the report follows at the next tick with the end
// block, 60 seconds on the ground later the program closes: link closed,
// status 100 with family 0, cancellation and exit requested, and the loop
// ends after the next sleep with Cancel set.
TEST(PhasesEnd, LandedCountReportClosingCountdownAndExit) {
  FlightHarness h;
  Circuit(h, 5.0, 30.0);
  h.At(12.0, [](SimValues& s) {
    Climb(s, 3000.0);
    s.iasKt = 270.0;  // above 250 kt below FL100 from 12 s to 19 s
  });
  h.At(19.0, [](SimValues& s) { Climb(s, 3000.0); });
  h.CancelAt(600.0);

  EXPECT_EQ(h.Run(), LoopEnd::kCancelled);

  const RecorderState& s = h.State();
  const auto landed = ReportTimes(h, {20, std::nullopt});
  ASSERT_EQ(landed.size(), 61U);  // touch-down, then 60 counted seconds
  EXPECT_EQ(s.iCntLanded.load(), 60);
  EXPECT_EQ(s.iCntQuit.load(), 60);
  EXPECT_EQ(s.fDuzoravStop, 1);

  // One report, at the tick after the 60th count, with the last sample.
  ASSERT_EQ(h.Writer().attempts.size(), 1U);
  const auto& attempt = h.Writer().attempts.front();
  EXPECT_EQ(attempt.folder, "reports");
  const double lastCountMs = landed.back() * 1000.0;
  const int64_t lastCountSecond = (h.StartMs() + static_cast<int64_t>(lastCountMs)) / 1000;
  EXPECT_EQ(attempt.tickTime, lastCountSecond);  // 180 ms later, same second here
  const auto written100 = ReportTimes(h, {100, std::nullopt});
  ASSERT_FALSE(written100.empty());
  EXPECT_NEAR(written100.front() - landed.back(), 0.18, 1e-9);
  ASSERT_TRUE(h.Writer().written.has_value());
  const JSON::Json_record& report = *h.Writer().written;
  EXPECT_EQ(report.tracks->back()->TS, lastCountSecond);
  EXPECT_EQ(TrackTimes(report), TrackTimes(h.Record()));  // nothing after the report
  EXPECT_EQ(report.end_rec->FL100SpdTime, s.iCnt250);
  EXPECT_GE(report.end_rec->FL100SpdTime, 3);
  EXPECT_EQ(report.end_rec->FL100SpdMax, 270);

  // 100 once for the report, then once per counted second, then the exit.
  EXPECT_EQ(written100.size(), 61U);
  EXPECT_EQ(h.Reports().back(), (ProgressReport{100, 0}));
  EXPECT_EQ(h.ExitRequests(), 1);
  EXPECT_TRUE(h.Args().Cancel);
  EXPECT_EQ(s.fStartTrack, 0);
  EXPECT_EQ(s.fFSUIPCRecord, 0);
  EXPECT_EQ(s.iMsgSel.load(), 100);
  EXPECT_EQ(s.iConnSel.load(), 0);
  // Ended by the sleep after the exit tick.
  const double exitAt = ReportTimes(h, {100, 0}).front();
  EXPECT_NEAR(static_cast<double>(h.Clock().NowMs() - h.StartMs()) / 1000.0 - exitAt, 0.18, 1e-9);
  EXPECT_GE(exitAt - written100.front(), 60.0);
  EXPECT_LT(exitAt - written100.front(), 61.0);
}

// A crash during the landed countdown after at least one counted second
// writes the report in the crash tick, crash event included and without the
// track sample that the landed count of 60 would make due; at a landed count
// of 0 it abandons the flight without a file.
TEST(PhasesEnd, CrashAfterTouchDown) {
  struct Case {
    const char* name;
    double crashAt;
    bool report;
  };
  // Touch-down at 30.42 s (second 30 was counted at 30.06 s in the air).
  const Case cases[] = {
      {"before the first landed second", 30.5, false},
      {"after one landed second, at the first tick of a second", 32.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlightHarness h(SimulatorKind::kOffsetArea);
    Circuit(h, 5.0, 30.3);
    h.At(c.crashAt, [](SimValues& s) { s.crashed = true; });
    h.CancelAt(200.0);
    const LoopEnd end = h.Run();

    if (!c.report) {
      EXPECT_EQ(end, LoopEnd::kCrashed);
      EXPECT_EQ(h.Writer().writes, 0);
      EXPECT_EQ(h.Reports().back(), (ProgressReport{99, 0}));
      EXPECT_EQ(h.State().iCntLanded.load(), 0);
      continue;
    }
    EXPECT_EQ(end, LoopEnd::kCancelled);  // the closing countdown ran to the exit
    ASSERT_EQ(h.Writer().attempts.size(), 1U);
    ASSERT_TRUE(h.Writer().written.has_value());
    const auto& report = *h.Writer().written;
    const auto& events = *report.event;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()->event.rfind("Crash detected.", 0), 0U) << events.back()->event;
    EXPECT_EQ(Rel(events.back()->TS), 32);
    EXPECT_EQ(Rel(h.Writer().attempts.front().tickTime), 32);
    EXPECT_EQ(TrackTimes(report).back(), 31);  // the sample of second 31, not 32
    EXPECT_EQ(TrackTimes(h.Record()).back(), 31);
    EXPECT_EQ(ReportTimes(h, {100, std::nullopt}).front(), 32.04);
    EXPECT_EQ(h.ExitRequests(), 1);
  }
}

// A lost link during either countdown freezes it: nothing counts until the
// recovering tick has passed.
TEST(PhasesEnd, LostLinkPausesEitherCountdown) {
  struct Case {
    const char* name;
    double lossAt;
    bool landedCountdown;
  };
  const Case cases[] = {{"landed countdown", 50.0, true}, {"closing countdown", 120.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlightHarness h;
    Circuit(h, 5.0, 30.0);
    h.At(c.lossAt, [](SimValues& s) { s.exchangeFails = true; });
    h.At(c.lossAt + 30.0, [](SimValues& s) { s.exchangeFails = false; });
    h.CancelAt(600.0);
    h.Run();

    const CountdownRun run = Countdowns(h);
    ASSERT_GT(run.report, 0.0);
    ASSERT_GT(run.exit, 0.0);
    const double landedSpan = run.report - 30.0;
    const double closingSpan = run.exit - run.report;
    // 60 counted seconds take 59 to 61 s; the loss adds its 30 s (and the
    // recovery's few passes) to the countdown it falls in, only to that one.
    EXPECT_GE(c.landedCountdown ? landedSpan : closingSpan, 89.0);
    EXPECT_LT(c.landedCountdown ? landedSpan : closingSpan, 93.0);
    EXPECT_GE(c.landedCountdown ? closingSpan : landedSpan, 59.0);
    EXPECT_LT(c.landedCountdown ? closingSpan : landedSpan, 61.5);
    EXPECT_EQ(h.State().iCntLanded.load(), 60);
    EXPECT_EQ(h.State().iCntQuit.load(), 60);
    EXPECT_EQ(h.Writer().attempts.size(), 1U);
  }
}

// The host clock set back or forward by 150 s (by hand or by a time service)
// at some point of the flight: the countdowns, the track spacing and the time
// above 250 kt below FL100 go on as in the same flight on a steady clock,
// give or take the one second in which the step fell; the record keeps the
// clock's own time stamps. (Before, a step back held everything up by its
// size: the report came 150 s late.)
TEST(PhasesEnd, HostClockStepChangesNeitherCountdownsNorTrackSpacing) {
  const auto fly = [](double stepAt, int64_t stepMs) {
    auto h = std::make_unique<FlightHarness>();
    Circuit(*h, 5.0, 30.0);
    h->At(12.0, [](SimValues& s) {
      Climb(s, 3000.0);
      s.iasKt = 270.0;  // above 250 kt below FL100 from 12 s to 19 s
    });
    h->At(19.0, [](SimValues& s) { Climb(s, 3000.0); });
    FlightHarness* harness = h.get();
    if (stepMs != 0) {
      h->At(stepAt, [harness, stepMs](SimValues&) { harness->Clock().StepHostClock(stepMs); });
    }
    h->CancelAt(600.0);
    h->Run();
    return h;
  };
  const auto steady = fly(0.0, 0);
  const CountdownRun steadyRun = Countdowns(*steady);
  ASSERT_GT(steadyRun.exit, 0.0);
  const std::vector<int64_t> steadyTrack = TrackTimes(steady->Record());

  struct Case {
    const char* name;
    double stepAt;  // seconds of elapsed time
    int64_t stepSeconds;
  };
  const Case cases[] = {
      {"back, above 250 kt in the air", 16.0, -150}, {"back, landed countdown", 45.0, -150},
      {"back, closing countdown", 120.0, -150},      {"back 1 s, landed countdown", 45.5, -1},
      {"forward, landed countdown", 45.0, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto h = fly(c.stepAt, c.stepSeconds * 1000);
    const CountdownRun run = Countdowns(*h);
    ASSERT_GT(run.report, 0.0);
    ASSERT_GT(run.exit, 0.0);
    // At most the second of the step and the pass that saw it.
    EXPECT_NEAR(run.report, steadyRun.report, 1.2);
    EXPECT_NEAR(run.exit, steadyRun.exit, 1.2);
    EXPECT_EQ(h->State().iCntLanded.load(), 60);
    EXPECT_EQ(h->State().iCntQuit.load(), 60);
    ASSERT_EQ(h->Writer().attempts.size(), 1U);
    ASSERT_TRUE(h->Writer().written.has_value());
    EXPECT_NEAR(h->Writer().written->end_rec->FL100SpdTime,
                steady->Writer().written->end_rec->FL100SpdTime, 1);

    // Every sample 2 s after the one before on the clock, but for the step
    // and the sample of the 60th landed second; the stamps after the step
    // are the stepped clock's.
    const std::vector<int64_t> track = TrackTimes(h->Record());
    EXPECT_NEAR(static_cast<double>(track.size()), static_cast<double>(steadyTrack.size()), 1.0);
    int steps = 0;
    for (std::size_t i = 1; i + 1 < track.size(); ++i) {
      const int64_t spacing = track[i] - track[i - 1];
      if (spacing == 2) continue;
      ++steps;
      EXPECT_NEAR(spacing, 2 + c.stepSeconds, 1) << i;
    }
    EXPECT_LE(steps, 1);
    const int64_t lastStamp = Rel(h->Writer().attempts.front().tickTime);
    if (c.stepAt < run.report) {
      EXPECT_NEAR(lastStamp, Rel(steady->Writer().attempts.front().tickTime) + c.stepSeconds, 1);
    }
  }
}

// After the report the flight is over: time in the air neither advances the
// closing countdown nor makes a go-around, and nothing is taken again.
TEST(PhasesEnd, AfterTheReportAirTimeNeitherCountsNorReopens) {
  FlightHarness h;
  Circuit(h, 5.0, 30.0);
  h.At(100.0, [](SimValues& s) { Climb(s, 500.0); });
  h.At(140.0, [](SimValues& s) { Descend(s, 30.0, -400.0); });
  h.At(145.0, [](SimValues& s) { OnGround(s, -300.0); });
  h.CancelAt(600.0);
  h.Run();

  const CountdownRun run = Countdowns(h);
  ASSERT_GT(run.report, 0.0);
  ASSERT_LT(run.report, 100.0);
  EXPECT_TRUE(ReportTimes(h, {11, std::nullopt}).empty());
  EXPECT_GE(run.exit - run.report, 60.0 + 45.0);  // 45 s in the air do not count
  EXPECT_LT(run.exit - run.report, 60.0 + 46.0);
  EXPECT_GE(h.State().iCntGA, 40);
  EXPECT_EQ(Rel(h.Record().touch_down->TS), 30);
  EXPECT_EQ(Rel(h.Record().fifty->TS), 27);
  EXPECT_EQ(h.Metar().calls, 2);
  EXPECT_EQ(h.Writer().attempts.size(), 1U);
  EXPECT_EQ(h.ExitRequests(), 1);
}

// ---------------------------------------------------------------------------
// A report that cannot be written

// The first attempt goes to the window's folder; on failure the record is
// kept and the status is 97; every following once-per-second step tries the
// window's current folder, then the default folder. While it waits the
// landed count stays at 60, no track sample and no go-around happen; the
// first success ends the record as usual.
TEST(PhasesReportRetry, KeepsTheRecordRetriesAndFallsBack) {
  struct Case {
    const char* name;
    std::vector<std::string> failing;
    double folderChangeAt;  // the pilot chooses "chosen" in the window; 0 = never
    double repairAt;        // the failing folders become writable; 0 = never
    bool airborneMeanwhile;
    std::vector<std::string> expectedFolders;  // every attempt, in order; empty = not checked
  };
  const Case cases[] = {
      {"window folder fails, default folder works",
       {"bad"},
       0.0,
       0.0,
       false,
       {"bad", "bad", "reports"}},
      {"both fail, then the pilot chooses another folder",
       {"bad", "reports"},
       96.5,
       0.0,
       false,
       {}},
      {"both fail, in the air meanwhile, then they work again",
       {"bad", "reports"},
       0.0,
       110.5,
       true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlightHarness h;
    h.Window().SetReportFolder("bad");
    h.Writer().failingFolders = c.failing;
    Circuit(h, 5.0, 30.0);
    if (c.folderChangeAt > 0) {
      h.At(c.folderChangeAt, [&h](SimValues&) { h.Window().SetReportFolder("chosen"); });
    }
    if (c.repairAt > 0) {
      h.At(c.repairAt, [&h](SimValues&) { h.Writer().failingFolders.clear(); });
    }
    if (c.airborneMeanwhile) {
      h.At(93.0, [](SimValues& s) { Climb(s, 200.0); });
      h.At(105.0, [](SimValues& s) { OnGround(s); });
    }
    h.CancelAt(900.0);
    EXPECT_EQ(h.Run(), LoopEnd::kCancelled);

    const auto& attempts = h.Writer().attempts;
    ASSERT_GE(attempts.size(), 3U);
    EXPECT_FALSE(attempts.front().ok);
    EXPECT_EQ(attempts.front().folder, "bad");
    EXPECT_TRUE(attempts.back().ok);
    const auto retries = ReportTimes(h, {97, std::nullopt});
    ASSERT_FALSE(retries.empty());
    const double firstFailure = retries.front();
    // One retry round per counted second: the rounds' tick times are
    // consecutive seconds.
    for (std::size_t a = 1; a < attempts.size(); ++a) {
      EXPECT_LE(attempts[a].tickTime - attempts[a - 1].tickTime, 1) << a;
    }
    if (!c.expectedFolders.empty()) {
      std::vector<std::string> folders;
      for (const auto& attempt : attempts) folders.push_back(attempt.folder);
      EXPECT_EQ(folders, c.expectedFolders);
    }
    if (c.folderChangeAt > 0) {
      EXPECT_EQ(attempts.back().folder, "chosen");
      EXPECT_GE(Rel(attempts.back().tickTime), 96);
      EXPECT_LE(Rel(attempts.back().tickTime), 97);
    }
    if (c.repairAt > 0) {
      EXPECT_EQ(attempts.back().folder, "bad");  // the window's folder first
      EXPECT_EQ(Rel(attempts.back().tickTime), 111);
    }

    // While waiting: no landed count beyond 60, no status 20, no go-around,
    // no track sample after the one of the 60th second.
    const CountdownRun run = Countdowns(h);
    EXPECT_LT(run.lastLanded, firstFailure);
    EXPECT_TRUE(ReportTimes(h, {11, std::nullopt}).empty());
    EXPECT_EQ(h.State().iCntLanded.load(), 60);
    ASSERT_TRUE(h.Writer().written.has_value());
    const auto& report = *h.Writer().written;
    EXPECT_EQ(TrackTimes(report).back(), Rel(attempts.front().tickTime));
    EXPECT_EQ(TrackTimes(h.Record()), TrackTimes(report));
    EXPECT_EQ(Rel(report.touch_down->TS), 30);
    EXPECT_EQ(Rel(report.fifty->TS), 27);
    EXPECT_EQ(h.Metar().calls, 2);
    // Status 97 stays until the success, then the closing countdown runs
    // to the exit as usual.
    for (const double t : retries) EXPECT_LT(t, run.report);
    // Told again after every failed round, once per counted second.
    EXPECT_GE(static_cast<double>(retries.size()), run.report - firstFailure - 1.0);
    EXPECT_EQ(h.State().fDuzoravStop, 1);
    EXPECT_EQ(h.State().fReportRetry, 0);
    // A retry runs at the first tick of a second, which then counts the
    // first closing second at once.
    EXPECT_GE(run.exit - run.report, 59.0);
    EXPECT_LT(run.exit - run.report, 60.0);
    EXPECT_EQ(h.ExitRequests(), 1);
  }
}

// ---------------------------------------------------------------------------
// A whole flight through the real report writer

class RealWriter final : public ReportWriter {
 public:
  ReportWriteResult WriteReport(const JSON::Json_record& record, const std::string& folder,
                                int64_t tickTime) override {
    const report::WriteResult written = report::WriteReport(record, folder, tickTime);
    if (written.ok()) return {};
    return {ReportWriteCode::kFailed, written.message};
  }
};

class TempDir {
 public:
  // A new folder of a random name (create_directory is false for one that
  // exists); mkdtemp is POSIX only.
  TempDir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device random;
    for (int attempt = 0; path_.empty() && attempt < 100; ++attempt) {
      const std::filesystem::path candidate = base / ("phases." + std::to_string(random()));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    files.push_back(entry.path());
  }
  return files;
}

// The report file of a whole flight, read back with the decoder and parsed:
// every block, the track and the events as flown. In the second case the
// chosen folder lies under a regular file, so the report lands in the
// default folder one counted second later.
TEST(PhasesWholeFlight, RealReportFileHoldsTheFlight) {
  for (const bool chosenFolderBroken : {false, true}) {
    SCOPED_TRACE(chosenFolderBroken ? "chosen folder broken" : "chosen folder fine");
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const auto chosen = dir.path() / "chosen";
    const auto fallback = dir.path() / "reports";
    if (chosenFolderBroken) std::ofstream(dir.path() / "blocker") << "x";
    const std::string chosenText =
        chosenFolderBroken ? (dir.path() / "blocker" / "sub").string() : chosen.string();

    RealWriter real;
    FlightHarness h;
    h.Writer().forward = &real;
    h.Window().SetReportFolder(chosenText);
    h.Window().SetDefaultReportFolder(fallback.string());
    h.Initial().title = "Ventora Test Twin";
    Circuit(h, 5.0, 200.0);
    h.At(20.0, [](SimValues& s) {
      Climb(s, 5000.0);
      s.iasKt = 265.0;
    });
    h.At(60.0, [](SimValues& s) { Climb(s, 16000.0); });
    h.At(170.0, [](SimValues& s) { s.paused = true; });
    h.At(172.0, [](SimValues& s) { s.paused = false; });
    h.CancelAt(900.0);
    ASSERT_EQ(h.Run(), LoopEnd::kCancelled);
    ASSERT_EQ(h.ExitRequests(), 1);

    const auto& ok = h.Writer().attempts.back();
    ASSERT_TRUE(ok.ok);
    const auto folder = chosenFolderBroken ? fallback : chosen;
    // The report and, beside it, the landing analysis's file; nothing else.
    auto files = FilesIn(folder);
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2U);
    const std::string reportName = report::ReportFileName(ok.tickTime);
    EXPECT_EQ(files[0].filename().string(),
              reportName.substr(0, reportName.size() - 4) + ".landing.json");
    files.erase(files.begin());
    EXPECT_EQ(files[0].filename().string(), reportName);
    EXPECT_EQ(h.Writer().attempts.size(), chosenFolderBroken ? 3U : 1U);
    if (chosenFolderBroken) {
      EXPECT_EQ(ReportTimes(h, {97, std::nullopt}).size(), 1U);
    }

    std::ifstream in(files[0], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const report::DecodeResult decoded = report::DecodeReport(bytes);
    ASSERT_EQ(decoded.code, report::DecodeError::None) << decoded.message;
    const nlohmann::json j = nlohmann::json::parse(decoded.json);

    EXPECT_EQ(j["start_rec"]["Acft"], "Ventora Test Twin");
    EXPECT_EQ(j["start_rec"]["Duzorav"], "V1.3");
    EXPECT_EQ(j["take_off"]["IAS"], 140);
    EXPECT_EQ(j["take_off"]["Metar"][0]["RawText"], "TEST METAR");
    EXPECT_EQ(j["lift_off"]["TS"].get<int64_t>() - kStartSec, 5);
    EXPECT_EQ(j["fifty"]["Vario"], -650);
    EXPECT_EQ(j["touch_down"]["TS"].get<int64_t>() - kStartSec, 200);
    EXPECT_EQ(j["touch_down"]["Vario"], -650);  // the approach tick before
    EXPECT_EQ(j["landing"]["IAS"], 120);
    EXPECT_EQ(j["end_rec"]["FL100SpdMax"], 265);
    EXPECT_EQ(j["end_rec"]["FL100SpdTime"], h.State().iCnt250);

    // The track: 2 s apart, 120 s apart above 15000 ft, last at the 60th
    // landed second; the in-memory record matches the file.
    std::vector<int64_t> times;
    for (const auto& sample : j["tracks"]) times.push_back(sample["TS"].get<int64_t>() - kStartSec);
    const auto expected = TrackTimes(*h.Writer().written);
    EXPECT_EQ(times, expected);
    ASSERT_GE(times.size(), 10U);
    EXPECT_EQ(times[0], 5);
    // Above 15000 ft from 60 s to 190 s: 59, then 179, then at once 190.
    const auto high = std::find(times.begin(), times.end(), 59);
    ASSERT_NE(high, times.end());
    ASSERT_LT(high + 2, times.end());
    EXPECT_EQ(*(high + 1), 179);
    EXPECT_EQ(*(high + 2), 190);
    EXPECT_EQ(times.back(), Rel(h.Writer().attempts.front().tickTime));

    std::vector<std::string> events;
    for (const auto& e : j["event"]) events.push_back(e["event"].get<std::string>());
    const std::vector<std::string> expectedEvents = {
        "IAS above 250 kts below FL100",
        "IAS lower or equal 250 kts below FL100 or altitude above FL100", "Pause ON", "Pause OFF"};
    EXPECT_EQ(events, expectedEvents);
  }
}

}  // namespace
}  // namespace fr::recorder
