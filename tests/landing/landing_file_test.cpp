// The landing file: its name beside the report, its JSON text read back,
// what a reader refuses, and its atomic write.
#include "landing/landing_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>

namespace fr::landing {
namespace {

// Builds one landing with a bounce. The second contact copies the first, then differs in its
// bounce flag, its time (1300 ms later), its rate source, its latched rate, its missing g and its
// sim-rate flag. The grade comes from contact 0. The values carry more decimals than the text
// keeps: -212.44 is read back as -212.4, and 1.384 as 1.38.
LandingResult TwoContacts() {
  LandingResult r;
  Contact first;
  first.landing = 1;
  first.wallMs = 1'704'445'541'420;
  first.rateFpm = -212.44;
  first.source = RateSource::kLatched;
  first.gMax = 1.384;
  first.pitchDeg = 3.12;
  first.bankDeg = -0.4;
  first.iasKt = 132;
  first.groundSpeedKt = 135.21;
  first.lat = 45.726123456;
  first.lon = 5.091234567;
  Contact second = first;
  second.bounce = true;
  second.wallMs += 1300;
  second.rateFpm = -96.0;
  second.source = RateSource::kEstimated;
  second.latchedFpm = -1500.0;
  // There is no g reading on the bounce, so it is written as null and read back with no value.
  second.gMax.reset();
  second.flags.simRate = true;
  r.contacts = {first, second};
  r.landings = 1;
  r.bounces = 1;
  r.grade = "D";
  r.gradedContact = 0;
  r.gradeSteps = {"bounce"};
  return r;
}

// The table fixes the naming rule. A final .rpt, in any case, becomes .landing.json, and only the
// last one goes (a.rpt.rpt gives a.rpt.landing.json). A name without .rpt gets the suffix
// appended. The folder part is kept with either separator.
TEST(LandingFileTest, PathBesideTheReport) {
  struct Row {
    std::string report, landing;
  };
  for (const Row& row : std::vector<Row>{
           {"20240105090703.rpt", "20240105090703.landing.json"},
           {"/home/p/reports/20240105090703.rpt", "/home/p/reports/20240105090703.landing.json"},
           {"C:\\Vols\\20240105090703.rpt", "C:\\Vols\\20240105090703.landing.json"},
           {"flight", "flight.landing.json"},
           {"20240105090703.RPT", "20240105090703.landing.json"},
           {"a.rpt.rpt", "a.rpt.landing.json"}}) {
    SCOPED_TRACE(row.report);
    EXPECT_EQ(LandingFilePath(row.report), row.landing);
  }
}

// Checks the written keys, their rounding and their nulls, then parses the text back. Writing the
// parsed result again must give the same text, so values that are already rounded stay as they
// are.
TEST(LandingFileTest, TextHasTheDocumentedKeysAndReadsBack) {
  const std::string text = LandingJson(TwoContacts());
  const nlohmann::json j = nlohmann::json::parse(text);
  EXPECT_EQ(j["format"], 1);
  EXPECT_EQ(j["grade"], "D");
  EXPECT_EQ(j["bounces"], 1);
  ASSERT_EQ(j["contacts"].size(), 2U);
  const auto& first = j["contacts"][0];
  EXPECT_EQ(first["time"], "2024-01-05T09:05:41.420Z");
  EXPECT_EQ(first["source"], "latched");
  EXPECT_DOUBLE_EQ(first["rate_fpm"].get<double>(), -212.4);
  EXPECT_DOUBLE_EQ(first["g_max"].get<double>(), 1.38);
  EXPECT_TRUE(first["latched_fpm"].is_null());
  EXPECT_TRUE(j["contacts"][1]["g_max"].is_null());
  EXPECT_DOUBLE_EQ(j["contacts"][1]["latched_fpm"].get<double>(), -1500.0);
  EXPECT_EQ(j["contacts"][1]["flags"]["sim_rate"], true);

  // An empty optional means the text was refused.
  const std::optional<LandingResult> back = ParseLandingJson(text);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->contacts.size(), 2U);
  EXPECT_EQ(back->grade, "D");
  EXPECT_EQ(back->gradedContact, 0);
  EXPECT_EQ(back->gradeSteps, std::vector<std::string>{"bounce"});
  EXPECT_EQ(back->contacts[1].source, RateSource::kEstimated);
  EXPECT_TRUE(back->contacts[1].bounce);
  EXPECT_FALSE(back->contacts[1].gMax.has_value());
  EXPECT_EQ(back->contacts[0].wallMs, 1'704'445'541'420);
  // Written again, the text is the same: nothing drifts through a journal.
  EXPECT_EQ(LandingJson(*back), text);
}

// Most rows are the good text with one field changed, so a refusal there comes from that change
// alone.
TEST(LandingFileTest, RefusesWhatIsNotALandingFile) {
  const std::string good = LandingJson(TwoContacts());
  const auto with = [&good](const std::function<void(nlohmann::json&)>& change) {
    nlohmann::json j = nlohmann::json::parse(good);
    change(j);
    return j.dump();
  };
  struct Row {
    std::string name, text;
  };
  const std::vector<Row> rows = {
      {"empty", ""},
      {"not json", "{\"format\":1,"},
      {"an array", "[]"},
      {"other format", with([](auto& j) { j["format"] = 2; })},
      {"grade not a letter", with([](auto& j) { j["grade"] = "<b>"; })},
      {"grade G", with([](auto& j) { j["grade"] = "G"; })},
      {"negative bounces", with([](auto& j) { j["bounces"] = -1; })},
      {"contacts not an array", with([](auto& j) { j["contacts"] = "x"; })},
      {"rate a string", with([](auto& j) { j["contacts"][0]["rate_fpm"] = "-200"; })},
      {"unknown source", with([](auto& j) { j["contacts"][0]["source"] = "guessed"; })},
      {"graded contact out of range", with([](auto& j) { j["graded_contact"] = 7; })},
      {"unknown grade step", with([](auto& j) { j["grade_steps"] = {"<script>"}; })},
      {"IAS too large for its field", with([](auto& j) { j["contacts"][0]["ias_kt"] = 1e300; })},
      {"landing number a fraction", with([](auto& j) { j["contacts"][0]["landing"] = 1.5; })},
      {"time beyond year 9999", with([](auto& j) { j["contacts"][0]["time_ms"] = 1e17; })},
      {"latitude beyond the pole", with([](auto& j) { j["contacts"][0]["lat"] = 91.0; })},
      {"too many contacts", with([](auto& j) {
         // Copies the first contact 1001 times, giving 1003 contacts in all.
         const auto one = j["contacts"][0];
         for (int i = 0; i < 1001; ++i) j["contacts"].push_back(one);
       })},
      {"too large", std::string(kMaxLandingFileBytes + 1, ' ')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(ParseLandingJson(row.text).has_value());
  }
}

// Writes beside a report in a fresh folder. Then it checks the bytes, checks that only the landing
// file remains, and checks that a missing folder is refused.
TEST(LandingFileTest, WrittenBesideTheReportAtomically) {
  std::random_device random;
  // The random number in the folder name keeps runs apart. create_directory fails if the folder
  // already exists, and that stops the test.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("fr_landing_" + std::to_string(random()));
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string report = (folder / "20240105090703.rpt").string();
  std::string error;
  ASSERT_TRUE(WriteLandingFile(report, TwoContacts(), &error)) << error;
  std::stringstream text;
  {
    // Closed before the folder goes: Windows keeps an open file.
    std::ifstream in(folder / "20240105090703.landing.json", std::ios::binary);
    // The file is read in binary, so its bytes compare exactly with LandingJson.
    text << in.rdbuf();
  }
  EXPECT_EQ(text.str(), LandingJson(TwoContacts()));
  // Nothing else is left in the folder (no temporary file).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1);
  // A folder that does not exist: refused with a reason, nothing created.
  error.clear();
  // The report's folder does not exist, so the write must fail and leave a reason in error.
  EXPECT_FALSE(WriteLandingFile((folder / "missing" / "x.rpt").string(), TwoContacts(), &error));
  EXPECT_FALSE(error.empty());
  // The error_code overload of remove_all does not throw, so cleanup cannot fail the test.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// With a graded contact the summary takes that contact's rate and g, here contact 0's -212.44 and
// 1.384. The contacts count still includes both touches.
TEST(LandingFileTest, SummaryOfTheFinalLanding) {
  LandingResult r = TwoContacts();
  LandingSummary s = Summarize(r);
  EXPECT_EQ(s.contacts, 2);
  EXPECT_DOUBLE_EQ(s.rateFpm, -212.44);
  ASSERT_TRUE(s.gMax.has_value());
  EXPECT_DOUBLE_EQ(*s.gMax, 1.384);
  EXPECT_EQ(s.bounces, 1);
  EXPECT_EQ(s.grade, "D");
  // Not graded: the last contact's rate, no grade.
  r.gradedContact = -1;
  r.grade.clear();
  s = Summarize(r);
  EXPECT_DOUBLE_EQ(s.rateFpm, -96.0);
  EXPECT_EQ(s.grade, "");
  // No contact: no line.
  EXPECT_EQ(Summarize(LandingResult{}).contacts, 0);
}

}  // namespace
}  // namespace fr::landing
