// The logbook over folders of made-up reports with damaged and hostile ones
// among them: rows, the skipped list, totals, the flight pages beside it and
// when they are remade.
#include "flightview/logbook.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "flight_files.h"
#include "flightview/report_reader.h"

namespace fr::flightview {
namespace {

namespace fs = std::filesystem;
using testfiles::Count;
using testfiles::ReadFile;

// Files that are not readable reports, each with what the skipped list says.
struct Damaged {
  const char* name;
  std::string why;  // part of the reason shown
};

std::vector<Damaged> WriteDamaged(const fs::path& folder, const fs::path& good) {
  const std::string bytes = ReadFile(good);
  testfiles::WriteFile(folder / "cut.rpt", bytes.substr(0, bytes.size() - 5));
  std::string flipped = bytes;
  flipped[flipped.size() / 2] ^= 0x5A;
  testfiles::WriteFile(folder / "flipped.rpt", flipped);
  testfiles::WriteFile(folder / "empty.rpt", "");
  testfiles::WriteFile(folder / "notes.rpt", "not a report, just text\n");
  // Hostile: nested far deeper than any report, and a JSON array.
  EXPECT_TRUE(testfiles::WriteJsonReport(folder / "deep.rpt",
                                         std::string(200, '[') + std::string(200, ']')));
  EXPECT_TRUE(testfiles::WriteJsonReport(folder / "array.rpt", "[1,2,3]"));
  fs::create_directories(folder / "folder.rpt");
  return {{"cut.rpt", ""},   {"flipped.rpt", ""},    {"empty.rpt", "empty"},
          {"notes.rpt", ""}, {"deep.rpt", "nested"}, {"array.rpt", "no flight record"}};
}

TEST(Logbook, EveryReadableReportIsARowAndTheRestIsListed) {
  testfiles::TempFolder folder("flightview_logbook");
  const fs::path reports = folder.path() / "reports";
  const fs::path out = folder.path() / "book";
  fs::create_directories(reports);
  fs::create_directories(out);
  fs::path first;
  for (uint32_t seed = 0; seed < 12; ++seed) {
    const fs::path p = testfiles::WriteSampleReport(reports, seed, 40 + seed);
    ASSERT_FALSE(p.empty());
    if (seed == 0) first = p;
  }
  const std::vector<Damaged> damaged = WriteDamaged(reports, first);
  testfiles::WriteFile(reports / "readme.txt", "not a report name");

  const LogbookResult result = WriteLogbook(reports.string(), (out / "logbook.html").string());
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.flights, 12u);
  EXPECT_EQ(result.pagesWritten, 12u);
  ASSERT_EQ(result.skipped.size(), damaged.size());
  for (const Damaged& d : damaged) {
    SCOPED_TRACE(d.name);
    bool found = false;
    for (const LogbookSkip& s : result.skipped) {
      if (s.file != d.name) continue;
      found = true;
      EXPECT_FALSE(s.reason.empty());
      EXPECT_NE(s.reason.find(d.why), std::string::npos) << s.reason;
    }
    EXPECT_TRUE(found);
  }

  const std::string page = ReadFile(out / "logbook.html");
  EXPECT_EQ(Count(page, "<tr id=\"f"), 12u);
  EXPECT_NE(page.find("<td id=\"total-flights\">12</td>"), std::string::npos);
  EXPECT_NE(page.find("Reports that could not be read"), std::string::npos);
  // Each row links to a page that is there; no temporary file is left.
  for (const auto& entry : fs::directory_iterator(reports)) {
    if (entry.path().extension() != ".rpt" || !entry.is_regular_file()) continue;
    const std::string name = entry.path().stem().string() + ".html";
    const bool readable = fs::exists(out / name);
    EXPECT_EQ(page.find("href=\"" + name + "\"") != std::string::npos, readable) << name;
  }
  for (const auto& entry : fs::directory_iterator(out)) {
    EXPECT_EQ(entry.path().extension() == ".tmp", false) << entry.path();
  }

  // A second run remakes no page; a report written again remakes its own.
  const LogbookResult again = WriteLogbook(reports.string(), (out / "logbook.html").string());
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.pagesWritten, 0u);
  // The report made again after its page was written.
  const fs::path firstPage = out / (first.stem().string() + ".html");
  fs::last_write_time(first, fs::last_write_time(firstPage) + std::chrono::minutes(1));
  const LogbookResult touched = WriteLogbook(reports.string(), (out / "logbook.html").string());
  EXPECT_EQ(touched.pagesWritten, 1u);
}

TEST(Logbook, RecursiveOnlyWhenAskedAndOddFolders) {
  testfiles::TempFolder folder("flightview_logbook_rec");
  const fs::path reports = folder.path() / "reports";
  fs::create_directories(reports / "2024" / "may");
  ASSERT_FALSE(testfiles::WriteSampleReport(reports, 1).empty());
  ASSERT_FALSE(testfiles::WriteSampleReport(reports / "2024" / "may", 2).empty());
  const std::string out = (folder.path() / "logbook.html").string();

  LogbookResult flat = WriteLogbook(reports.string(), out);
  ASSERT_TRUE(flat.ok);
  EXPECT_EQ(flat.flights, 1u);
  LogbookOptions deep;
  deep.recursive = true;
  LogbookResult all = WriteLogbook(reports.string(), out, deep);
  ASSERT_TRUE(all.ok);
  EXPECT_EQ(all.flights, 2u);
  // The sub-folder's page is named after its path and linked percent-encoded.
  EXPECT_TRUE(fs::exists(folder.path() / "2024--may--20240514140000.html"));

  struct Case {
    const char* name;
    std::string folder;
    std::string out;
    bool ok;
  };
  const Case cases[] = {
      {"no such folder", (folder.path() / "missing").string(), out, false},
      {"a file, not a folder", (reports / "20240514130000.rpt").string(), out, false},
      {"an empty folder", (folder.path() / "reports" / "2024").string(),
       (folder.path() / "empty.html").string(), true},
      {"the page in a missing folder", reports.string(),
       (folder.path() / "no" / "such" / "l.html").string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LogbookResult r = WriteLogbook(c.folder, c.out);
    EXPECT_EQ(r.ok, c.ok) << r.error;
    EXPECT_EQ(r.error.empty(), c.ok);
  }
  EXPECT_EQ(Count(ReadFile(folder.path() / "empty.html"), "<tr id=\"f"), 0u);
}

TEST(Logbook, PageNamesAndLinks) {
  EXPECT_EQ(FlightPageName("20240514.rpt"), "20240514.html");
  EXPECT_EQ(FlightPageName("a/b/c.RPT"), "a--b--c.html");
  EXPECT_EQ(PercentEncode("Vol d'été #1.html"), "Vol%20d%27%C3%A9t%C3%A9%20%231.html");
  EXPECT_EQ(PercentEncode("a-b_c.d~e"), "a-b_c.d~e");
}

}  // namespace
}  // namespace fr::flightview
