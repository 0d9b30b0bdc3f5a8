// The logbook of a folder of made-up reports (hundreds, a few damaged) in
// headless Chromium: every row present, sorted by the address's order, no
// console message, nothing fetched from the network, every link to a flight
// page that exists.
//
// FR_HTML_KEEP=<folder> keeps the logbook and its pages (the screenshots in
// docs/ are made from them).
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "browser_harness.h"
#include "flight_files.h"
#include "landing_files.h"

namespace fr {
namespace {

namespace fs = std::filesystem;
using namespace browser_harness;

constexpr int kReports = 200;

// The values of one column (data-v of its cells) in the order of the rows.
std::vector<double> ColumnValues(const std::string& dom, int column) {
  std::vector<double> values;
  const std::regex row("<tr id=\"f\\d+\"[^>]*>(.*?)</tr>");
  const std::regex cell("<td( data-v=\"([^\"]*)\")?[^>]*>");
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), row); it != std::sregex_iterator();
       ++it) {
    const std::string cells = (*it)[1];
    int index = 0;
    for (auto c = std::sregex_iterator(cells.begin(), cells.end(), cell);
         c != std::sregex_iterator(); ++c, ++index) {
      if (index != column) continue;
      if ((*c)[2].matched) values.push_back(std::stod((*c)[2]));
      break;
    }
  }
  return values;
}

// The text of one column's cells in the order of the rows.
std::vector<std::string> ColumnTexts(const std::string& dom, int column) {
  std::vector<std::string> texts;
  const std::regex row("<tr id=\"f\\d+\"[^>]*>(.*?)</tr>");
  const std::regex cell("<td[^>]*>(.*?)</td>");
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), row); it != std::sregex_iterator();
       ++it) {
    const std::string cells = (*it)[1];
    int index = 0;
    for (auto c = std::sregex_iterator(cells.begin(), cells.end(), cell);
         c != std::sregex_iterator(); ++c, ++index) {
      if (index == column) {
        texts.push_back((*c)[1]);
        break;
      }
    }
  }
  return texts;
}

// Flights with landing analyses of every grade and flights without one:
// sorted by the touch-down rate, and by the grade (A..F, the ungraded last
// either way).
TEST(LogbookInBrowser, SortsByTouchDownRateAndGrade) {
  const std::string browser = Browser();
  ASSERT_FALSE(browser.empty()) << "no chromium on PATH (scripts/install-deps.sh installs it)";
  flightview::testfiles::TempFolder folder("flightview_logbook_grades");
  const fs::path reports = folder.path() / "reports";
  fs::create_directories(reports);
  // Out of order on purpose: the folder's name order is not the grades'.
  const std::string grades = "CFA-DB-E";
  for (std::size_t i = 0; i < grades.size(); ++i) {
    const fs::path p =
        flightview::testfiles::WriteSampleReport(reports, static_cast<uint32_t>(i + 1), 40);
    ASSERT_FALSE(p.empty());
    if (grades[i] == '-') continue;
    landing::LandingResult r = flightview::testfiles::BouncedLanding(1715688000000);
    r.grade = std::string(1, grades[i]);
    r.contacts[0].rateFpm = -100.0 * static_cast<double>(i + 1) - 0.5;
    flightview::testfiles::WriteLandingBeside(p, r);
  }
  const fs::path page = folder.path() / "logbook.html";
  const std::string command = Quoted(RPTDECODE_PATH) + " --logbook " + Quoted(page.string()) + " " +
                              Quoted(reports.string()) + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::string dom;
  std::string log;
  // Column 4: the rate, hardest first.
  ASSERT_TRUE(Open(browser, page, &dom, &log, "#sort=4-asc"));
  EXPECT_EQ(log.find(":CONSOLE"), std::string::npos) << log;
  EXPECT_NE(dom.find("data-fr-done=\"1\""), std::string::npos);
  const std::vector<double> rates = ColumnValues(dom, 4);
  ASSERT_EQ(rates.size(), grades.size());
  EXPECT_TRUE(std::is_sorted(rates.begin(), rates.end()));
  // Those from the reports alone carry the mark.
  EXPECT_EQ(Count(dom, "class=\"from-report\""), 2u);

  // Column 5: the grade, both ways.
  ASSERT_TRUE(Open(browser, page, &dom, &log, "#sort=5-asc"));
  EXPECT_EQ(log.find(":CONSOLE"), std::string::npos) << log;
  const std::vector<std::string> dash(2, "\xE2\x80\x94");
  std::vector<std::string> expected = {"A", "B", "C", "D", "E", "F"};
  expected.insert(expected.end(), dash.begin(), dash.end());
  EXPECT_EQ(ColumnTexts(dom, 5), expected);
  ASSERT_TRUE(Open(browser, page, &dom, &log, "#sort=5-desc"));
  expected = {"F", "E", "D", "C", "B", "A"};
  expected.insert(expected.end(), dash.begin(), dash.end());
  EXPECT_EQ(ColumnTexts(dom, 5), expected);
}

