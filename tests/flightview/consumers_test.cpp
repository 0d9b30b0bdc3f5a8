// The exports read by the programs pilots load them into: gpsbabel reads the
// GPX and the KML back, xmllint validates them against the GPX 1.1 and
// KML 2.2 schemas (the subset rptdecode writes, in schemas/, since the tests
// run without network), Python's csv module reads the CSV. Then --open with
// the real Linux launcher, xdg-open, replaced on PATH by a script that
// records what it was asked to open.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "flight_files.h"

namespace fr::flightview {
namespace {

namespace fs = std::filesystem;
using testfiles::Count;
using testfiles::ReadFile;

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs `command` with the shell; its exit code, standard output in `out`.
int Shell(const std::string& command, std::string* out, const fs::path& scratch) {
  const fs::path file = scratch / "command.out";
  const int status = std::system((command + " > " + Quoted(file.string()) + " 2>&1").c_str());
  *out = ReadFile(file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::size_t Lines(const std::string& text) {
  return Count(text, "\n");
}

struct Format {
  const char* option;
  const char* extension;
  const char* schema;    // nullptr: no XML
  const char* gpsbabel;  // input format
};
constexpr Format kXmlFormats[] = {{"--gpx", "gpx", "gpx-1.1-subset.xsd", "gpx"},
                                  {"--kml", "kml", "kml-2.2-subset.xsd", "kml"}};

// The reports: a made-up flight, then the odd ones.
struct Subject {
  std::string name;
  fs::path report;
  std::size_t placed;
  std::size_t kmlPlaced;  // the KML track needs a calendar time for each sample
  std::size_t timed;
  std::size_t marks;  // waypoints / placemarks besides the track (-1: not checked)
};

std::vector<Subject> Subjects(const fs::path& folder) {
  std::vector<Subject> subjects;
  testsupport::SampleFlightFacts facts;
  const fs::path flight = testfiles::WriteSampleReport(folder, 3, 150, &facts);
  subjects.push_back(
      {"a flight", flight, 150, 150, 150, static_cast<std::size_t>(3 + facts.events)});
  int i = 0;
  for (const auto& odd : testfiles::OddReports()) {
    const fs::path path = folder / ("odd" + std::to_string(i++) + ".rpt");
    EXPECT_TRUE(testfiles::WriteJsonReport(path, odd.json));
    subjects.push_back(
        {odd.name, path, odd.placedSamples, odd.kml(), odd.timedSamples, std::size_t(-1)});
  }
  return subjects;
}

TEST(Consumers, GpsbabelAndXmllintReadGpxAndKml) {
  testfiles::TempFolder folder("flightview_consumers");
  const fs::path& dir = folder.path();
  for (const Subject& s : Subjects(dir)) {
    for (const Format& f : kXmlFormats) {
      SCOPED_TRACE(s.name + " " + f.option);
      const fs::path out = dir / (std::string("out.") + f.extension);
      fs::remove(out);
      std::string text;
      ASSERT_EQ(Shell(Quoted(RPTDECODE_PATH) + " " + f.option + " " + Quoted(out.string()) + " " +
                          Quoted(s.report.string()),
                      &text, dir),
                0)
          << text;
      const std::string schema = std::string(FR_SCHEMA_DIR) + "/" + f.schema;
      EXPECT_EQ(
          Shell("xmllint --noout --nonet --schema " + Quoted(schema) + " " + Quoted(out.string()),
                &text, dir),
          0)
          << text;
      // The track read back as points, one line each after unicsv's header.
      ASSERT_EQ(Shell(std::string("gpsbabel -t -i ") + f.gpsbabel + " -f " + Quoted(out.string()) +
                          " -o unicsv -F -",
                      &text, dir),
                0)
          << text;
      const std::size_t points = std::string(f.extension) == "kml" ? s.kmlPlaced : s.placed;
      EXPECT_EQ(points == 0 ? 0 : Lines(text) - 1, points) << text;
      if (s.marks != std::size_t(-1)) {
        ASSERT_EQ(Shell(std::string("gpsbabel -w -i ") + f.gpsbabel + " -f " +
                            Quoted(out.string()) + " -o unicsv -F -",
                        &text, dir),
                  0)
            << text;
        EXPECT_EQ(Lines(text) - 1, s.marks) << text;
        EXPECT_NE(text.find("Touch-down"), std::string::npos) << text;
      }
    }
  }
}

TEST(Consumers, PythonsCsvReaderReadsTheCsv) {
  testfiles::TempFolder folder("flightview_csv");
  const fs::path& dir = folder.path();
  for (const Subject& s : Subjects(dir)) {
    SCOPED_TRACE(s.name);
    const fs::path out = dir / "out.csv";
    std::string text;
    ASSERT_EQ(Shell(Quoted(RPTDECODE_PATH) + " --csv " + Quoted(out.string()) + " " +
                        Quoted(s.report.string()),
                    &text, dir),
              0)
        << text;
    // Rows and the set of row lengths, by the standard library's reader
    // (strict: a stray quote is an error).
    const std::string script =
        "import csv,sys\n"
        "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8'),strict=True))\n"
        "print(len(rows), sorted(set(len(r) for r in rows)), rows[0][0])\n";
    testfiles::WriteFile(dir / "read.py", script);
    ASSERT_EQ(Shell("python3 " + Quoted((dir / "read.py").string()) + " " + Quoted(out.string()),
                    &text, dir),
              0)
        << text;
    EXPECT_EQ(text, std::to_string(s.timed + 1) + " [10] time_utc\n");
  }
}

// --open on Linux: the page is made in $XDG_CACHE_HOME and handed to
// xdg-open, here a script that writes its argument to a file.
TEST(Consumers, OpenHandsThePageToXdgOpen) {
  testfiles::TempFolder folder("flightview_xdg");
  const fs::path& dir = folder.path();
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  const fs::path opened = dir / "opened.txt";
  testfiles::WriteFile(bin / "xdg-open",
                       "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + Quoted(opened.string()) + "\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const fs::path report = testfiles::WriteSampleReport(dir, 5, 60);
  const std::string env = "XDG_CACHE_HOME=" + Quoted((dir / "cache").string()) +
                          " PATH=" + Quoted(bin.string() + ":/usr/bin:/bin") + " ";
  std::string text;
  ASSERT_EQ(Shell(env + Quoted(RPTDECODE_PATH) + " --open " + Quoted(report.string()), &text, dir),
            0)
      << text;
  const std::string first = ReadFile(opened);
  ASSERT_EQ(Lines(first), 1u);
  const fs::path page = first.substr(0, first.size() - 1);
  EXPECT_EQ(page.parent_path(), dir / "cache" / "VentoraDuzorav" / "pages");
  EXPECT_NE(ReadFile(page).find("id=\"landing\""), std::string::npos);

  // Not a report: a page saying so, and the reader's exit code.
  const fs::path junk = dir / "notes.rpt";
  testfiles::WriteFile(junk, "shopping list\n");
  EXPECT_EQ(Shell(env + Quoted(RPTDECODE_PATH) + " --open " + Quoted(junk.string()), &text, dir), 4)
      << text;
  const std::string second = ReadFile(opened).substr(first.size());
  ASSERT_EQ(Lines(second), 1u);
  EXPECT_NE(ReadFile(second.substr(0, second.size() - 1)).find("cut short"), std::string::npos);

  // Without xdg-open: a message, no crash.
  EXPECT_EQ(Shell("XDG_CACHE_HOME=" + Quoted((dir / "cache").string()) + " PATH=/nonexistent " +
                      Quoted(RPTDECODE_PATH) + " --open " + Quoted(report.string()),
                  &text, dir),
            2);
  EXPECT_NE(text.find("xdg-open"), std::string::npos) << text;
}

// scripts/install-desktop.sh: the report type and the desktop entry in a
// user's data folder, the entry the default for the type, and removed again.
TEST(Consumers, DesktopIntegrationForTheUser) {
  testfiles::TempFolder folder("flightview_desktop");
  const fs::path& dir = folder.path();
  fs::create_directories(dir / "home");
  const std::string env = "XDG_DATA_HOME=" + Quoted((dir / "data").string()) +
                          " XDG_CONFIG_HOME=" + Quoted((dir / "config").string()) +
                          " HOME=" + Quoted((dir / "home").string()) + " ";
  const std::string script = Quoted(std::string(FR_SOURCE_DIR) + "/scripts/install-desktop.sh");
  std::string text;
  ASSERT_EQ(Shell(env + "bash " + script + " " + Quoted(RPTDECODE_PATH), &text, dir), 0) << text;
  EXPECT_NE(ReadFile(dir / "data" / "mime" / "globs2").find("application/x-ventora-report:*.rpt"),
            std::string::npos);
  const std::string entry = ReadFile(dir / "data" / "applications" / "ventora-rptdecode.desktop");
  EXPECT_NE(entry.find(std::string("Exec=\"") + RPTDECODE_PATH + "\" --open %f"), std::string::npos)
      << entry;
  EXPECT_NE(entry.find("MimeType=application/x-ventora-report;"), std::string::npos);
  ASSERT_EQ(Shell(env + "XDG_DATA_DIRS=" + Quoted((dir / "data").string() + ":/usr/share") +
                      " xdg-mime query default application/x-ventora-report",
                  &text, dir),
            0);
  EXPECT_EQ(text, "ventora-rptdecode.desktop\n");
  EXPECT_NE(Shell(env + "bash " + script + " /nonexistent/rptdecode", &text, dir), 0);
  ASSERT_EQ(Shell(env + "bash " + script + " --remove", &text, dir), 0) << text;
  EXPECT_FALSE(fs::exists(dir / "data" / "applications" / "ventora-rptdecode.desktop"));
}

}  // namespace
}  // namespace fr::flightview
