// The page of `rptdecode --html` opened in a real browser: bundled scenarios
// are flown through the recording loop under virtual time, their report is
// turned into a page by the rptdecode program, and headless Chromium loads
// the page from the disk. The page must draw its map and profiles, say so
// in the DOM, and log nothing to the console (an uncaught error, a blocked
// resource or a content-security-policy violation would each be logged).
//
// FR_HTML_KEEP=<folder> keeps the pages (the screenshots in docs/ are made
// from them).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "browser_harness.h"
#include "flight_files.h"
#include "flightview/flight_page.h"
#include "landing_files.h"
#include "report/record.h"
#include "report/report_file.h"
#include "simemu/scenario.h"
#include "virtual_time/scenario_flight.h"

namespace fr {
namespace {

namespace fs = std::filesystem;

using namespace browser_harness;

// The d attribute of the first path of a class, or empty.
std::string PathData(const std::string& dom, const std::string& cls) {
  const std::string open = "<path class=\"" + cls + "\" d=\"";
  const auto from = dom.find(open);
  if (from == std::string::npos) return {};
  const auto start = from + open.size();
  return dom.substr(start, dom.find('"', start) - start);
}

// The option's command line and output errors, without a browser.
TEST(RptdecodeHtml, CommandLineAndOutputErrors) {
  const fs::path folder =
      fs::temp_directory_path() / ("rptdecode_html_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  const report::WriteResult written =
      report::WriteReport(JSON::NewFlightRecord(), folder.string(), 1715688000);
  ASSERT_TRUE(written.ok()) << written.message;
  const std::string page = (folder / "page.html").string();
  struct Case {
    std::string args;
    int exit;
  };
  const std::vector<Case> cases = {
      {"--html", 1},                          // no page named
      {"--html " + Quoted(written.path), 1},  // the report as the page
      {"--html " + Quoted(page) + " " + Quoted(page + ".missing.rpt"), 2},  // no report
      {"--html " + Quoted((folder / "no" / "such" / "p.html").string()) + " " +
           Quoted(written.path),
       2},
      {"--html " + Quoted(page) + " " + Quoted(written.path), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const int status =
        std::system((Quoted(RPTDECODE_PATH) + " " + c.args + " 2>/dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exit);
  }
  // The report is untouched, and the page of a record as created says what
  // it lacks.
  EXPECT_TRUE(report::DecodeReport(ReadFile(written.path)).code == report::DecodeError::None);
  const std::string html = ReadFile(page);
  EXPECT_NE(html.find("</html>"), std::string::npos);
  EXPECT_NE(html.find("(not set)"), std::string::npos);
  fs::remove_all(folder);
}

struct BrowserCase {
  const char* scenario;
  std::size_t events;
};

class HtmlInBrowser : public ::testing::TestWithParam<BrowserCase> {};

TEST_P(HtmlInBrowser, PageDrawsMapAndProfilesWithoutConsoleMessages) {
  const BrowserCase& c = GetParam();
  const std::string browser = Browser();
  ASSERT_FALSE(browser.empty()) << "no chromium on PATH (scripts/install-deps.sh installs it)";

  simemu::ScenarioResult loaded =
      simemu::LoadScenarioFile(std::string(FR_SCENARIO_DIR) + "/" + c.scenario + ".scn");
  ASSERT_TRUE(loaded.ok()) << loaded.message;
  testsupport::ScenarioFlight flight(std::move(loaded.scenario), std::string("html_") + c.scenario);
  (void)flight.Fly();
  ASSERT_EQ(flight.reports.size(), 1u);

  const fs::path work = flight.Folder() / "browser";
  fs::create_directories(work);
  const fs::path page = work / (std::string(c.scenario) + ".html");
  const std::string decode = Quoted(RPTDECODE_PATH) + " --html " + Quoted(page.string()) + " " +
                             Quoted(flight.reports.front());
  ASSERT_EQ(std::system(decode.c_str()), 0) << decode;

  std::string html;
  std::string messages;
  ASSERT_TRUE(Open(browser, page, &html, &messages));
  EXPECT_EQ(messages.find(":CONSOLE"), std::string::npos) << messages;
  EXPECT_NE(html.find("data-fr-done=\"1\""), std::string::npos);
  EXPECT_EQ(html.find("data-fr-error=\""), std::string::npos);
  EXPECT_NE(html.find("data-fr-profile=\"drawn\""), std::string::npos);
  const bool map = flightview::HaveMapAssets();
  EXPECT_NE(html.find(map ? "data-fr-map=\"map\"" : "data-fr-map=\"grid\""), std::string::npos);

  // The track and both profiles are drawn with many points; with the map
  // data the land is drawn too (a view inside one country is one rectangle).
  EXPECT_GT(Count(PathData(html, "track"), "L"), 20u);
  EXPECT_GT(Count(PathData(html, "series msl"), "L"), 20u);
  EXPECT_GT(Count(PathData(html, "series ias"), "L"), 20u);
  if (map) {
    EXPECT_GT(Count(PathData(html, "land"), "L"), 2u);
  }
  // Lift-off and touch-down on the map (and in its legend); each event on
  // the map and on both profiles, and in the table.
  EXPECT_EQ(Count(html, "class=\"phase-dot lift\" cx="), 2u);
  EXPECT_EQ(Count(html, "class=\"phase-dot td\" cx="), 2u);
  EXPECT_EQ(Count(html, "class=\"event-dot\" cx=\"") - 1, c.events);  // minus the legend's
  EXPECT_EQ(Count(html, "class=\"event-mark\""), 2 * c.events);
  EXPECT_EQ(Count(html, "<tr id=\"ev"), c.events);
  // The landing panel, and the touch-down's place marked on the map.
  EXPECT_NE(html.find("<section class=\"landing\" id=\"landing\">"), std::string::npos);
  EXPECT_EQ(Count(html, "class=\"landing-spot\""), 1u);

  if (const char* keep = std::getenv("FR_HTML_KEEP")) {
    fs::create_directories(keep);
    fs::copy_file(page, fs::path(keep) / page.filename(), fs::copy_options::overwrite_existing);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, HtmlInBrowser,
                         ::testing::Values(BrowserCase{"circuit", 4},
                                           BrowserCase{"cruise_fl150", 4}),
                         [](const auto& info) { return std::string(info.param.scenario); });

}  // namespace
}  // namespace fr

namespace fr {
namespace {

// A report that is not what the recorder writes, with texts built to
// inject markup and scripts: the page is whole, draws what it can, and
// nothing from the report runs.
TEST(HtmlInBrowserOdd, OddReportGivesAWholeInertPage) {
  const std::string browser = Browser();
  ASSERT_FALSE(browser.empty()) << "no chromium on PATH (scripts/install-deps.sh installs it)";
  const fs::path work =
      fs::temp_directory_path() / ("rptdecode_html_odd_" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);

  const std::string script =
      "</script><script>document.documentElement.setAttribute('data-pwned','1')</script>";
  const std::string markup =
      "<img src=x onerror=\"document.documentElement.setAttribute('data-pwned','2')\">\u2028";
  // Built as text so that members can be missing or of the wrong kind.
  std::string json =
      R"({"start_rec":{"Acft":"SCRIPT","Clk_simu_Z":null,"Duzorav":7},)"
      R"("take_off":{"Metar":[{"RawText":"MARKUP"}],"QNH":"high"},"landing":[],)"
      R"("lift_off":{"TS":1715688008,"RadioAlt":3,"Vario":450,"ias":92},)"
      R"("tracks":[null,{"TS":1715688008,"Lat":45.7,"Lon":5.08,"AltMSL":820,"Altimeter":810,"ias":92},)"
      R"({"TS":1715688010,"Lat":null,"Lon":5.09,"AltMSL":900,"Altimeter":890,"ias":100},)"
      R"({"TS":1715688012,"Lat":45.72,"Lon":5.1,"AltMSL":"x","ias":110},)"
      R"({"TS":1715688014,"Lat":45.73,"Lon":5.11,"AltMSL":1000,"Altimeter":990,"ias":120}],)"
      R"("event":[{"TS":1715688010,"event":"SCRIPT"},{"event":"MARKUP"},7]})";
  const auto put = [&](const std::string& from, const std::string& to) {
    for (auto at = json.find(from); at != std::string::npos; at = json.find(from, at + to.size())) {
      json.replace(at, from.size(), to);
    }
  };
  // JSON string contents: quotes escaped.
  const auto inJson = [](std::string text) {
    std::string out;
    for (const char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  };
  put("SCRIPT", inJson(script));
  put("MARKUP", inJson(markup));
  const fs::path report = work / "odd.rpt";
  const report::WriteResult written = report::AES_Encrypt(report.string(), json);
  ASSERT_TRUE(written.ok()) << written.message;

  const fs::path page = work / "odd.html";
  const std::string decode =
      Quoted(RPTDECODE_PATH) + " --html " + Quoted(page.string()) + " " + Quoted(report.string());
  ASSERT_EQ(std::system(decode.c_str()), 0) << decode;
  std::string html;
  std::string messages;
  ASSERT_TRUE(Open(browser, page, &html, &messages));

  EXPECT_EQ(messages.find(":CONSOLE"), std::string::npos) << messages;
  EXPECT_EQ(html.find("data-pwned=\""), std::string::npos);
  EXPECT_EQ(html.find("data-fr-error=\""), std::string::npos);
  EXPECT_NE(html.find("data-fr-done=\"1\""), std::string::npos);
  EXPECT_NE(html.find("data-fr-profile=\"drawn\""), std::string::npos);
  EXPECT_NE(html.find("Missing or unreadable data"), std::string::npos);
  EXPECT_NE(html.find("report.landing is an array, not an object"), std::string::npos);
  // The texts are shown as text.
  EXPECT_NE(html.find("&lt;img src=x onerror="), std::string::npos);
  EXPECT_NE(html.find("&lt;/script&gt;&lt;script&gt;document.documentElement"), std::string::npos);
  // Three of the four samples have a position; the track is broken at the
  // missing one.
  EXPECT_EQ(Count(PathData(html, "track"), "M"), 2u);
  fs::remove_all(work);
}

}  // namespace
}  // namespace fr

namespace fr {
namespace {

// A made-up flight with a bounced landing analysed beside it, one of whose
// grade steps is built to inject markup: the panel lists both contacts and
// the grade, the step reads as text, and nothing from the file runs.
TEST(LandingInBrowser, PanelShowsTheContactsAndTheGrade) {
  const std::string browser = Browser();
  ASSERT_FALSE(browser.empty()) << "no chromium on PATH (scripts/install-deps.sh installs it)";
  flightview::testfiles::TempFolder folder("rptdecode_html_landing");
  testsupport::SampleFlightFacts facts;
  const fs::path report = flightview::testfiles::WriteSampleReport(folder.path(), 7, 90, &facts);
  ASSERT_FALSE(report.empty());
  landing::LandingResult r = flightview::testfiles::BouncedLanding(facts.touchDown * 1000 + 420);
  const fs::path plainPage = folder.path() / "plain.html";
  const fs::path page = folder.path() / "landing.html";
  const fs::path hostilePage = folder.path() / "hostile.html";
  const auto decode = [&](const fs::path& out) {
    const std::string command =
        Quoted(RPTDECODE_PATH) + " --html " + Quoted(out.string()) + " " + Quoted(report.string());
    return std::system(command.c_str());
  };
  // Without the file first: the panel says the analysis is not there.
  ASSERT_EQ(decode(plainPage), 0);
  flightview::testfiles::WriteLandingBeside(report, r);
  ASSERT_EQ(decode(page), 0);
  r.gradeSteps.push_back(
      "<img src=x onerror=\"document.documentElement.setAttribute('data-pwned','1')\">");
  flightview::testfiles::WriteLandingBeside(report, r);
  ASSERT_EQ(decode(hostilePage), 0);

  std::string html;
  std::string messages;
  ASSERT_TRUE(Open(browser, plainPage, &html, &messages));
  EXPECT_NE(html.find("id=\"landing-no-analysis\""), std::string::npos);
  EXPECT_EQ(html.find("id=\"contacts\""), std::string::npos);

  ASSERT_TRUE(Open(browser, page, &html, &messages));
  EXPECT_EQ(messages.find(":CONSOLE"), std::string::npos) << messages;
  EXPECT_NE(html.find("data-fr-done=\"1\""), std::string::npos);
  EXPECT_EQ(html.find("id=\"landing-no-analysis\""), std::string::npos);
  EXPECT_NE(html.find("id=\"landing-grade\">D</span>"), std::string::npos);
  EXPECT_EQ(Count(html, "<tr id=\"contact"), 2u);
  EXPECT_NE(html.find("<tr id=\"contact1\" class=\"bounce\">"), std::string::npos);
  // The landing panel before the events, as on the page without the file.
  EXPECT_LT(html.find("id=\"contacts\""), html.find("<section class=\"events\">"));

  ASSERT_TRUE(Open(browser, hostilePage, &html, &messages));
  EXPECT_EQ(messages.find(":CONSOLE"), std::string::npos) << messages;
  EXPECT_NE(html.find("data-fr-done=\"1\""), std::string::npos);
  EXPECT_EQ(html.find("data-pwned=\""), std::string::npos);
  // A grade step the analysis never writes: the file is not ours, and the
  // page says so instead of showing it.
  EXPECT_EQ(html.find("id=\"contacts\""), std::string::npos);
  EXPECT_NE(html.find("id=\"landing-no-analysis\""), std::string::npos);
  EXPECT_EQ(html.find("<img src=x"), std::string::npos);

  if (const char* keep = std::getenv("FR_HTML_KEEP")) {
    fs::create_directories(keep);
    fs::copy_file(page, fs::path(keep) / "landing.html", fs::copy_options::overwrite_existing);
  }
}

}  // namespace
}  // namespace fr
