// The atomic-write seam, the same cases on Linux (POSIX calls) and Windows
// (W calls, run under Wine), with a folder name beyond ASCII.
#include "report/atomic_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "report/json.h"
#include "report/record.h"
#include "report/report_file.h"
#include "seam_test_support.h"

namespace fr::report {
namespace {

namespace fs = std::filesystem;
using testing::PathText;
using testing::ReadFile;
using testing::TempFolder;
using testing::Utf8Path;

const std::string kSep(1, kPathSeparator);
// A pilot's folder as it may be on Windows: a non-ASCII name in the Latin-1
// range, a blank and a character outside the Basic Multilingual Plane's
// Latin part.
const std::string kPilotFolder =
    "\xc3\x89lodie" + kSep + "Documents" + kSep + "Vols \xe2\x9c\x88";  // Élodie, Vols ✈

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(Utf8Path(folder))) {
    names.insert(PathText(entry.path().filename()));
  }
  return names;
}

TEST(AtomicWrite, WritesAndReplacesUnderAUnicodePath) {
  const TempFolder tmp;
  const std::string folder = PathText(tmp.path()) + kSep + kPilotFolder;
  ASSERT_EQ(CreateFolders(folder), "");
  EXPECT_EQ(CreateFolders(folder), "");  // already there
  const std::string path = folder + kSep + "20240105090703.rpt";

  const std::string contents[] = {"first", std::string(200000, 'Z'), "second, shorter"};
  for (const std::string& bytes : contents) {
    const WriteResult r = WriteFileAtomically(path, bytes);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.path, path);
    // The whole new content and nothing of the older, longer file.
    EXPECT_EQ(ReadFile(Utf8Path(path)), bytes);
    EXPECT_EQ(Entries(folder), std::set<std::string>{"20240105090703.rpt"});
  }
}

TEST(AtomicWrite, FailuresNameTheStepAndLeaveWhatWasThere) {
  const TempFolder tmp;
  const std::string base = PathText(tmp.path()) + kSep + kPilotFolder;
  ASSERT_EQ(CreateFolders(base + kSep + "taken.rpt" + kSep + "inside"), "");
  testing::WriteFile(Utf8Path(base + kSep + "taken.rpt" + kSep + "keep"), "kept");

  struct Case {
    const char* name;
    std::string path;
    WriteError code;
  };
  const Case cases[] = {
      {"the name is a folder", base + kSep + "taken.rpt", WriteError::Rename},
      {"the folder is missing", base + kSep + "missing" + kSep + "x.rpt", WriteError::OpenTemp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WriteResult r = WriteFileAtomically(c.path, "new bytes");
    EXPECT_EQ(r.code, c.code) << r.message;
    EXPECT_EQ(r.path, c.path);
    EXPECT_NE(r.message.find(base), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(".tmp"), std::string::npos) << r.message;
  }
  // No temporary file left, the folder and its file untouched.
  EXPECT_EQ(Entries(base), std::set<std::string>{"taken.rpt"});
  EXPECT_EQ(ReadFile(Utf8Path(base + kSep + "taken.rpt" + kSep + "keep")), "kept");
}

TEST(AtomicWrite, CreateFoldersRefusesAPathThroughAFile) {
  const TempFolder tmp;
  const std::string file = PathText(tmp.path()) + kSep + "plain";
  testing::WriteFile(Utf8Path(file), "x");
  EXPECT_NE(CreateFolders(file), "");
  EXPECT_NE(CreateFolders(file + kSep + "below"), "");
  EXPECT_EQ(ReadFile(Utf8Path(file)), "x");
}

// The whole report step into the pilot's folder. With FR_REPORT_EXPORT_DIR
// set, the report is left in <dir>/Élodie/Documents/Vols ✈ together with its
// JSON text in <dir>/expected.json, for a check with other tools (the
// Windows build's report decoded on Linux with openssl and gzip).
TEST(AtomicWrite, ReportIntoThePilotsFolderDecodes) {
  const TempFolder tmp;
  const char* export_dir = std::getenv("FR_REPORT_EXPORT_DIR");
  const std::string base =
      export_dir != nullptr && *export_dir != '\0' ? export_dir : PathText(tmp.path());

  JSON::Json_record record = JSON::NewFlightRecord();
  record.start_rec->Acft = "Robin DR400 \xe2\x80\x93 M\xc3\xa9t\xc3\xa9o";
  record.start_rec->Duzorav = "V1.3";
  int32_t events = 0;
  record_event(record, events, 1704446000, "Engine 1 started");
  const std::string folder = base + kSep + kPilotFolder + kSep;  // trailing separator
  const WriteResult r = WriteReport(record, folder, 1704445623);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.path, folder + "20240105090703.rpt");
  const DecodeResult decoded = DecodeReport(ReadFile(Utf8Path(r.path)));
  ASSERT_EQ(decoded.code, DecodeError::None) << decoded.message;
  EXPECT_EQ(decoded.json, ToJson(record));
  if (export_dir != nullptr && *export_dir != '\0') {
    const WriteResult e = WriteFileAtomically(base + kSep + "expected.json", decoded.json);
    ASSERT_TRUE(e.ok()) << e.message;
  }
}

}  // namespace
}  // namespace fr::report
