// --open in process, with a browser that only records what it was asked to
// show: the cached page of a report, its reuse, pages for files that are
// not reports, a folder's logbook, and a browser that cannot start.
#include "flightview/open.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "flight_files.h"
#include "flightview/report_reader.h"
#include "flightview/rptdecode_command.h"

namespace fr::flightview {
namespace {

namespace fs = std::filesystem;
using testfiles::ReadFile;

class RecordingBrowser final : public Browser {
 public:
  bool Show(const std::string& page, std::string* error) override {
    shown.push_back(page);
    if (!works) *error = "no browser here";
    return works;
  }
  std::vector<std::string> shown;
  bool works = true;
};

TEST(Open, AReportsPageIsMadeOnceAndShown) {
  testfiles::TempFolder folder("flightview_open");
  const fs::path report = testfiles::WriteSampleReport(folder.path(), 4, 80);
  const std::string cache = (folder.path() / "cache").string();
  RecordingBrowser browser;
  // The name holds the report's size and its modification time in Unix
  // seconds, as the pilot's tools show it.
  fs::last_write_time(report, std::chrono::file_clock::from_sys(
                                  std::chrono::sys_seconds{std::chrono::seconds{1715688000}}));

  const OpenOutcome first = OpenInBrowser(report.string(), cache, browser);
  ASSERT_TRUE(first.shown) << first.error;
  EXPECT_FALSE(first.reused);
  EXPECT_FALSE(first.isProblem);
  ASSERT_EQ(browser.shown.size(), 1u);
  EXPECT_EQ(browser.shown[0], first.page);
  EXPECT_EQ(fs::path(first.page).parent_path(), fs::path(cache));
  EXPECT_EQ(fs::path(first.page).filename().string(),
            "20240514160000-" + std::to_string(fs::file_size(report)) + "-1715688000.html");
  const std::string page = ReadFile(first.page);
  EXPECT_NE(page.find("<h1>Flight report</h1>"), std::string::npos);

  // The second open shows the same page without making it again.
  fs::last_write_time(first.page, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto madeAt = fs::last_write_time(first.page);
  const OpenOutcome second = OpenInBrowser(report.string(), cache, browser);
  EXPECT_TRUE(second.shown);
  EXPECT_TRUE(second.reused);
  EXPECT_EQ(second.page, first.page);
  EXPECT_EQ(fs::last_write_time(first.page), madeAt);

  // A report written again (other size or time) gets a page of its own.
  testfiles::WriteFile(report, ReadFile(report));
  fs::last_write_time(report, fs::file_time_type::clock::now() + std::chrono::hours(1));
  const OpenOutcome third = OpenInBrowser(report.string(), cache, browser);
  EXPECT_FALSE(third.reused);
  EXPECT_NE(third.page, first.page);
}

TEST(Open, FilesThatAreNotReportsGetAPageInPlainWords) {
  testfiles::TempFolder folder("flightview_open_bad");
  const fs::path good = testfiles::WriteSampleReport(folder.path(), 1, 40);
  const std::string bytes = ReadFile(good);
  struct Case {
    const char* name;
    std::string content;  // written as the file; empty name: not written
    int code;
    const char* words;
  };
  const std::vector<Case> cases = {
      {"empty.rpt", "", kEmpty, "The file is empty."},
      {"text.rpt", "Dear pilot,\n", kNotBlockMultiple, "cut short"},
      {"cut.rpt", bytes.substr(0, bytes.size() - 16), kTruncated, "cut short"},
      {"foreign.rpt", std::string(64, 'x'), kWrongKey, "not a flight report of this recorder"},
      {"missing.rpt", "", kUnreadable, "could not be opened"},
  };
  RecordingBrowser browser;
  const std::string cache = (folder.path() / "cache").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder.path() / c.name;
    if (std::string(c.name) != "missing.rpt") testfiles::WriteFile(path, c.content);
    const OpenOutcome o = OpenInBrowser(path.string(), cache, browser);
    EXPECT_TRUE(o.shown) << o.error;
    EXPECT_TRUE(o.isProblem);
    EXPECT_EQ(o.problemCode, c.code);
    const std::string page = ReadFile(o.page);
    EXPECT_NE(page.find("This file cannot be shown as a flight"), std::string::npos);
    EXPECT_NE(page.find(c.words), std::string::npos) << page;
  }
  // A JSON text that is not a flight record.
  const fs::path array = folder.path() / "array.rpt";
  ASSERT_TRUE(testfiles::WriteJsonReport(array, "[\"<script>alert(1)</script>\"]"));
  const OpenOutcome o = OpenInBrowser(array.string(), cache, browser);
  EXPECT_TRUE(o.isProblem);
  EXPECT_NE(ReadFile(o.page).find("not a flight record"), std::string::npos);
}

TEST(Open, AFolderOpensItsLogbookAndFailuresAreReported) {
  testfiles::TempFolder folder("flightview_open_folder");
  const fs::path reports = folder.path() / "My reports";
  fs::create_directories(reports);
  for (uint32_t seed = 0; seed < 3; ++seed) testfiles::WriteSampleReport(reports, seed, 30);
  const std::string cache = (folder.path() / "cache").string();
  RecordingBrowser browser;
  const OpenOutcome o = OpenInBrowser(reports.string(), cache, browser);
  ASSERT_TRUE(o.shown) << o.error;
  EXPECT_EQ(fs::path(o.page).filename(), "logbook.html");
  EXPECT_EQ(testfiles::Count(ReadFile(o.page), "<tr id=\"f"), 3u);

  // Another folder of the same name has a logbook of its own.
  const fs::path other = folder.path() / "elsewhere" / "My reports";
  fs::create_directories(other);
  testfiles::WriteSampleReport(other, 9, 30);
  const OpenOutcome o2 = OpenInBrowser(other.string(), cache, browser);
  ASSERT_TRUE(o2.shown) << o2.error;
  EXPECT_NE(fs::path(o2.page).parent_path(), fs::path(o.page).parent_path());
  EXPECT_EQ(testfiles::Count(ReadFile(o2.page), "<tr id=\"f"), 1u);

  // Through the command line: exit codes and the message when nothing shows.
  browser.works = false;
  std::ostringstream out;
  std::ostringstream err;
  CommandSystem system{&out, &err, &browser, cache};
  EXPECT_EQ(RunRptdecode({"rptdecode", "--open", reports.string()}, system), kUnreadable);
  EXPECT_NE(err.str().find("no browser here"), std::string::npos) << err.str();
  system.cacheFolder.clear();
  EXPECT_EQ(RunRptdecode({"rptdecode", "--open", reports.string()}, system), kUnreadable);
  EXPECT_NE(err.str().find("no folder for the pages"), std::string::npos) << err.str();
}

TEST(Command, OptionsThatDoNotGoTogether) {
  std::ostringstream out;
  std::ostringstream err;
  RecordingBrowser browser;
  const CommandSystem system{&out, &err, &browser, "/nonexistent"};
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const std::vector<Case> cases = {
      {{"--gpx"}, kUsage},
      {{"--gpx", "a.gpx", "--kml", "a.kml", "r.rpt"}, kUsage},
      {{"--csv", "x.rpt", "r.rpt"}, kUsage},
      {{"--recursive", "r.rpt"}, kUsage},
      {{"--logbook", "l.html"}, kUsage},
      {{"--open"}, kUsage},
      {{"--html", "a.html", "--open", "r.rpt"}, kUsage},
      {{"--pretty", "--summary", "/nonexistent/r.rpt"}, kUnreadable},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"rptdecode"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(RunRptdecode(argv, system), c.code) << err.str();
  }
  EXPECT_TRUE(browser.shown.empty());
}

}  // namespace
}  // namespace fr::flightview
