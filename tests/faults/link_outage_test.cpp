// The simulator link dropped at 50 random points of a whole flight, one
// outage per run, under virtual time: every run must write exactly one
// report that differs from the undisturbed run's only by what the frozen
// ticks explain.
//
// The simulator stands still while the link is down (its scenario clock is
// held at the last good exchange) and the outage lasts whole seconds (the
// recovering exchange takes the rest of the last second). So after the
// recovery the loop sees the same snapshots at the same places within their
// host seconds as the undisturbed run, only later. Each outage starts with
// the first exchange of a second in which the undisturbed run took a track
// sample. What may then differ, and nothing else:
// - every time stamp from the outage's second on (events, track samples,
//   50 ft and touch-down samples, the report's file name) is later by the
//   outage's length in whole seconds;
// - the record holds one "Connection to SIM lost." (the host second when
//   the client gave up the exchange) and one "Connection to SIM recovered."
//   (the host second of the recovering tick), between the events before and
//   after the outage;
// - no track sample falls in the outage: the track has the same count and
//   one step of 2 s + the outage;
// - the landed and closing countdowns pause for the outage (the report and
//   the exit come later by the same shift).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "recorder/loop.h"
#include "report/report_file.h"
#include "simemu/scenario.h"
#include "simlink/fsuipc_client.h"
#include "virtual_time/scenario_flight.h"

