// The event step: its rows, their order within one tick, their thresholds and
// texts, the engine rule, the confirmation counters and the 250 kt
// statistics. Single ticks are driven directly; behaviour over counted
// seconds runs through the loop under virtual time.
#include "recorder/events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "recorder/state.h"
#include "virtual_time/flight_harness.h"

namespace fr::recorder {
namespace {

using testsupport::FlightHarness;
using testsupport::SimValues;

constexpr int64_t kTick = 1704445600;

// A recording state right after the start tick: references taken from
// BaseSnapshot(), so an unchanged snapshot fires nothing.
class EventStepTest : public testing::Test {
 protected:
  EventStepTest() {
    state.record = JSON::NewFlightRecord();
    snap = BaseSnapshot();
    state.fStartTrack = 1;
    state.lastAircraftTitle = "Ventora Twin";
    state.iFuelCheck = snap.iFuel;
    state.iZFWCompare = snap.iZFW;
    state.iTimeCompare = snap.iHourZ * 60 + snap.iMinZ;
    state.iDayCompare = snap.iDayOfYear;
    state.iYearCompare = snap.iYear;
    state.iConnSel = 1;
  }

  static SimSnapshot BaseSnapshot() {
    SimSnapshot s;
    s.fSimRatio = 1.0F;
    s.iHourZ = 9;
    s.iMinZ = 5;
    s.iDayOfYear = 5;
    s.iYear = 2024;
    s.sClkZ = "0905Z";
    s.iIAS = 140;
    s.iCrashDetect = 1;
    s.iFuel = 2000;
    s.iZFW = 20000;
    s.iVS = 800;
    std::strcpy(s.chAcftTitle.data(), "Ventora Twin");
    s.siRadioAlt = 50;
    s.iAltimeter = 50;
    s.iNotReady = 0;
    s.iInMenu = 0;
    s.iEng1Comb = s.iEng2Comb = s.iEng3Comb = s.iEng4Comb = 1;
    return s;
  }

  // Runs one tick and returns the texts it recorded.
  std::vector<std::string> Tick(EventStepResult expected = EventStepResult::kContinue) {
    const int32_t before = state.iCntEvent;
    EXPECT_EQ(RunEventStep(state, snap, kTick), expected);
    std::vector<std::string> texts;
    for (int32_t i = before; i < state.iCntEvent; ++i) {
      const auto& slot = (*state.record.event)[static_cast<std::size_t>(i)];
      EXPECT_EQ(slot->TS, kTick);
      texts.push_back(slot->event);
    }
    return texts;
  }

