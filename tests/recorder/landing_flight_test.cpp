// The landing analysis in whole flights: the bundled scenarios flown through
// the real recording loop under virtual time (the FSUIPC client over the
// in-process emulator, whose module latches the touch-down rate on its own
// frames), the report and the landing file written by the real writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "landing/landing_file.h"
#include "recorder/loop.h"
#include "report/report_file.h"
#include "simemu/scenario.h"
#include "virtual_time/scenario_flight.h"

namespace fr {
namespace {

using testsupport::ScenarioFlight;

std::string ScenarioText(const std::string& name) {
  std::ifstream in(std::string(FR_SCENARIO_DIR) + "/" + name + ".scn");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

simemu::Scenario Parse(const std::string& text) {
  simemu::ScenarioResult parsed = simemu::ParseScenario(text);
  EXPECT_TRUE(parsed.ok()) << parsed.message;
  return std::move(parsed.scenario);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Flown {
  std::vector<std::string> reportBytes;  // each report file, as written
  std::vector<std::string> reportJson;   // decoded
  std::vector<std::string> files;        // everything left in the folder
  std::optional<landing::LandingResult> landing;
  std::vector<landing::LandingSummary> lines;
  std::vector<ScenarioFlight::Code> codes;
};

Flown Fly(const std::string& text, const std::string& tag, bool analysis) {
  ScenarioFlight flight(Parse(text), tag);
  flight.landingAnalysis = analysis;
  (void)flight.Fly();
  Flown out;
  for (const std::string& path : flight.reports) {
    out.reportBytes.push_back(FileBytes(path));
    out.reportJson.push_back(testsupport::DecodeReportFile(path).json);
  }
  out.files = flight.FilesInFolder();
  EXPECT_EQ(out.files, flight.WrittenFiles());
  if (!flight.landingFiles.empty()) {
    out.landing = landing::ParseLandingJson(FileBytes(flight.landingFiles.back()));
    EXPECT_TRUE(out.landing.has_value());
  }
  out.lines = flight.landingLines;
  out.codes = flight.codes;
  return out;
}

// The report the community receives is the same, byte for byte, with the
// analysis and its five extra reads as without them, whatever the flight:
// a plain circuit, a bounce, a bounce into a go-around, a module that
// serves none of the new values, the habits of real modules, a crash.
TEST(LandingFlight, ReportIsTheSameWithAndWithoutTheAnalysis) {
  struct Case {
    std::string name;
    std::string text;
    bool lands;
  };
  const std::vector<Case> cases = {
      {"circuit", ScenarioText("circuit"), true},
      {"bounce", ScenarioText("bounce"), true},
      {"bounce without the module's words",
       Replace(ScenarioText("bounce"), "sim_code 8\n", "sim_code 8\nlanding_offsets 0\n"), true},
      {"bounce_go_around", ScenarioText("bounce_go_around"), true},
      {"module_habits", ScenarioText("module_habits"), true},
      {"cruise_fl150", ScenarioText("cruise_fl150"), true},
      {"crash in the air", ScenarioText("crash"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Flown with = Fly(c.text, "landing_with", true);
    const Flown without = Fly(c.text, "landing_without", false);
    ASSERT_EQ(with.reportBytes.size(), without.reportBytes.size());
    for (std::size_t i = 0; i < with.reportBytes.size(); ++i) {
      EXPECT_FALSE(with.reportJson[i].empty());
      EXPECT_EQ(with.reportJson[i], without.reportJson[i]);
      EXPECT_TRUE(with.reportBytes[i] == without.reportBytes[i]);
    }
    // Without the analysis nothing but the report; with it, the landing
    // file beside a report of a flight that landed.
    EXPECT_EQ(without.files.size(), without.reportBytes.size());
    EXPECT_FALSE(without.landing.has_value());
    EXPECT_TRUE(without.lines.empty());
    EXPECT_EQ(with.landing.has_value(), c.lands);
  }
}

// bounce.scn: a flare to -180 ft/min, the first contact at 69.4 s, a second on
// the wheels, 1.3 s in the air, the second contact at 71.7 s. The module latched -192.4 and -287.5 ft/min
// on its frames (docs/scenario-format.md), which no tick saw.
TEST(LandingFlight, BounceMeasuresBothContactsFromTheModule) {
  constexpr double kWordStepFpm = 60.0 * 3.28084 / 256.0;
  const Flown f = Fly(ScenarioText("bounce"), "landing_bounce", true);
  ASSERT_TRUE(f.landing.has_value());
  const landing::LandingResult& r = *f.landing;
  ASSERT_EQ(r.contacts.size(), 2U);
  EXPECT_FALSE(r.contacts[0].bounce);
  EXPECT_TRUE(r.contacts[1].bounce);
  EXPECT_EQ(r.contacts[0].source, landing::RateSource::kLatched);
  EXPECT_EQ(r.contacts[1].source, landing::RateSource::kLatched);
  EXPECT_NEAR(r.contacts[0].rateFpm, -192.4, kWordStepFpm);
  EXPECT_NEAR(r.contacts[1].rateFpm, -287.5, kWordStepFpm);
  ASSERT_TRUE(r.contacts[0].gMax.has_value());
  ASSERT_TRUE(r.contacts[1].gMax.has_value());
  // Sampled: at most what the simulator had, at least 1 G on the ground.
  EXPECT_LE(*r.contacts[0].gMax, 1.35 + 0.01);
  EXPECT_GT(*r.contacts[0].gMax, 1.0);
  EXPECT_NEAR(r.contacts[0].bankDeg, 1.5, 0.2);
  EXPECT_GT(r.contacts[0].groundSpeedKt, 0.0);
  EXPECT_EQ(r.bounces, 1);
  // The harder contact (-287.5: C), one letter down for the bounce.
  EXPECT_EQ(r.gradedContact, 1);
  EXPECT_EQ(r.grade, "D");
  EXPECT_EQ(r.gradeSteps, std::vector<std::string>{"bounce"});

  // The report's touch-down sample reads the flare harder than the contact.
  const nlohmann::json report = nlohmann::json::parse(f.reportJson.at(0));
  EXPECT_LT(report["touch_down"]["Vario"].get<double>(), r.contacts[0].rateFpm);

  // The window heard of the first contact, then of the bounce.
  ASSERT_GE(f.lines.size(), 2U);
  EXPECT_EQ(f.lines.front().contacts, 1);
  EXPECT_EQ(f.lines.front().bounces, 0);
  EXPECT_EQ(f.lines.back().contacts, 2);
  EXPECT_EQ(f.lines.back().bounces, 1);
  EXPECT_EQ(f.lines.back().grade, "D");
}

TEST(LandingFlight, ModuleWithoutTheWordsIsEstimated) {
  const Flown f =
      Fly(Replace(ScenarioText("bounce"), "sim_code 8\n", "sim_code 8\nlanding_offsets 0\n"),
          "landing_no_words", true);
  ASSERT_TRUE(f.landing.has_value());
  const landing::LandingResult& r = *f.landing;
  ASSERT_EQ(r.contacts.size(), 2U);
  for (const landing::Contact& c : r.contacts) {
    EXPECT_EQ(c.source, landing::RateSource::kEstimated);
    EXPECT_FALSE(c.gMax.has_value());
    EXPECT_FALSE(c.latchedFpm.has_value());
    EXPECT_LT(c.rateFpm, 0.0);
  }
  EXPECT_EQ(r.bounces, 1);
  EXPECT_FALSE(r.grade.empty());
}

// bounce_go_around.scn: contacts at 60 and 63 s, a go-around, a landing at
// 150 s. Every contact is kept; the final landing alone is graded.
TEST(LandingFlight, GoAroundStartsANewLanding) {
  const Flown f = Fly(ScenarioText("bounce_go_around"), "landing_go_around", true);
  ASSERT_TRUE(f.landing.has_value());
  const landing::LandingResult& r = *f.landing;
  ASSERT_EQ(r.contacts.size(), 3U);
  EXPECT_EQ(r.contacts[0].landing, 1);
  EXPECT_EQ(r.contacts[1].landing, 1);
  EXPECT_TRUE(r.contacts[1].bounce);
  EXPECT_EQ(r.contacts[2].landing, 2);
  EXPECT_FALSE(r.contacts[2].bounce);
  EXPECT_EQ(r.landings, 2);
  EXPECT_EQ(r.bounces, 0);
  EXPECT_EQ(r.gradedContact, 2);
}

// A crash two seconds after the touch-down writes the report at once; the
// landing file is beside it and grades the landing F.
TEST(LandingFlight, CrashAfterTheLandingWritesBothAtOnce) {
  const std::string text =
      Replace(ScenarioText("circuit"), "at 90\n", "at 72\n  crashed 1\n\nat 90\n");
  const Flown f = Fly(text, "landing_crash", true);
  ASSERT_EQ(f.reportJson.size(), 1U);
  ASSERT_TRUE(f.landing.has_value());
  ASSERT_EQ(f.landing->contacts.size(), 1U);
  EXPECT_TRUE(f.landing->contacts[0].flags.crashed);
  EXPECT_EQ(f.landing->grade, "F");
}

}  // namespace
}  // namespace fr