namespace fr {
namespace {

using testsupport::ScenarioFlight;
using Json = nlohmann::json;

simemu::Scenario Circuit() {
  simemu::ScenarioResult loaded =
      simemu::LoadScenarioFile(std::string(FR_SCENARIO_DIR) + "/circuit.scn");
  EXPECT_TRUE(loaded.ok()) << loaded.message;
  return std::move(loaded.scenario);
}

struct Outage {
  int64_t startSecond;  // host second whose first exchange fails
  int64_t lengthMs;     // how long the module stays away
};

// What the outage did, for the expected record.
struct OutageLog {
  int64_t lastGoodMs = -1;  // host time of the last exchange before the outage
  int64_t downAtMs = -1;    // host time of the exchange that failed
  int64_t shiftMs = 0;      // whole seconds from the last good to the recovering exchange
  bool recovered = false;
};

// Drops the link (open connections closed, new ones refused) at the first
// exchange of outage.startSecond and brings it back outage.lengthMs later.
void Arm(ScenarioFlight& flight, const Outage& outage, OutageLog& log) {
  enum class Phase { kBefore, kDown, kBack, kAfter };
  auto phase = std::make_shared<Phase>(Phase::kBefore);
  flight.beforeExchange = [&flight, outage, &log, phase](bool isOpen) {
    const int64_t now = flight.NowMs();
    switch (*phase) {
      case Phase::kBefore:
        if (isOpen) return;
        if (now < outage.startSecond * 1000) {
          log.lastGoodMs = now;
          return;
        }
        log.downAtMs = now;
        flight.forcedFaults.dropConnection = true;
        flight.forcedFaults.refuseConnections = true;
        *phase = Phase::kDown;
        return;
      case Phase::kDown:
        if (now < log.downAtMs + outage.lengthMs) return;
        flight.forcedFaults.dropConnection = false;
        flight.forcedFaults.refuseConnections = false;
        *phase = Phase::kBack;
        return;
      case Phase::kBack: {
        if (isOpen) return;
        // The recovering exchange: it ends the outage on a whole second.
        const int64_t lag = now - log.lastGoodMs;
        log.shiftMs = (lag + 999) / 1000 * 1000;
        flight.AdvanceMs(log.shiftMs - lag);
        log.recovered = true;
        *phase = Phase::kAfter;
        return;
      }
      case Phase::kAfter:
        return;
    }
  };
  flight.scenarioSeconds = [&flight, &log, phase] {
    const auto since = [](int64_t ms) {
      return static_cast<double>(ms - ScenarioFlight::kStartMs) / 1000.0;
    };
    switch (*phase) {
      case Phase::kBefore:
        return flight.Seconds();
      case Phase::kDown:
      case Phase::kBack:
        return since(log.lastGoodMs);
      case Phase::kAfter:
        break;
    }
    return since(flight.NowMs() - log.shiftMs);
  };
}

Json DecodeOnlyReport(const ScenarioFlight& flight) {
  // The report and its landing file, nothing else.
  EXPECT_EQ(flight.FilesInFolder(), flight.WrittenFiles());
  EXPECT_EQ(flight.reports.size(), 1U);
  if (flight.reports.size() != 1) return {};
  const report::DecodeResult decoded = testsupport::DecodeReportFile(flight.reports[0]);
  EXPECT_EQ(decoded.code, report::DecodeError::None) << decoded.message;
  return Json::parse(decoded.json, nullptr, false);
}

// The undisturbed record as the outage should have changed it.
Json Expected(Json record, int64_t fromSecond, int64_t shiftSeconds, int64_t lostTs,
              int64_t recoveredTs) {
  const auto shift = [&](Json& sample) {
    if (sample.is_object() && sample["TS"].get<int64_t>() >= fromSecond)
      sample["TS"] = sample["TS"].get<int64_t>() + shiftSeconds;
  };
  for (const char* block : {"lift_off", "fifty", "touch_down"}) shift(record[block]);
  for (Json& sample : record["tracks"]) shift(sample);
  Json events = Json::array();
  bool inserted = false;
  for (Json event : record["event"]) {
    if (!inserted && event["TS"].get<int64_t>() >= fromSecond) {
      events.push_back({{"TS", lostTs}, {"event", "Connection to SIM lost."}});
      events.push_back({{"TS", recoveredTs}, {"event", "Connection to SIM recovered."}});
      inserted = true;
    }
    shift(event);
    events.push_back(event);
  }
  if (!inserted) {
    events.push_back({{"TS", lostTs}, {"event", "Connection to SIM lost."}});
    events.push_back({{"TS", recoveredTs}, {"event", "Connection to SIM recovered."}});
  }
  record["event"] = events;
  return record;
}

TEST(LinkOutage, FiftyRandomOutagesChangeOnlyWhatTheFrozenTicksExplain) {
  ScenarioFlight reference(Circuit(), "outage_reference");
  ASSERT_EQ(reference.Fly(), recorder::LoopEnd::kCancelled);
  const Json undisturbed = DecodeOnlyReport(reference);
  ASSERT_TRUE(undisturbed.is_object());
  ASSERT_EQ(reference.writeAttempts.size(), 1U);
  const int64_t referenceTick = reference.writeAttempts[0].tick;

  // Outage starts: the seconds of the undisturbed track samples after the
  // first (which comes with the take-off capture, not at a second's start).
  std::vector<int64_t> sampleSeconds;
  for (std::size_t i = 1; i < undisturbed["tracks"].size(); ++i)
    sampleSeconds.push_back(undisturbed["tracks"][i]["TS"].get<int64_t>());
  ASSERT_GT(sampleSeconds.size(), 40U);

  std::mt19937 random(20240514);
  std::uniform_int_distribution<std::size_t> pick(0, sampleSeconds.size() - 1);
  std::uniform_int_distribution<int64_t> length(300, 25'000);
  for (int run = 0; run < 50; ++run) {
    const Outage outage{sampleSeconds[pick(random)], length(random)};
    SCOPED_TRACE("run " + std::to_string(run) + ": outage at " +
                 std::to_string(reference.SecondsOf(outage.startSecond)) + " s for " +
                 std::to_string(outage.lengthMs) + " ms");
    ScenarioFlight flight(Circuit(), "outage");
    OutageLog log;
    Arm(flight, outage, log);
    EXPECT_EQ(flight.Fly(), recorder::LoopEnd::kCancelled);
    ASSERT_TRUE(log.recovered);
    EXPECT_FALSE(flight.ranIntoGuard);
    EXPECT_EQ(flight.exitRequests, 1);

    // One lost status for the outage (a refused open reports nothing).
    int lostReports = 0;
    for (const auto& code : flight.codes) lostReports += code.code == 98 ? 1 : 0;
    EXPECT_EQ(lostReports, 1);

    const Json disturbed = DecodeOnlyReport(flight);
    ASSERT_TRUE(disturbed.is_object());
    const int64_t shiftSeconds = log.shiftMs / 1000;
    // The client gives up the exchange after its attempts and pauses.
    const int64_t lostTs =
        (log.downAtMs + int64_t{simlink::kExchangeAttempts} * simlink::kPauseMs) / 1000;
    const int64_t recoveredTs = (log.lastGoodMs + log.shiftMs) / 1000;
    EXPECT_EQ(disturbed,
              Expected(undisturbed, outage.startSecond, shiftSeconds, lostTs, recoveredTs));
    EXPECT_EQ(std::filesystem::path(flight.reports.at(0)).filename().string(),
              report::ReportFileName(referenceTick + shiftSeconds));
  }
}

}  // namespace
}  // namespace fr
