// Every bundled scenario flown through the real recording loop: the FSUIPC
// client over the in-process emulator, the scenario player applying the
// values before every exchange, virtual time moved by the loop's sleeps and
// the link's pauses, the real report writer into a temporary folder.
#include "virtual_time/scenario_flight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "recorder/loop.h"
#include "report/report_file.h"
#include "simemu/scenario.h"
#include "virtual_time/flight_harness.h"

namespace fr {
namespace {

// The shared driver, loading a bundled scenario by name.
class Flight : public testsupport::ScenarioFlight {
 public:
  explicit Flight(const std::string& name) : ScenarioFlight(Load(name), name) {}

 private:
  static simemu::Scenario Load(const std::string& name) {
    simemu::ScenarioResult loaded =
        simemu::LoadScenarioFile(std::string(FR_SCENARIO_DIR) + "/" + name + ".scn");
    EXPECT_TRUE(loaded.ok()) << loaded.message;
    return std::move(loaded.scenario);
  }
};

struct ExpectedEvent {
  const char* text;
  double from;  // seconds since the start of the scenario
  double to;
};

struct FlightCase {
  const char* name;
  const char* title;
  const char* clock;  // start block's Clk_simu_Z
  double liftOff;     // the scenario's first airborne second
  bool crashes;
  double touchDown;  // the last touch-down, second of the scenario
  bool cruisesHigh;  // above 15000 ft for a while
  std::vector<ExpectedEvent> events;
};

std::vector<FlightCase> Cases() {
  // The recorder takes every engine as running when recording starts: an
  // engine that is off at lift-off is told as stopping after three counted
  // seconds in the air; on the ground a change is told at once.
  return {
      {"circuit",
       "Ventora Test Twin",
       "14 May 2024 1430Z",
       8,
       false,
       70,
       false,
       {{"STOPPING ENGINE 3", 10, 13},
        {"STOPPING ENGINE 4", 10, 13},
        {"STOPPING ENGINE 1", 100, 100.5},
        {"STOPPING ENGINE 2", 100, 100.5}}},
      // The report's touch-down is the first contact (69.4 s): a bounce of
      // 1.3 s is no go-around.
      {"bounce",
       "Ventora Test Twin",
       "14 May 2024 1430Z",
       8,
       false,
       69,
       false,
       {{"STOPPING ENGINE 3", 10, 13},
        {"STOPPING ENGINE 4", 10, 13},
        {"STOPPING ENGINE 1", 100, 100.5},
        {"STOPPING ENGINE 2", 100, 100.5}}},
      {"bounce_go_around",
       "Ventora Test Jet",
       "26 Oct. 2024 1110Z",
       8,
       false,
       150,
       false,
       {{"STOPPING ENGINE 3", 10, 13}, {"STOPPING ENGINE 4", 10, 13}}},
      {"cruise_fl150",
       "Ventora Test Jet",
       "29 Feb. 2024 0600Z",
       8,
       false,
       3700,
       true,
       {{"STOPPING ENGINE 3", 10, 13},
        {"STOPPING ENGINE 4", 10, 13},
        // Above 251 kt from 3205.1 s; three counted seconds confirm it.
        {"IAS above 250 kts below FL100", 3207, 3210},
        // Below 251 kt (read as 250) from 3421.75 s.
        {"IAS lower or equal 250 kts below FL100 or altitude above FL100", 3421, 3423}}},
      {"lost_link",
       "Ventora Test Twin",
       "20 Jan. 2024 0800Z",
       8,
       false,
       60,
       false,
       {{"STOPPING ENGINE 3", 10, 13},
        {"STOPPING ENGINE 4", 10, 13},
        // The client's own retries take about a second before it gives up.
        {"Connection to SIM lost.", 30, 31.5},
        {"Connection to SIM recovered.", 38, 39.5}}},
      // The circuit from a module that serves the rate as 0 while paused and
      // an empty title while the aircraft reloads (at lift-off and in the
      // air), with a UTF-8 title: only the pause is told.
      {"module_habits",
       "Ventora Test Twin \xE2\x80\x93 H\xC3\xA9l\xC3\xA8ne",
       "14 May 2024 1430Z",
       8,
       false,
       70,
       false,
       {{"STOPPING ENGINE 3", 10, 13},
        {"STOPPING ENGINE 4", 10, 13},
        {"Pause ON", 20, 20.5},
        {"Pause OFF", 25, 25.5},
        {"STOPPING ENGINE 1", 100, 100.5},
        {"STOPPING ENGINE 2", 100, 100.5}}},
      {"crash",
       "Ventora Test Twin",
       "18 Jul. 2024 1745Z",
       8,
       true,
       0,
       false,
       {{"STOPPING ENGINE 2", 10, 13},
        {"STOPPING ENGINE 3", 10, 13},
        {"STOPPING ENGINE 4", 10, 13},
        {"Crash detected. Radio altimeter 800 ft, IAS 150 kts, vario -1500 ft/min.", 40, 40.5}}},
  };
}

class ScenarioFlight : public ::testing::TestWithParam<FlightCase> {};

TEST_P(ScenarioFlight, RecordMatchesWhatTheScenarioFlew) {
  const FlightCase& c = GetParam();
  Flight flight(c.name);
  const recorder::LoopEnd end = flight.Fly();

  // Recording starts on the first tick in the air, below 100 ft.
  double startedAt = -1;
  for (const auto& code : flight.codes) {
    if (code.code == 10) {
      startedAt = code.seconds;
      break;
    }
  }
  EXPECT_GE(startedAt, c.liftOff);
  EXPECT_LT(startedAt, c.liftOff + 0.5);

  const JSON::Json_record& record = flight.State().record;
  ASSERT_TRUE(record.start_rec.has_value());
  EXPECT_EQ(record.start_rec->Acft, c.title);
  EXPECT_EQ(record.start_rec->Clk_simu_Z, c.clock);
  EXPECT_EQ(record.start_rec->Duzorav, "V1.3");

  ASSERT_TRUE(record.event.has_value());
  std::vector<std::string> texts;
  for (const auto& e : *record.event) {
    if (e) texts.push_back(e->event);
  }
  std::vector<std::string> expectedTexts;
  for (const auto& e : c.events) expectedTexts.push_back(e.text);
  EXPECT_EQ(texts, expectedTexts);
  for (std::size_t i = 0; i < c.events.size() && i < record.event->size(); ++i) {
    SCOPED_TRACE(c.events[i].text);
    const double at = flight.SecondsOf((*record.event)[i]->TS);
    EXPECT_GE(at, std::floor(c.events[i].from));
    EXPECT_LE(at, c.events[i].to);
  }

  if (c.crashes) {
    // A crash in the air abandons the flight: status 99, no file.
    EXPECT_EQ(end, recorder::LoopEnd::kCrashed);
    ASSERT_FALSE(flight.codes.empty());
    EXPECT_EQ(flight.codes.back().code, 99);
    EXPECT_TRUE(flight.FilesInFolder().empty());
    EXPECT_EQ(flight.exitRequests, 0);
  } else {
    // The recorder's own end: report written after 60 landed seconds, then
    // the closing countdown and the exit request.
    EXPECT_EQ(end, recorder::LoopEnd::kCancelled);
    EXPECT_FALSE(flight.ranIntoGuard);
    EXPECT_EQ(flight.exitRequests, 1);
    ASSERT_EQ(flight.reports.size(), 1U);
    // The report and the landing file beside it, nothing else.
    EXPECT_EQ(flight.FilesInFolder(), flight.WrittenFiles());
    EXPECT_EQ(flight.landingFiles.size(), 1U);
    std::ifstream in(flight.reports[0], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const report::DecodeResult decoded = report::DecodeReport(bytes);
    ASSERT_EQ(decoded.code, report::DecodeError::None) << decoded.message;
    const auto json = nlohmann::json::parse(decoded.json);
    EXPECT_EQ(json["start_rec"]["Acft"], c.title);
    EXPECT_EQ(json["event"].size(), c.events.size());
    ASSERT_TRUE(json["take_off"].is_object());
    ASSERT_TRUE(json["touch_down"].is_object());
    ASSERT_TRUE(json["lift_off"].is_object());
    EXPECT_LT(json["lift_off"]["RadioAlt"].get<int>(), 100);
    // The last touch-down is the scenario's final one.
    EXPECT_GE(flight.SecondsOf(json["touch_down"]["TS"].get<int64_t>()), c.touchDown);
    EXPECT_LT(flight.SecondsOf(json["touch_down"]["TS"].get<int64_t>()), c.touchDown + 1);
    // Track: the first sample at the tick after the start, then every 2 s
    // (120 s above 15000 ft).
    const auto& tracks = json["tracks"];
    ASSERT_TRUE(tracks.is_array());
    ASSERT_GE(tracks.size(), 2U);
    EXPECT_LE(flight.SecondsOf(tracks[0]["TS"].get<int64_t>()), c.liftOff + 1);
    int twoSecondSteps = 0;
    int longSteps = 0;
    for (std::size_t i = 1; i < tracks.size(); ++i) {
      const int64_t step = tracks[i]["TS"].get<int64_t>() - tracks[i - 1]["TS"].get<int64_t>();
      if (step == 2) ++twoSecondSteps;
      if (step == 120) ++longSteps;
      // The period is decided on the tick: a step that starts or ends
      // above 15000 ft may take up to 120 s; the last sample comes with the
      // second that completes the landed count; a lost link stops samples.
      const bool high = tracks[i - 1]["AltMSL"].get<int>() > 15000 ||
                        tracks[i]["AltMSL"].get<int>() > 15000 || step == 120;
      const bool last = i + 1 == tracks.size();
      const bool acrossLoss = std::string(c.name) == "lost_link" &&
                              flight.SecondsOf(tracks[i - 1]["TS"].get<int64_t>()) < 31 &&
                              flight.SecondsOf(tracks[i]["TS"].get<int64_t>()) >= 38;
      if (!high && !acrossLoss) {
        EXPECT_TRUE(step == 2 || (last && step == 1)) << "sample " << i << " step " << step;
      }
    }
    EXPECT_EQ(longSteps > 0, c.cruisesHigh);
    EXPECT_GT(twoSecondSteps, 10);
  }
}

INSTANTIATE_TEST_SUITE_P(Bundled, ScenarioFlight, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScenarioFlightDetails, LostLinkReportsLossReconnectAndRecovery) {
  Flight flight("lost_link");
  (void)flight.Fly();
  std::vector<int32_t> afterLoss;
  bool lost = false;
  for (const auto& code : flight.codes) {
    if (code.code == 98 && !lost) {
      lost = true;
      EXPECT_GE(code.seconds, 30);
      EXPECT_LT(code.seconds, 31.5);
    }
    if (lost && code.code != 98 && afterLoss.size() < 2) afterLoss.push_back(code.code);
  }
  ASSERT_TRUE(lost);
  // Reconnected (0 with the family), then recovered (11).
  EXPECT_EQ(afterLoss, (std::vector<int32_t>{0, 11}));
}

TEST(ScenarioFlightDetails, CruiseExcursionTimeAndTopSpeed) {
  Flight flight("cruise_fl150");
  (void)flight.Fly();
  // 280 kt at the top; the interval runs from its confirmation to the first
  // tick at or below 250 kt.
  EXPECT_EQ(flight.State().i250Max, 280);
  EXPECT_GE(flight.State().iCnt250, 3421 - 3210);
  EXPECT_LE(flight.State().iCnt250, 3423 - 3207);
}

// module_habits.scn against the same flight from a module as documented (the
// rate served while paused, no reloads) with the circuit's ASCII title: the
// reports are the same but for the start block's aircraft, which reads as
// the pilot sees it in the simulator.
TEST(ScenarioFlightDetails, ModuleHabitsChangeNothingButTheTitle) {
  const auto reportOf = [](simemu::Scenario scenario, const std::string& tag) {
    testsupport::ScenarioFlight flight(std::move(scenario), tag);
    (void)flight.Fly();
    EXPECT_EQ(flight.reports.size(), 1U);
    if (flight.reports.empty()) return nlohmann::json();
    std::ifstream in(flight.reports[0], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const report::DecodeResult decoded = report::DecodeReport(bytes);
    EXPECT_EQ(decoded.code, report::DecodeError::None) << decoded.message;
    return nlohmann::json::parse(decoded.json);
  };
  simemu::ScenarioResult loaded =
      simemu::LoadScenarioFile(std::string(FR_SCENARIO_DIR) + "/module_habits.scn");
  ASSERT_TRUE(loaded.ok()) << loaded.message;
  ASSERT_EQ(loaded.scenario.pausedRateZero, true);
  ASSERT_EQ(loaded.scenario.reloads.size(), 2U);
  simemu::Scenario plain = loaded.scenario;
  plain.pausedRateZero.reset();
  plain.reloads.clear();
  for (auto& title : plain.titles) title.second = "Ventora Test Twin";

  nlohmann::json habits = reportOf(std::move(loaded.scenario), "module_habits_report");
  const nlohmann::json documented = reportOf(std::move(plain), "documented_module_report");
  ASSERT_TRUE(habits.is_object());
  ASSERT_TRUE(documented.is_object());
  EXPECT_EQ(habits["start_rec"]["Acft"], "Ventora Test Twin \xE2\x80\x93 H\xC3\xA9l\xC3\xA8ne");
  EXPECT_EQ(documented["start_rec"]["Acft"], "Ventora Test Twin");
  habits["start_rec"]["Acft"] = "Ventora Test Twin";
  EXPECT_EQ(habits, documented);
}

// bounce.scn through the real loop's pace (ticks, the client's pauses): what
// each exchange read at 0x030C. After each contact it holds the rate of the
// last frame in the air until the next spell in the air; with the module
// without landing offsets it reads 0 throughout.
TEST(ScenarioFlightDetails, BounceLatchesWhatEachExchangeReads) {
  struct Case {
    bool landingOffsets;
    int32_t firstContact;   // -192.4 ft/min (the frame at 69.3667 s), m/s x 256 rounded up
    int32_t secondContact;  // -287.5 ft/min (71.6667 s)
  };
  for (const Case& c : {Case{true, -251, -374}, Case{false, 0, 0}}) {
    SCOPED_TRACE(c.landingOffsets);
    simemu::ScenarioResult loaded =
        simemu::LoadScenarioFile(std::string(FR_SCENARIO_DIR) + "/bounce.scn");
    ASSERT_TRUE(loaded.ok()) << loaded.message;
    if (!c.landingOffsets) loaded.scenario.landingOffsets = false;
    testsupport::ScenarioFlight flight(std::move(loaded.scenario), "bounce_latch");
    struct Read {
      bool onGround;
      int32_t touchdown;
    };
    std::vector<Read> reads;
    // The module as the previous exchange read it, before the next one
    // applies the scenario again.
    flight.beforeExchange = [&](bool) {
      reads.push_back(
          {flight.Module().Get<uint16_t>(0x0366) != 0, flight.Module().Get<int32_t>(0x030C)});
    };
    (void)flight.Fly();
    std::vector<int32_t> heldAfterContacts;
    // reads[0] is the blank module before the first connect.
    for (std::size_t i = 2; i < reads.size(); ++i) {
      if (reads[i].onGround && !reads[i - 1].onGround) {
        heldAfterContacts.push_back(reads[i].touchdown);
      } else if (reads[i].onGround && !heldAfterContacts.empty()) {
        EXPECT_EQ(reads[i].touchdown, heldAfterContacts.back()) << "exchange " << i;
      }
    }
    EXPECT_EQ(heldAfterContacts, (std::vector<int32_t>{c.firstContact, c.secondContact}));
  }
}

// The timeline harness writes each due change as a moment of its own, so a
// flare made with Ramp() leaves at 0x030C the rate of its last frame in the
// air, held on the ground, and a bounce latches again.
TEST(FlightHarnessLatch, RampedFlareLatchesItsLastFrameInTheAir) {
  struct Case {
    double cancelAt;
    int32_t touchdown;  // 0x030C once the run is over
    int32_t vs;         // 0x02C8 then
  };
  const Case cases[] = {
      // Flare 6-7.3 s from -700 to -180 ft/min in 39 frames: the last frame
      // in the air, 38/39 of the way, is -193.33 ft/min -> -251.44 raw, up to
      // -252, not the -260 ft/min (-339) of the last exchange in the air;
      // on the ground 0x02C8 reads -100 ft/min (-131).
      {9, -252, -131},
      // A bounce at 10-11 s at 300 ft/min (390.14 raw, up to 391), down at
      // -50 ft/min (-66).
      {20, 391, -66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cancelAt);
    testsupport::FlightHarness h;
    h.At(2, [](testsupport::SimValues& v) { v.LiftOff(50.0); });
    h.At(5, [](testsupport::SimValues& v) {
      v.vsFpm = -700;
      v.radioAltFt = 10;
    });
    h.Ramp(6, 7.3, [](testsupport::SimValues& v, double f) {
      v.vsFpm = -700 + 520 * f;
      v.radioAltFt = 10 * (1 - f);
    });
    h.At(7.3, [](testsupport::SimValues& v) {
      v.onGround = true;
      v.vsFpm = -100;
    });
    h.At(10, [](testsupport::SimValues& v) {
      v.onGround = false;
      v.vsFpm = 300;
    });
    h.At(11, [](testsupport::SimValues& v) {
      v.onGround = true;
      v.vsFpm = -50;
    });
    h.CancelAt(c.cancelAt);
    (void)h.Run();
    int32_t touchdown = 0;
    int32_t vs = 0;
    h.PeekModule(0x030C, &touchdown, sizeof touchdown);
    h.PeekModule(0x02C8, &vs, sizeof vs);
    EXPECT_EQ(touchdown, c.touchdown);
    EXPECT_EQ(vs, c.vs);
  }
}

}  // namespace
}  // namespace fr
