// The landing analysis on the flight page and in the logbook: read from the
// file beside the report, and what the pages say when that file is missing,
// damaged, too large, not a file at all, or holds hostile text.
#include "flightview/landing_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "flight_files.h"
#include "flightview/flight_page.h"
#include "flightview/logbook.h"
#include "flightview/report_reader.h"
#include "landing_files.h"

namespace fr::flightview {
namespace {

namespace fs = std::filesystem;
using testfiles::ReadFile;
using testfiles::WriteFile;

// The landing section of a page.
std::string LandingSection(const std::string& page) {
  const auto start = page.find("<section class=\"landing\" id=\"landing\">");
  if (start == std::string::npos) return {};
  return page.substr(start, page.find("</section>", start) - start);
}

std::string PageFor(const fs::path& report) {
  const ReportTree tree = ReadReportJson(report.string());
  EXPECT_TRUE(tree.problem.ok()) << tree.problem.message;
  return HtmlPage(ReadFlight(tree.json), ReadLandingAnalysis(report.string()));
}

int64_t TouchDownMs(const testsupport::SampleFlightFacts& facts) {
  return facts.touchDown * 1000 + 420;
}

TEST(LandingPanel, ShowsEveryContactTheBouncesAndTheGradeWithItsSteps) {
  testfiles::TempFolder folder("flightview_landing_panel");
  testsupport::SampleFlightFacts facts;
  const fs::path report = testfiles::WriteSampleReport(folder.path(), 3, 120, &facts);
  ASSERT_FALSE(report.empty());
  testfiles::WriteLandingBeside(report, testfiles::BouncedLanding(TouchDownMs(facts)));

  const LandingAnalysisFile read = ReadLandingAnalysis(report.string());
  ASSERT_EQ(read.state, LandingAnalysisFile::State::kRead) << read.reason;
  const std::string panel = LandingSection(PageFor(report));
  // The report's own figures stay.
  EXPECT_NE(panel.find(std::to_string(facts.touchDownVario) + "\xC2\xA0"
                                                              "ft/min"),
            std::string::npos);
  EXPECT_EQ(panel.find("not available"), std::string::npos);
  // Grade, its base letter and each step; the bounce count.
  EXPECT_NE(panel.find("id=\"landing-grade\">D</span>"), std::string::npos) << panel;
  EXPECT_NE(panel.find("B from the rate of contact 1"), std::string::npos);
  EXPECT_NE(panel.find("a bounce; bank above 2\xC2\xB0"), std::string::npos);
  EXPECT_NE(panel.find("<th scope=\"row\">Bounces</th><td>1</td>"), std::string::npos);
  // Both contacts in time order, the second marked as the bounce.
  const auto first = panel.find("<tr id=\"contact0\"");
  const auto second = panel.find("<tr id=\"contact1\" class=\"bounce\"");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  const std::string one = panel.substr(first, second - first);
  const std::string two = panel.substr(second, panel.find("</tr>", second) - second);
  struct Case {
    const char* what;
    const std::string* row;
    std::string text;
  };
  const Case cases[] = {
      {"rate", &one,
       "\xE2\x88\x92"
       "212</td>"},
      {"latched", &one, ">latched</span>"},
      {"G as a lower bound", &one,
       "\xE2\x89\xA5\xC2\xA0"
       "1.38"},
      {"nose up", &one, "3.1\xC2\xB0 up"},
      {"left bank", &one, "0.4\xC2\xB0 left"},
      {"graded", &one, "<strong>graded</strong>"},
      {"time with ms", &one, ".420</span></td>"},
      {"bounce rate", &two,
       "\xE2\x88\x92"
       "96</td>"},
      {"estimated, refused latched value", &two,
       ">estimated</span> <span class=\"note\">(the simulator gave \xE2\x88\x92"
       "2400)"},
      {"no G", &two, "<td class=\"num\">n/a</td>"},
      {"right bank", &two, "3.1\xC2\xB0 right"},
      {"gradable, not the graded one", &two, "<td>gradable</td>"},
      {"no flags", &two, "<td>\xE2\x80\x94</td>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(c.row->find(c.text), std::string::npos) << *c.row;
  }
}

TEST(LandingPanel, FlagsAndAnUngradedLanding) {
  landing::LandingResult r = testfiles::BouncedLanding(1715688000000);
  r.contacts[0].flags.paused = true;
  r.contacts[1].flags.slewing = true;
  r.contacts[1].flags.simRate = true;
  r.contacts[1].flags.crashed = true;
  r.grade.clear();
  r.gradedContact = -1;
  r.gradeSteps.clear();
  const std::string html = AnalysisHtml(*landing::ParseLandingJson(landing::LandingJson(r)));
  EXPECT_NE(html.find("not graded"), std::string::npos);
  EXPECT_EQ(html.find("landing-grade"), std::string::npos);
  EXPECT_NE(html.find("<td>paused</td><td>no (paused)</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("<td>slew, sim rate, crash</td><td>no (slewing)</td>"), std::string::npos);
}

// Without a usable landing file the panel keeps the report's figures and
// says that the analysis is not there; a FIFO is never opened.
TEST(LandingPanel, WithoutAUsableFileTheReportAloneIsShown) {
  testfiles::TempFolder folder("flightview_landing_odd");
  testsupport::SampleFlightFacts facts;
  const fs::path report = testfiles::WriteSampleReport(folder.path(), 5, 80, &facts);
  ASSERT_FALSE(report.empty());
  const fs::path landingPath = landing::LandingFilePath(report.string());
  const std::string good = landing::LandingJson(testfiles::BouncedLanding(TouchDownMs(facts)));

  using State = LandingAnalysisFile::State;
  struct Case {
    const char* name;
    std::function<void()> make;
    State state;
    std::string reason;  // part of it
  };
  const Case cases[] = {
      {"no file", [] {}, State::kAbsent, ""},
      {"cut short", [&] { WriteFile(landingPath, good.substr(0, good.size() / 2)); },
       State::kRefused, "damaged"},
      {"empty", [&] { WriteFile(landingPath, ""); }, State::kRefused, "damaged"},
      {"wrong types",
       [&] {
         auto j = nlohmann::json::parse(good);
         j["contacts"][0]["rate_fpm"] = "hard";
         WriteFile(landingPath, j.dump());
       },
       State::kRefused, "damaged"},
      {"a grade that is no letter",
       [&] {
         auto j = nlohmann::json::parse(good);
         j["grade"] = "<b>A</b>";
         WriteFile(landingPath, j.dump());
       },
       State::kRefused, "damaged"},
      // Valid JSON padded one byte past the cap: refused for its size.
      {"one byte too large",
       [&] {
         WriteFile(landingPath,
                   good + std::string(landing::kMaxLandingFileBytes + 1 - good.size(), ' '));
       },
       State::kRefused, "larger"},
      {"a folder", [&] { fs::create_directory(landingPath); }, State::kRefused, "not a file"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(landingPath.c_str(), 0600), 0); }, State::kRefused,
       "not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(landingPath, ec);
    c.make();
    // A reader that opened the FIFO would wait for a writer: the read runs
    // aside, and a writer is brought after a generous deadline so that the
    // test fails instead of hanging.
    auto pending = std::async(std::launch::async, [&] {
      return std::make_pair(LandingSection(PageFor(report)), ReadLandingAnalysis(report.string()));
    });
    if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // Writers until both reads are through (each open waits for one).
      while (pending.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        const int fd = open(landingPath.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
      }
      ADD_FAILURE() << "the page waited on the landing file";
      continue;
    }
    const auto [panel, read] = pending.get();
    EXPECT_EQ(read.state, c.state);
    EXPECT_NE(read.reason.find(c.reason), std::string::npos) << read.reason;
    EXPECT_NE(panel.find("id=\"landing-no-analysis\">The detailed landing analysis"),
              std::string::npos)
        << panel;
    EXPECT_NE(panel.find(std::to_string(facts.touchDownVario) + "\xC2\xA0"
                                                                "ft/min"),
              std::string::npos);
    EXPECT_EQ(panel.find("id=\"contacts\""), std::string::npos);
  }
  // The largest file that is allowed is read.
  std::error_code ec;
  fs::remove_all(landingPath, ec);
  WriteFile(landingPath, good + std::string(landing::kMaxLandingFileBytes - good.size(), ' '));
  EXPECT_EQ(ReadLandingAnalysis(report.string()).state, LandingAnalysisFile::State::kRead);
}

TEST(LandingPanel, TextsFromTheFileCannotAddMarkup) {
  landing::LandingResult r = testfiles::BouncedLanding(1715688000000);
  r.gradeSteps = {"<script>alert(1)</script>", "\"><img src=x onerror=alert(2)>", "bank"};
  // The reader refuses steps it does not know; the page escapes them all
  // the same, whatever gives it the result.
  EXPECT_FALSE(landing::ParseLandingJson(landing::LandingJson(r)).has_value());
  const std::string html = AnalysisHtml(r);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << html;
  EXPECT_NE(html.find("&quot;&gt;&lt;img src=x onerror=alert(2)&gt;"), std::string::npos);
}

// The row of `file` in a logbook page.
std::string RowFor(const std::string& page, const std::string& file) {
  const auto at = page.find("<td class=\"file\">" + file + "</td>");
  if (at == std::string::npos) return {};
  const auto start = page.rfind("<tr id=\"f", at);
  return page.substr(start, at - start);
}

TEST(LogbookLanding, RateAndGradeFromTheLandingFileElseTheReport) {
  testfiles::TempFolder folder("flightview_logbook_landing");
  const fs::path reports = folder.path() / "reports";
  fs::create_directories(reports);
  testsupport::SampleFlightFacts graded, plain, damaged;
  const fs::path withFile = testfiles::WriteSampleReport(reports, 1, 60, &graded);
  const fs::path without = testfiles::WriteSampleReport(reports, 2, 60, &plain);
  const fs::path badFile = testfiles::WriteSampleReport(reports, 3, 60, &damaged);
  testfiles::WriteLandingBeside(withFile, testfiles::BouncedLanding(TouchDownMs(graded)));
  WriteFile(landing::LandingFilePath(badFile.string()), "{\"format\":1,");

  const fs::path out = folder.path() / "logbook.html";
  const LogbookResult result = WriteLogbook(reports.string(), out.string());
  ASSERT_TRUE(result.ok) << result.error;
  const std::string page = ReadFile(out);
  EXPECT_NE(page.find("<th data-sort=\"num\">Touch-down rate (ft/min)</th>"
                      "<th data-sort=\"num\">Grade</th>"),
            std::string::npos);

  struct Case {
    const char* name;
    fs::path report;
    std::string rateCell;   // start of the rate cell
    std::string gradeCell;  // the grade cell
  };
  const std::string dash = "<td>\xE2\x80\x94</td>";
  const Case cases[] = {
      {"graded contact's rate and the grade", withFile, "<td data-v=\"-212.4\">-212.4</td>",
       "<td data-v=\"4\" class=\"grade\">D</td>"},
      {"no landing file", without,
       "<td data-v=\"" + std::to_string(plain.touchDownVario) + "\" class=\"from-report\"", dash},
      {"a damaged landing file", badFile,
       "<td data-v=\"" + std::to_string(damaged.touchDownVario) + "\" class=\"from-report\"", dash},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string row = RowFor(page, c.report.filename().string());
    ASSERT_FALSE(row.empty());
    const auto rate = row.find(c.rateCell);
    ASSERT_NE(rate, std::string::npos) << row;
    EXPECT_NE(row.find(c.gradeCell, rate), std::string::npos) << row;
  }

  // The flight page beside the logbook carries the analysis, and is made
  // again when the landing file is newer than it.
  const fs::path flightPage = folder.path() / (withFile.stem().string() + ".html");
  EXPECT_NE(ReadFile(flightPage).find("id=\"contacts\""), std::string::npos);
  const fs::path plainPage = folder.path() / (without.stem().string() + ".html");
  EXPECT_EQ(ReadFile(plainPage).find("id=\"contacts\""), std::string::npos);
  const fs::path added = testfiles::WriteLandingBeside(without, testfiles::BouncedLanding(0));
  fs::last_write_time(added, fs::last_write_time(plainPage) + std::chrono::minutes(1));
  const LogbookResult again = WriteLogbook(reports.string(), out.string());
  EXPECT_EQ(again.pagesWritten, 1u);
  EXPECT_NE(ReadFile(plainPage).find("id=\"contacts\""), std::string::npos);
}

}  // namespace
}  // namespace fr::flightview