TEST(LogbookInBrowser, EveryRowSortedWithoutConsoleMessagesOrNetwork) {
  const std::string browser = Browser();
  ASSERT_FALSE(browser.empty()) << "no chromium on PATH (scripts/install-deps.sh installs it)";
  flightview::testfiles::TempFolder folder("flightview_logbook_browser");
  const fs::path reports = folder.path() / "reports";
  const fs::path book = folder.path() / "book";
  fs::create_directories(reports);
  fs::create_directories(book);
  fs::path first;
  for (int i = 0; i < kReports; ++i) {
    const fs::path p =
        flightview::testfiles::WriteSampleReport(reports, static_cast<uint32_t>(i), 30 + i % 50);
    ASSERT_FALSE(p.empty());
    if (i == 0) first = p;
  }
  // Damaged ones, and a name that needs escaping in a link.
  const std::string bytes = ReadFile(first);
  flightview::testfiles::WriteFile(reports / "cut.rpt", bytes.substr(0, bytes.size() / 2));
  flightview::testfiles::WriteFile(reports / "empty.rpt", "");
  flightview::testfiles::WriteFile(reports / "<b>notes<i>.rpt", "text");
  fs::copy_file(first, reports / "Vol d'été #2.rpt");

  const fs::path page = book / "logbook.html";
  const std::string command = Quoted(RPTDECODE_PATH) + " --logbook " + Quoted(page.string()) + " " +
                              Quoted(reports.string()) + " 2>/dev/null >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  // Sorted by distance, longest first (column 3), through the address.
  std::string dom;
  std::string log;
  ASSERT_TRUE(Open(browser, page, &dom, &log, "#sort=3-desc"));
  EXPECT_EQ(log.find(":CONSOLE"), std::string::npos) << log;
  EXPECT_NE(dom.find("data-fr-done=\"1\""), std::string::npos);
  EXPECT_EQ(dom.find("data-fr-error=\""), std::string::npos);
  EXPECT_NE(dom.find("data-fr-rows=\"" + std::to_string(kReports + 1) + "\""), std::string::npos);
  EXPECT_EQ(Count(dom, "<tr id=\"f"), static_cast<std::size_t>(kReports + 1));
  EXPECT_EQ(Count(dom, "class=\"logbook-track"), static_cast<std::size_t>(kReports + 1));
  const std::vector<double> distances = ColumnValues(dom, 3);
  ASSERT_EQ(distances.size(), static_cast<std::size_t>(kReports + 1));
  EXPECT_TRUE(std::is_sorted(distances.rbegin(), distances.rend()));
  // Sorted by distance, the dates are no longer in order.
  const std::vector<double> dates = ColumnValues(dom, 0);
  EXPECT_FALSE(std::is_sorted(dates.begin(), dates.end()));
  // The damaged files are listed by name, their markup as text.
  EXPECT_NE(dom.find("&lt;b&gt;notes&lt;i&gt;.rpt"), std::string::npos);
  EXPECT_NE(dom.find("cut.rpt"), std::string::npos);

  // Nothing from the network: no address outside the page's folder.
  EXPECT_EQ(dom.find("src=\"http"), std::string::npos);
  EXPECT_EQ(dom.find("href=\"http"), std::string::npos);
  EXPECT_EQ(log.find("net::ERR"), std::string::npos) << log;

  // Every link leads to a page beside the logbook.
  const std::regex link("href=\"([^\"#]+)\"");
  std::set<std::string> targets;
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), link); it != std::sregex_iterator();
       ++it) {
    std::string name = (*it)[1];
    // Percent-decoding: the links are made with PercentEncode.
    std::string decoded;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (name[i] == '%' && i + 2 < name.size() + 0) {
        decoded += static_cast<char>(std::stoi(name.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += name[i];
      }
    }
    targets.insert(decoded);
  }
  EXPECT_EQ(targets.size(), static_cast<std::size_t>(kReports + 1));
  for (const std::string& t : targets) EXPECT_TRUE(fs::exists(book / t)) << t;

  if (const char* keep = std::getenv("FR_HTML_KEEP")) {
    fs::create_directories(keep);
    fs::copy_file(page, fs::path(keep) / "logbook.html", fs::copy_options::overwrite_existing);
  }
}

}  // namespace
}  // namespace fr
