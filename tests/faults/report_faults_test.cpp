// Report writing that fails at the end of a whole flight: a report folder
// that cannot be created, then fixed by the pilot or by the default folder,
// and a write cut off half-way by the file size limit. The record must come
// out whole, exactly as the undisturbed run wrote it, and no partial file
// may be left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recorder/environment.h"
#include "recorder/loop.h"
#include "recorder/phases.h"
#include "report/report_file.h"
#include "simemu/scenario.h"
#include "virtual_time/scenario_flight.h"

namespace fr {
namespace {

namespace fs = std::filesystem;
using testsupport::ScenarioFlight;

simemu::Scenario Circuit() {
  simemu::ScenarioResult loaded =
      simemu::LoadScenarioFile(std::string(FR_SCENARIO_DIR) + "/circuit.scn");
  EXPECT_TRUE(loaded.ok()) << loaded.message;
  return std::move(loaded.scenario);
}

// The JSON text of the undisturbed circuit's report.
std::string ReferenceJson() {
  ScenarioFlight reference(Circuit(), "report_reference");
  (void)reference.Fly();
  EXPECT_EQ(reference.reports.size(), 1U);
  if (reference.reports.size() != 1) return {};
  const report::DecodeResult decoded = testsupport::DecodeReportFile(reference.reports[0]);
  EXPECT_EQ(decoded.code, report::DecodeError::None) << decoded.message;
  return decoded.json;
}

std::vector<std::string> FilesUnder(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

int Count(const std::vector<ScenarioFlight::Code>& codes, int32_t code) {
  int n = 0;
  for (const auto& c : codes) n += c.code == code ? 1 : 0;
  return n;
}

struct FolderCase {
  const char* name;
  const char* defaultFolder;  // "" = none; "blocked" = cannot be created either
  int pilotChoosesAfter;      // status 97 reports before the pilot picks "chosen"; 0 = never
  const char* landsIn;        // "chosen" or "default"
};

// Tests run as root, so permission bits would not stop the writer: the
// folder's path runs through a regular file instead.
TEST(ReportFaults, UnwritableFolderThenFixed) {
  const std::string expectedJson = ReferenceJson();
  ASSERT_FALSE(expectedJson.empty());
  const FolderCase cases[] = {
      {"the pilot chooses another folder", "", 1, "chosen"},
      {"the default folder takes it", "default", 0, "default"},
      {"both blocked until the pilot chooses", "blocked", 5, "chosen"},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScenarioFlight flight(Circuit(), "report_folder");
    const fs::path root = flight.Folder();
    fs::create_directories(root);
    std::ofstream(root / "file").put('x');
    const std::string blocked = (root / "file" / "reports").string();
    flight.Window().SetReportFolder(blocked);
    const std::string fallback = std::string(c.defaultFolder) == "blocked" ? blocked + "2"
                                 : std::string(c.defaultFolder).empty()
                                     ? std::string()
                                     : (root / c.defaultFolder).string();
    flight.Window().SetDefaultReportFolder(fallback);
    int retries = 0;
    flight.onProgress = [&](int32_t code) {
      if (code != recorder::kCodeReportRetry) return;
      if (++retries == c.pilotChoosesAfter)
        flight.Window().SetReportFolder((root / "chosen").string());
    };
    EXPECT_EQ(flight.Fly(), recorder::LoopEnd::kCancelled);

    EXPECT_EQ(flight.exitRequests, 1);
    EXPECT_GE(Count(flight.codes, recorder::kCodeReportRetry), std::max(1, c.pilotChoosesAfter));
    ASSERT_EQ(flight.reports.size(), 1U);
    EXPECT_EQ(fs::path(flight.reports[0]).parent_path(), root / c.landsIn);
    // Nothing else anywhere: no temporary file, no second report.
    std::vector<std::string> expectedFiles = flight.WrittenFiles();
    expectedFiles.push_back((root / "file").string());
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(FilesUnder(root), expectedFiles);
    const report::DecodeResult decoded = testsupport::DecodeReportFile(flight.reports[0]);
    ASSERT_EQ(decoded.code, report::DecodeError::None) << decoded.message;
    EXPECT_EQ(decoded.json, expectedJson);
    // Every failed attempt went to a blocked folder.
    for (const auto& attempt : flight.writeAttempts) {
      if (!attempt.ok) {
        EXPECT_NE(attempt.folder.find((root / "file").string()), std::string::npos);
      }
    }
  }
}

// What the child reports through its exit status.
enum ChildFault : int {
  kFirstWriteDidNotFail = 1,
  kNotAWriteFailure = 2,
  kPartialFileLeft = 4,
  kNoRetryStatus = 8,
  kRetryFailed = 16,
  kNotTwoAttempts = 32,
  kSetupFailed = 64,
};

// The real writer; after its first failure it looks for left-overs and
// lifts the size limit again, so that the loop's retry can succeed.
class LimitLiftingWriter final : public recorder::ReportWriter {
 public:
  recorder::ReportWriteResult WriteReport(const JSON::Json_record& record,
                                          const std::string& folder, int64_t tick) override {
    const report::WriteResult written = report::WriteReport(record, folder, tick);
    results.push_back(written.code);
    if (written.ok()) return {};
    if (results.size() == 1) {
      leftovers = ScenarioFlight::FilesIn(folder).size();
      rlimit limit{};
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    return {recorder::ReportWriteCode::kFailed, written.message};
  }
  std::vector<report::WriteError> results;
  std::size_t leftovers = 0;
};

TEST(ReportFaults, WriteCutOffBySizeLimitLeavesNothingThenRetrySucceeds) {
  const std::string expectedJson = ReferenceJson();
  ASSERT_FALSE(expectedJson.empty());
  const fs::path folder =
      fs::temp_directory_path() / ("faults_rlimit_" + std::to_string(::getpid()));
  fs::remove_all(folder);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(kSetupFailed);
    limit.rlim_cur = 512;  // the report is a few kilobytes
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(kSetupFailed);
    int status = 0;
    {
      ScenarioFlight flight(Circuit(), "rlimit_child");
      flight.Window().SetReportFolder(folder.string());
      LimitLiftingWriter writer;
      flight.writer = &writer;
      (void)flight.Fly();
      if (writer.results.empty() || writer.results[0] == report::WriteError::None)
        status |= kFirstWriteDidNotFail;
      else if (writer.results[0] != report::WriteError::Write &&
               writer.results[0] != report::WriteError::Flush &&
               writer.results[0] != report::WriteError::Close)
        status |= kNotAWriteFailure;
      if (writer.leftovers != 0) status |= kPartialFileLeft;
      if (Count(flight.codes, recorder::kCodeReportRetry) != 1) status |= kNoRetryStatus;
      if (writer.results.size() != 2) status |= kNotTwoAttempts;
      if (writer.results.empty() || writer.results.back() != report::WriteError::None)
        status |= kRetryFailed;
    }
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // One report; beside it at most its landing file (written or not under
  // the size limit, never half).
  std::vector<std::string> files = ScenarioFlight::FilesIn(folder);
  ASSERT_FALSE(files.empty());
  const std::string report = files.back();  // ".rpt" sorts after ".landing.json"
  EXPECT_EQ(fs::path(report).extension(), ".rpt");
  files.pop_back();
  for (const std::string& other : files) {
    EXPECT_EQ(other, report.substr(0, report.size() - 4) + ".landing.json");
  }
  EXPECT_LE(files.size(), 1U);
  const report::DecodeResult decoded = testsupport::DecodeReportFile(report);
  ASSERT_EQ(decoded.code, report::DecodeError::None) << decoded.message;
  EXPECT_EQ(decoded.json, expectedJson);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace fr
