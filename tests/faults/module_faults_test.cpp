// A simulator module that answers slowly or stops answering, over a whole
// flight under virtual time: the FSUIPC client waits 2 s for each answer
// and tries 9 times, pausing 100 ms after each failed try.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recorder/loop.h"
#include "simemu/scenario.h"
#include "simlink/fsuipc_client.h"
#include "virtual_time/scenario_flight.h"

namespace fr {
namespace {

using testsupport::ScenarioFlight;

simemu::Scenario Circuit() {
  simemu::ScenarioResult loaded =
      simemu::LoadScenarioFile(std::string(FR_SCENARIO_DIR) + "/circuit.scn");
  EXPECT_TRUE(loaded.ok()) << loaded.message;
  return std::move(loaded.scenario);
}

std::vector<std::string> EventTexts(ScenarioFlight& flight) {
  std::vector<std::string> texts;
  const auto& record = flight.State().record;
  if (!record.event) return texts;
  for (const auto& e : *record.event) {
    if (e) texts.push_back(e->event);
  }
  return texts;
}

int64_t EventTs(ScenarioFlight& flight, const std::string& text) {
  for (const auto& e : *flight.State().record.event) {
    if (e && e->event == text) return e->TS;
  }
  return -1;
}

struct Case {
  const char* name;
  uint32_t answerLateMs;  // every answer, the whole run
  double silentFrom;      // the module stops answering (scenario seconds; < 0: never)
  double silentFor;
  bool records;  // a report is written
};

TEST(ModuleFaults, SlowOrSilentModuleOverAWholeFlight) {
  const Case cases[] = {
      // Within the client's 2 s wait: every tick is 1.9 s slower, nothing
      // else changes.
      {"answers in 1.9 s", 1900, -1, 0, true},
      // At the wait: no exchange ever succeeds, not even the connect.
      {"answers in 2.0 s", 2000, -1, 0, false},
      // Silent for 10 s in the air: one exchange times out (9 x 2.1 s), the
      // link is lost, reopened once the module answers, recovered.
      {"silent for 10 s", 0, 30, 10, true},
  };
  ScenarioFlight reference(Circuit(), "module_reference");
  ASSERT_EQ(reference.Fly(), recorder::LoopEnd::kCancelled);
  const std::vector<std::string> referenceTexts = EventTexts(reference);
  ASSERT_EQ(referenceTexts.size(), 4U);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simemu::Scenario scenario = Circuit();
    if (c.silentFrom >= 0) {
      scenario.faults.push_back({simemu::LinkFaultKind::kStopAnswering, c.silentFrom, c.silentFor});
    }
    ScenarioFlight flight(std::move(scenario), "module");
    flight.forcedFaults.answerLateMs = c.answerLateMs;
    int64_t firstSilentExchangeMs = -1;
    flight.beforeExchange = [&](bool isOpen) {
      if (!isOpen && c.silentFrom >= 0 && firstSilentExchangeMs < 0 &&
          flight.Seconds() >= c.silentFrom)
        firstSilentExchangeMs = flight.NowMs();
    };
    (void)flight.Fly();

    if (!c.records) {
      EXPECT_TRUE(flight.ranIntoGuard);
      EXPECT_TRUE(flight.codes.empty());  // not even a connect report
      EXPECT_TRUE(flight.FilesInFolder().empty());
      continue;
    }
    EXPECT_FALSE(flight.ranIntoGuard);
    EXPECT_EQ(flight.exitRequests, 1);
    ASSERT_EQ(flight.reports.size(), 1U);
    EXPECT_EQ(flight.FilesInFolder(), flight.WrittenFiles());
    EXPECT_EQ(testsupport::DecodeReportFile(flight.reports[0]).code, report::DecodeError::None);
    const auto& record = flight.State().record;
    ASSERT_TRUE(record.touch_down && record.tracks);
    // Touch-down at 70 s, seen by the first tick on the ground.
    const double touchDown = flight.SecondsOf(record.touch_down->TS);
    EXPECT_GE(touchDown, 70);
    EXPECT_LE(touchDown, 70 + (c.answerLateMs + 180) / 1000.0);

    if (c.silentFrom < 0) {
      EXPECT_EQ(EventTexts(flight), referenceTexts);
      // Each tick costs the answer's delay on top of the 180 ms sleep.
      const double perTick = flight.Seconds() / static_cast<double>(flight.exchanges);
      EXPECT_NEAR(perTick, (c.answerLateMs + 180) / 1000.0, 0.02);
      // One sample per tick: steps of 2 or 3 s, never a gap.
      const auto& tracks = *record.tracks;
      for (std::size_t i = 1; i < tracks.size(); ++i) {
        const int64_t step = tracks[i]->TS - tracks[i - 1]->TS;
        EXPECT_TRUE(step == 2 || step == 3 || (i + 1 == tracks.size() && step <= 3))
            << "sample " << i << " step " << step;
      }
      continue;
    }
    std::vector<std::string> expected = referenceTexts;
    expected.insert(expected.begin() + 2,
                    {"Connection to SIM lost.", "Connection to SIM recovered."});
    EXPECT_EQ(EventTexts(flight), expected);
    // The exchange gives up after 9 waits of 2 s and 9 pauses of 100 ms.
    const int64_t giveUpMs =
        simlink::kExchangeAttempts * (simlink::kExchangeTimeoutMs + simlink::kPauseMs);
    ASSERT_GE(firstSilentExchangeMs, 0);
    EXPECT_EQ(EventTs(flight, "Connection to SIM lost."),
              (firstSilentExchangeMs + giveUpMs) / 1000);
    // Recovered by the first tick after the module answers again.
    const double recovered = flight.SecondsOf(EventTs(flight, "Connection to SIM recovered."));
    EXPECT_GE(recovered, c.silentFrom + c.silentFor);
    EXPECT_GE(recovered, flight.SecondsOf((firstSilentExchangeMs + giveUpMs) / 1000));
  }
}

}  // namespace
}  // namespace fr