  RecorderState state;
  SimSnapshot snap;
};

TEST_F(EventStepTest, UnchangedSnapshotRecordsNothing) {
  EXPECT_TRUE(Tick().empty());
  EXPECT_TRUE(Tick().empty());
}

// Every row fires once over two ticks, in table order within each tick (the
// engine rows go engine by engine).
TEST_F(EventStepTest, EveryRowFiresWithItsTextInOrder) {
  state.iCntStall = 3;
  state.iCntOvspd = 3;
  state.iCntIAS = 3;
  state.fEng1Start = 0;
  state.fEng2Start = 0;
  state.fON = 1;  // landed, one second counted: the crash lets the tick go on
  state.iCntLanded = 1;
  state.siRadioAltPrev = 3;
  state.iIASPrev = 62;
  state.iVSPrev = -240;
  std::strcpy(snap.chAcftTitle.data(), "Ventora Jet");
  snap.iZFW = 21001;
  snap.iHourZ = 0;
  snap.iMinZ = 1;
  snap.sClkZ = "0001Z";
  snap.iDayOfYear = 6;
  snap.fSimRatio = 4.0F;
  snap.iSlew = 1;
  snap.iStallWarn = 1;
  snap.iOvspdWarn = 1;
  snap.iIAS = 300;
  snap.iAltimeter = 9999;
  snap.iPause = 1;
  snap.iCrashed = 1;
  snap.iCrashDetect = 0;
  snap.iFuel = 2006;
  snap.iFuelUnlim = 1;
  snap.iOnGround = 1;
  snap.iEng3Comb = 0;
  snap.iEng4Comb = 0;
  const std::vector<std::string> first = {
      "Plane change to Ventora Jet",
      "ZFW changed to 21001kgs (1001kgs)",
      "Time changed to 0001Z",
      "Date changed to 6 Jan. 2024 0001Z",
      "Sim ratio change from 1 to 4",
      "Slew ON",
      "Stall alert ON IAS 300 kts",
      "Overspeed alert ON IAS 300 kts",
      "Pause ON",
      "Crash detected. Radio altimeter 3 ft, IAS 62 kts, vario -240 ft/min.",
      "Crash detection OFF",
      "Refuel of 6 kgs detected",
      "Illimied fuel ON",
      "STARTING ENGINE 1",
      "STARTING ENGINE 2",
      "STOPPING ENGINE 3",
      "STOPPING ENGINE 4",
      "IAS above 250 kts below FL100",
  };
  EXPECT_EQ(Tick(), first);
  EXPECT_EQ(state.iCntLanded.load(), 60);
  EXPECT_EQ(state.i250Max, 300);
  EXPECT_EQ(state.iTime250ktsCheck, static_cast<int32_t>(kTick));

  snap.iSlew = 0;
  snap.iStallWarn = 0;
  snap.iOvspdWarn = 0;
  snap.iIAS = 250;
  snap.iPause = 0;
  snap.iCrashDetect = 1;
  snap.iFuelUnlim = 0;
  snap.iEng1Comb = 0;
  snap.iEng2Comb = 0;
  snap.iEng3Comb = 1;
  snap.iEng4Comb = 1;
  const std::vector<std::string> second = {
      "Slew OFF",
      "Stall alert OFF IAS 250 kts",
      "Overspeed alert OFF IAS 250 kts",
      "Pause OFF",
      "Crash detection ON",
      "Illimited fuel OFF",
      "STOPPING ENGINE 1",
      "STOPPING ENGINE 2",
      "STARTING ENGINE 3",
      "STARTING ENGINE 4",
      "IAS lower or equal 250 kts below FL100 or altitude above FL100",
  };
  EXPECT_EQ(Tick(), second);
  EXPECT_EQ(state.iCntStall, 0);
  EXPECT_EQ(state.iCntOvspd, 0);
  EXPECT_EQ(state.iCntIAS, 0);
  EXPECT_EQ(state.iCnt250, 0);  // opened and closed within the same second
  EXPECT_EQ(state.fCrash, 1);   // never returns to 0
  EXPECT_TRUE(Tick().empty());
}

struct ThresholdCase {
  const char* name;
  void (*change)(SimSnapshot&);
  std::vector<std::string> texts;
};

TEST_F(EventStepTest, Thresholds) {
  const ThresholdCase cases[] = {
      {"clock +2 min", [](SimSnapshot& s) { s.iMinZ = 7, s.sClkZ = "0907Z"; }, {}},
      {"clock +3 min",
       [](SimSnapshot& s) { s.iMinZ = 8, s.sClkZ = "0908Z"; },
       {"Time changed to 0908Z"}},
      {"clock -2 min", [](SimSnapshot& s) { s.iMinZ = 3, s.sClkZ = "0903Z"; }, {}},
      {"clock -3 min",
       [](SimSnapshot& s) { s.iMinZ = 2, s.sClkZ = "0902Z"; },
       {"Time changed to 0902Z"}},
      {"fuel +5 kg", [](SimSnapshot& s) { s.iFuel = 2005; }, {}},
      {"fuel +6 kg", [](SimSnapshot& s) { s.iFuel = 2006; }, {"Refuel of 6 kgs detected"}},
      {"fuel -40 kg", [](SimSnapshot& s) { s.iFuel = 1960; }, {}},
      {"fuel -41 kg", [](SimSnapshot& s) { s.iFuel = 1959; }, {"Refuel of -41 kgs detected"}},
      {"ZFW +5 %", [](SimSnapshot& s) { s.iZFW = 21000; }, {}},
      {"ZFW above +5 %",
       [](SimSnapshot& s) { s.iZFW = 21001; },
       {"ZFW changed to 21001kgs (1001kgs)"}},
      {"ZFW -5 %", [](SimSnapshot& s) { s.iZFW = 19000; }, {}},
      {"ZFW below -5 %",
       [](SimSnapshot& s) { s.iZFW = 18999; },
       {"ZFW changed to 18999kgs (-1001kgs)"}},
      {"year change",
       [](SimSnapshot& s) { s.iYear = 2025; },
       {"Date changed to 5 Jan. 2025 0905Z"}},
      {"251 kt confirmed", [](SimSnapshot& s) { s.iIAS = 251; }, {}},
      {"252 kt at 10000 ft", [](SimSnapshot& s) { s.iIAS = 252, s.iAltimeter = 10000; }, {}},
      {"252 kt at 9999 ft",
       [](SimSnapshot& s) { s.iIAS = 252, s.iAltimeter = 9999; },
       {"IAS above 250 kts below FL100"}},
  };
  for (const ThresholdCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecorderState fresh;
    fresh.record = JSON::NewFlightRecord();
    fresh.lastAircraftTitle = state.lastAircraftTitle;
    fresh.iFuelCheck = state.iFuelCheck;
    fresh.iZFWCompare = state.iZFWCompare;
    fresh.iTimeCompare = state.iTimeCompare;
    fresh.iDayCompare = state.iDayCompare;
    fresh.iYearCompare = state.iYearCompare;
    fresh.iConnSel = 1;
    fresh.iCntIAS = 3;
    SimSnapshot s = BaseSnapshot();
    c.change(s);
    ASSERT_EQ(RunEventStep(fresh, s, kTick), EventStepResult::kContinue);
    std::vector<std::string> texts;
    for (int32_t i = 0; i < fresh.iCntEvent; ++i) texts.push_back((*fresh.record.event)[i]->event);
    EXPECT_EQ(texts, c.texts);
    // The time and fuel references follow every tick; ZFW only when it fires.
    EXPECT_EQ(fresh.iTimeCompare, s.iHourZ * 60 + s.iMinZ);
    EXPECT_EQ(fresh.iFuelCheck, s.iFuel);
    EXPECT_EQ(fresh.iZFWCompare,
              c.texts.empty() || c.texts[0].rfind("ZFW", 0) != 0 ? 20000 : s.iZFW);
  }
}

// Small drifts that each stay under a threshold add up to nothing: the fuel
// and clock references move every tick.
TEST_F(EventStepTest, FuelAndClockReferencesFollowEveryTick) {
  for (int step = 1; step <= 20; ++step) {
    snap.iFuel -= 39;
    snap.iMinZ = 5 + 2 * step;
    EXPECT_TRUE(Tick().empty()) << step;
  }
}

// A 5 % change compared with the reference, which moves only on an event: a
// slow creep is told once it is 5 % away in total.
TEST_F(EventStepTest, ZfwReferenceMovesOnlyWhenItFires) {
  snap.iZFW = 20600;
  EXPECT_TRUE(Tick().empty());
  snap.iZFW = 21001;
  EXPECT_EQ(Tick(), std::vector<std::string>{"ZFW changed to 21001kgs (1001kgs)"});
  EXPECT_EQ(state.iZFWCompare, 21001);
}

TEST_F(EventStepTest, MidnightGivesTimeAndDateEvents) {
  state.iTimeCompare = 23 * 60 + 59;
  snap.iHourZ = 0;
  snap.iMinZ = 0;
  snap.sClkZ = "0000Z";
  snap.iDayOfYear = 6;
  EXPECT_EQ(Tick(), (std::vector<std::string>{"Time changed to 0000Z",
                                              "Date changed to 6 Jan. 2024 0000Z"}));
}

TEST_F(EventStepTest, XPlaneNeverTellsCrashDetectionOrUnlimitedFuel) {
  state.iConnSel = 2;
  snap.iCrashDetect = 0;
  snap.iFuelUnlim = 1;
  EXPECT_TRUE(Tick().empty());
  EXPECT_EQ(state.fCrashD, 0);
  EXPECT_EQ(state.fFuelI, 0);
}

TEST_F(EventStepTest, CrashRule) {
  struct Case {
    const char* name;
    int32_t fON;
    int32_t iCntLanded;
    EventStepResult result;
    int32_t landedAfter;
  };
  const Case cases[] = {
      {"in the air", 0, 0, EventStepResult::kCrashEnd, 0},
      {"touched down, no landed second yet", 1, 0, EventStepResult::kCrashEnd, 0},
      {"one landed second", 1, 1, EventStepResult::kContinue, 60},
      {"after a go-around, landed count cleared", 0, 0, EventStepResult::kCrashEnd, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecorderState s;
    s.record = JSON::NewFlightRecord();
    s.lastAircraftTitle = state.lastAircraftTitle;
    s.iFuelCheck = state.iFuelCheck;
    s.iZFWCompare = state.iZFWCompare;
    s.iTimeCompare = state.iTimeCompare;
    s.iDayCompare = state.iDayCompare;
    s.iYearCompare = state.iYearCompare;
    s.iConnSel = 1;
    s.fON = c.fON;
    s.iCntLanded = c.iCntLanded;
    SimSnapshot crash = BaseSnapshot();
    crash.iCrashed = 1;
    crash.iPause = 1;        // row 12, before the crash: recorded
    crash.iCrashDetect = 0;  // row 15, after the crash: only when the tick goes on
    EXPECT_EQ(RunEventStep(s, crash, kTick), c.result);
    EXPECT_EQ(s.iCntLanded.load(), c.landedAfter);
    EXPECT_EQ(s.fCrash, 1);
    EXPECT_EQ(s.iCntEvent, c.result == EventStepResult::kCrashEnd ? 2 : 3);
    EXPECT_EQ((*s.record.event)[1]->event,
              "Crash detected. Radio altimeter 0 ft, IAS 0 kts, vario 0 ft/min.");
  }
}

// What real modules send beside their documents, tick by tick: a rate of 0
// while paused, an empty title while the aircraft reloads, UTF-8 titles.
// Neither the pause's 0 nor the reload's empty title is a change; titles are
// compared as text, whatever the bytes' encoding.
TEST_F(EventStepTest, WhatRealModulesSend) {
  struct Step {
    std::string title;  // raw bytes at 0x3D00
    float rate;
    int32_t paused;
    std::vector<std::string> texts;
  };
  struct Case {
    const char* name;
    std::string titleBefore;  // lastAircraftTitle and the start block's Acft
    std::vector<Step> steps;
    std::string titleAfter;
    std::string acftAfter;
    float rateAfter;
  };
  const std::string twin = "Ventora Twin";
  const std::string utf8Title = "Ventora Twin \xE2\x80\x93 H\xC3\xA9l\xC3\xA8ne";
  const Case cases[] = {
      {"rate 0 while paused",
       twin,
       {{twin, 0.0F, 1, {"Pause ON"}}, {twin, 0.0F, 1, {}}, {twin, 1.0F, 0, {"Pause OFF"}}},
       twin,
       twin,
       1.0F},
      {"rate 0 while paused at 4x: the 4 holds",
       twin,
       {{twin, 4.0F, 0, {"Sim ratio change from 1 to 4"}},
        {twin, 0.0F, 1, {"Pause ON"}},
        {twin, 4.0F, 0, {"Pause OFF"}},
        {twin, 1.0F, 0, {"Sim ratio change from 4 to 1"}}},
       twin,
       twin,
       1.0F},
      {"rate changed during the pause",
       twin,
       {{twin, 0.0F, 1, {"Pause ON"}},
        {twin, 2.0F, 0, {"Sim ratio change from 1 to 2", "Pause OFF"}}},
       twin,
       twin,
       2.0F},
      {"rate 0 without a pause flag is no rate either",
       twin,
       {{twin, 0.0F, 0, {}}, {twin, 1.0F, 0, {}}},
       twin,
       twin,
       1.0F},
      {"reload of the same aircraft",
       twin,
       {{"", 1.0F, 0, {}}, {twin, 1.0F, 0, {}}},
       twin,
       twin,
       1.0F},
      {"reload into another aircraft",
       twin,
       {{"", 1.0F, 0, {}},
        {"", 1.0F, 0, {}},
        {"Ventora Jet", 1.0F, 0, {"Plane change to Ventora Jet"}}},
       "Ventora Jet",
       twin,
       1.0F},
      {"recording started during a reload: the first title fills the start block",
       "",
       {{"", 1.0F, 0, {}},
        {twin, 1.0F, 0, {}},
        {"", 1.0F, 0, {}},
        {"Ventora Jet", 1.0F, 0, {"Plane change to Ventora Jet"}}},
       "Ventora Jet",
       twin,
       1.0F},
      {"UTF-8 title unchanged", utf8Title, {{utf8Title, 1.0F, 0, {}}}, utf8Title, utf8Title, 1.0F},
      {"change to a UTF-8 title",
       twin,
       {{utf8Title, 1.0F, 0, {"Plane change to " + utf8Title}}},
       utf8Title,
       twin,
       1.0F},
      // The same title once in the ANSI code page: compared after decoding.
      {"Windows-1252 bytes of the same title",
       "Caf\xC3\xA9 Express",
       {{"Caf\xE9 Express", 1.0F, 0, {}}},
       "Caf\xC3\xA9 Express",
       "Caf\xC3\xA9 Express",
       1.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecorderState s;
    s.record = JSON::NewFlightRecord();
    s.lastAircraftTitle = c.titleBefore;
    s.record.start_rec->Acft = c.titleBefore;
    SimSnapshot tick = BaseSnapshot();
    s.iFuelCheck = tick.iFuel;
    s.iZFWCompare = tick.iZFW;
    s.iTimeCompare = tick.iHourZ * 60 + tick.iMinZ;
    s.iDayCompare = tick.iDayOfYear;
    s.iYearCompare = tick.iYear;
    s.iConnSel = 1;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = c.steps[i];
      tick.chAcftTitle.fill('\0');
      std::copy(step.title.begin(), step.title.end(), tick.chAcftTitle.begin());
      tick.fSimRatio = step.rate;
      tick.iPause = step.paused;
      const int32_t before = s.iCntEvent;
      ASSERT_EQ(RunEventStep(s, tick, kTick), EventStepResult::kContinue);
      std::vector<std::string> texts;
      for (int32_t e = before; e < s.iCntEvent; ++e)
        texts.push_back((*s.record.event)[static_cast<std::size_t>(e)]->event);
      EXPECT_EQ(texts, step.texts);
    }
    EXPECT_EQ(s.lastAircraftTitle, c.titleAfter);
    EXPECT_EQ(s.record.start_rec->Acft, c.acftAfter);
    EXPECT_EQ(s.fSimRatioCheck, c.rateAfter);
  }
}

TEST(SimRateText, SignificantDigitsAndSeparator) {
  struct Case {
    float rate;
    const char* separator;
    const char* text;
  };
  const Case cases[] = {
      {1.0F, ".", "1"},
      {2.0F, ".", "2"},
      {0.5F, ".", "0.5"},
      {0.25F, ".", "0.25"},
      {1.0F / 3.0F, ".", "0.3333333"},
      {0.00390625F, ".", "0.00390625"},
      {65535.0F / 256.0F, ".", "255.9961"},
      {128.0F, ".", "128"},
      {0.0F, ".", "0"},
      {0.5F, ",", "0,5"},
      {16.0F, ",", "16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SimRateText(c.rate, c.separator), c.text);
  }
}

// --- Over counted seconds, through the loop. The loop starts recording on
// the first tick (lift-off state) and every recording tick runs the
// event step; the once-per-second step runs on the first tick of each
// second, after the event step.

std::vector<FlightHarness::Event> EventsWith(const FlightHarness& h, const std::string& part) {
  std::vector<FlightHarness::Event> found;
  for (const auto& e : h.Events()) {
    if (e.text.find(part) != std::string::npos) found.push_back(e);
  }
  return found;
}

TEST(EventsInFlight, FirstRateEventStartsFromOne) {
  FlightHarness h;
  h.Initial().LiftOff(50.0);
  h.Initial().simRate = 0.5;
  h.At(3.0, [](SimValues& s) { s.simRate = 2.0; });
  h.CancelAt(5.0);
  h.Run();
  const auto rates = EventsWith(h, "Sim ratio");
  ASSERT_EQ(rates.size(), 2U);
  EXPECT_EQ(rates[0].text, "Sim ratio change from 1 to 0.5");
  EXPECT_EQ(rates[0].secondsSinceStart, 0);  // the first tick after the start tick
  EXPECT_EQ(rates[1].text, "Sim ratio change from 0.5 to 2");
}

// The window hands the loop the user's decimal separator (Windows: the
// regional setting); the rate texts use it instead of the C locale's.
TEST(EventsInFlight, RateTextsUseTheSeparatorTheWindowGave) {
  FlightHarness h;
  h.Window().SetDecimalSeparator(",");
  h.Initial().LiftOff(50.0);
  h.Initial().simRate = 0.5;
  h.CancelAt(3.0);
  h.Run();
  const auto rates = EventsWith(h, "Sim ratio");
  ASSERT_EQ(rates.size(), 1U);
  EXPECT_EQ(rates[0].text, "Sim ratio change from 1 to 0,5");
}

// Through the loop: recording that starts while the aircraft reloads (the
// title empty at lift-off) takes the first title for the start block, with
// no plane-change event, and a module that serves the rate as 0 while
// paused gets the pause rows only.
TEST(EventsInFlight, StartDuringAReloadAndAPauseAtRateZero) {
  FlightHarness h;
  h.Initial().LiftOff(50.0);
  h.Initial().engines = {true, true, true, true};
  h.Initial().title = "";
  h.Initial().rateZeroWhilePaused = true;
  h.At(1.0, [](SimValues& s) { s.title = "Ventora Test Twin"; });
  h.At(2.0, [](SimValues& s) { s.paused = true; });
  h.At(3.0, [](SimValues& s) { s.paused = false; });
  h.CancelAt(5.0);
  h.Run();
  EXPECT_EQ(h.EventTexts(), (std::vector<std::string>{"Pause ON", "Pause OFF"}));
  ASSERT_TRUE(h.State().record.start_rec.has_value());
  EXPECT_EQ(h.State().record.start_rec->Acft, "Ventora Test Twin");
  EXPECT_EQ(h.State().lastAircraftTitle, "Ventora Test Twin");
}

// Engines begin in the running state: an airborne twin gets a stop event
// for engines 3 and 4 once three seconds have been counted.
TEST(EventsInFlight, TwinGetsStopEventsForEnginesThreeAndFourAfterThreeSeconds) {
  FlightHarness h;
  h.Initial().LiftOff(50.0);
  h.Initial().engines = {true, true, false, false};
  h.CancelAt(10.0);
  h.Run();
  // Counted at the first ticks of seconds 0, 1 and 2; told at the next tick.
  const std::vector<std::string> expected = {"STOPPING ENGINE 3", "STOPPING ENGINE 4"};
  EXPECT_EQ(h.EventTexts(), expected);
  for (const auto& e : h.Events()) EXPECT_EQ(e.secondsSinceStart, 2) << e.text;
  EXPECT_EQ(h.State().fEng3Start, 0);
  EXPECT_EQ(h.State().fEng1Start, 1);
}

TEST(EventsInFlight, EngineChangeOnTheGroundIsToldAtOnceInTheAirAfterThreeSeconds) {
  FlightHarness h;
  h.Initial().LiftOff(50.0);
  h.At(3.0, [](SimValues& s) { s.onGround = true; });
  h.At(5.0, [](SimValues& s) { s.engines[1] = false; });
  h.At(7.0, [](SimValues& s) { s.engines[1] = true; });
  h.At(9.0, [](SimValues& s) {
    s.onGround = false;
    s.engines[0] = false;
  });
  h.CancelAt(20.0);
  h.Run();
  const auto events = h.Events();
  ASSERT_EQ(events.size(), 3U);
  EXPECT_EQ(events[0].text, "STOPPING ENGINE 2");
  EXPECT_EQ(events[0].secondsSinceStart, 5);
  EXPECT_EQ(events[1].text, "STARTING ENGINE 2");
  EXPECT_EQ(events[1].secondsSinceStart, 7);
  EXPECT_EQ(events[2].text, "STOPPING ENGINE 1");
  EXPECT_EQ(events[2].secondsSinceStart, 11);  // counted at 9, 10, 11
}

// Counts add up over separate sightings: two counted seconds, a gap, one
// more, and the alert is told at the next tick.
TEST(EventsInFlight, StallCountsSecondsSeenNotConsecutiveSeconds) {
  FlightHarness h;
  h.Initial().LiftOff(50.0);
  // Ticks are 180 ms apart, so the first tick of each second falls in its
  // first 180 ms: on for the first ticks of seconds 2 and 3, off during 4,
  // on again for the first tick of 5 and the one after it.
  h.At(2.0, [](SimValues& s) { s.stallWarning = true; });
  h.At(3.95, [](SimValues& s) { s.stallWarning = false; });
  h.At(5.0, [](SimValues& s) { s.stallWarning = true; });
  h.At(5.37, [](SimValues& s) { s.stallWarning = false; });
  h.CancelAt(8.0);
  h.Run();
  const auto events = h.Events();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].text, "Stall alert ON IAS 140 kts");
  EXPECT_EQ(events[0].secondsSinceStart, 5);
  EXPECT_EQ(events[1].text, "Stall alert OFF IAS 140 kts");
  EXPECT_EQ(events[1].secondsSinceStart, 5);
  EXPECT_EQ(h.State().iCntStall, 0);
}

// Also after 19 Jan. 2038, when the 32-bit copies of the host seconds have
// their top bit set: the interval and the once-per-second gate still count.
TEST(EventsInFlight, FastBelowFL100IntervalAddsItsSeconds) {
  struct Case {
    const char* name;
    int64_t startMs;
  };
  const Case cases[] = {
      {"2024", FlightHarness::kStartMs}, {"2040", 2208988800LL * 1000},  // 1 Jan. 2040 00:00:00 UTC
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlightHarness h(testsupport::SimulatorKind::kEmulator, c.startMs);
    h.Initial().LiftOff(50.0);
    h.At(3.0, [](SimValues& s) {
      s.radioAltFt = 4000.0;
      s.altimeterFt = 5000.0;
      s.iasKt = 255.0;
    });
    h.At(20.0, [](SimValues& s) { s.iasKt = 280.0; });
    h.At(30.0, [](SimValues& s) { s.iasKt = 265.0; });
    // Climbing through 10000 ft indicated at 14000 ft above sea level: the
    // altimeter, not the altitude above sea level, decides.
    h.At(35.0, [](SimValues& s) { s.altMslFt = 11000.0; });
    h.At(40.0, [](SimValues& s) { s.altimeterFt = 10000.0; });
    h.CancelAt(45.0);
    h.Run();
    const auto events = h.Events();
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].text, "IAS above 250 kts below FL100");
    EXPECT_EQ(events[0].secondsSinceStart, 5);  // counted at 3, 4 and 5, told at the next tick
    EXPECT_EQ(events[1].text, "IAS lower or equal 250 kts below FL100 or altitude above FL100");
    EXPECT_EQ(events[1].secondsSinceStart, 40);
    EXPECT_EQ(h.State().iCnt250, 35);
    EXPECT_EQ(h.State().i250Max, 280);
    EXPECT_EQ(h.State().iCntIAS, 0);
  }
}

TEST(EventsInFlight, At251KnotsNoIntervalOpensOrCloses) {
  FlightHarness h;
  h.Initial().LiftOff(50.0);
  h.At(2.0, [](SimValues& s) { s.iasKt = 251.0; });
  h.At(20.0, [](SimValues& s) { s.iasKt = 260.0; });  // opens at 22
  h.At(30.0, [](SimValues& s) { s.iasKt = 251.0; });  // does not close
  h.CancelAt(40.0);
  h.Run();
  const auto events = h.Events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].text, "IAS above 250 kts below FL100");
  EXPECT_EQ(events[0].secondsSinceStart, 22);
  EXPECT_EQ(h.State().f250kts, 1);
  EXPECT_EQ(h.State().iCnt250, 0);  // only closed intervals count
  EXPECT_EQ(h.State().i250Max, 260);
}

}  // namespace
}  // namespace fr::recorder
