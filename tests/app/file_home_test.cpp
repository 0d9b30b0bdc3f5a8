// Where setting.ini and the default reports go: the working folder when it
// can keep them, the per-user folder otherwise (not writable; on Windows
// also inside the user's temporary folder, where a program opened inside a
// zip runs).
#include "file_home.h"

#include <gtest/gtest.h>

#include <vector>

#include "presenter.h"
#include "settings.h"
#include "temp_dir.h"

namespace fr::app {
namespace {

using std::filesystem::path;
using testing_support::TempDir;

#ifdef _WIN32
const path kWork = L"D:\\Flights\\Duzorav";
const path kTemp = L"C:\\Users\\Pilot\\AppData\\Local\\Temp\\";
const path kZip = L"C:\\Users\\Pilot\\AppData\\Local\\Temp\\Temp1_duzorav-1.3-win64.zip";
const path kZipOtherCase = L"c:\\users\\pilot\\appdata\\LOCAL\\temp\\Temp1_x.zip\\";
const path kTempLookalike = L"C:\\Users\\Pilot\\AppData\\Local\\Temporary";
const path kUser = L"C:\\Users\\Pilot\\AppData\\Local\\Ventora Duzorav";
#else
const path kWork = "/home/pilot/flights";
const path kTemp = "/var/tmp/pilot/";
const path kZip = "/var/tmp/pilot/unzipped";
const path kZipOtherCase = "/var/tmp/pilot/a/../unzipped/";
const path kTempLookalike = "/var/tmp/pilotX";
const path kUser = "/home/pilot/.local/share/Ventora Duzorav";
#endif

TEST(FileHomeTest, WorkingFolderUnlessItCannotKeepTheFiles) {
  struct Case {
    const char* name;
    FileHomeFacts facts;
    FileHome expected;
  };
  const Case cases[] = {
      {"writable working folder", {kWork, true, kTemp, kUser}, {kWork, false}},
      {"writable, no temporary folder known", {kWork, true, std::nullopt, kUser}, {kWork, false}},
      {"not writable", {kWork, false, kTemp, kUser}, {kUser, true}},
      {"inside the temporary folder", {kZip, true, kTemp, kUser}, {kUser, true}},
      {"the temporary folder itself", {kTemp, true, kTemp, kUser}, {kUser, true}},
      {"inside it, other case and dots", {kZipOtherCase, true, kTemp, kUser}, {kUser, true}},
      {"a folder that only starts alike",
       {kTempLookalike, true, kTemp, kUser},
       {kTempLookalike, false}},
      {"not writable, no per-user folder", {kWork, false, kTemp, std::nullopt}, {kWork, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseFileHome(c.facts), c.expected);
  }
}

// Host services with the facts of the test; folders are created for real.
class FactsHost final : public HostServices {
 public:
  bool CreateFolder(const std::string& folder) override {
    created.push_back(folder);
    std::error_code ec;
    std::filesystem::create_directories(PathFromText(folder), ec);
    return !ec && canCreate;
  }
  std::string DecimalSeparator() override { return {}; }
  bool CanWriteIn(const path&) override { return writable; }
  std::optional<path> TemporaryFolder() override { return std::nullopt; }
  std::optional<path> PerUserFolder() override { return perUser; }
  bool writable = true;
  bool canCreate = true;
  std::optional<path> perUser;
  std::vector<std::string> created;
};

TEST(FileHomeTest, PerUserFolderIsCreatedAndToldOnce) {
  TempDir dir;
  FactsHost host;
  host.writable = false;
  host.perUser = dir.path() / "user" / "Ventora Duzorav";
  const FileHome home = ResolveFileHome(host, dir.path() / "program");
  EXPECT_EQ(home, (FileHome{*host.perUser, true}));
  EXPECT_TRUE(std::filesystem::is_directory(*host.perUser));

  // The window: the default report folder in it, the note before the
  // welcome text until the first other status.
  struct View final : WindowView {
    void Show(const Screen& screen) override { last = screen; }
    void Flash(int, int) override {}
    std::optional<std::string> ChooseFolder(std::string_view, const std::string&) override {
      return std::nullopt;
    }
    void OpenFolder(const std::string&) override {}
    void ShowAbout(const std::string&, const std::string&) override {}
    Screen last;
  } view;
  MyFormPresenter presenter(view, host, home.folder, nullptr);
  presenter.TellFilesKeptIn(PathText(home.folder));
  presenter.Start("1.3.0.0", nullptr);
  EXPECT_EQ(presenter.ReportFolder(), Settings(home.folder).DefaultFolder());
  EXPECT_EQ(view.last.status.text, std::string(pFilesKeptIn[0]) + PathText(home.folder) + ". " +
                                       std::string(pWlecomeMsg[0]));
  presenter.english_CheckedChanged(true);
  EXPECT_EQ(view.last.status.text, std::string(pFilesKeptIn[1]) + PathText(home.folder) + ". " +
                                       std::string(pWlecomeMsg[1]));
  // The settings went to the per-user folder, not the working folder.
  EXPECT_TRUE(std::filesystem::exists(home.folder / "setting.ini"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "program" / "setting.ini"));
  presenter.FSUIPCread_ProgressChanged(kStatusPendingStart, 1);
  presenter.FSUIPCread_ProgressChanged(kStatusWelcome, 0);
  EXPECT_EQ(view.last.status.text, std::string(pWlecomeMsg[1]));
}

TEST(FileHomeTest, FallsBackToTheWorkingFolderWhenThePerUserOneCannotBeMade) {
  TempDir dir;
  FactsHost host;
  host.writable = false;
  host.canCreate = false;
  host.perUser = dir.path() / "user";
  EXPECT_EQ(ResolveFileHome(host, dir.path()), (FileHome{dir.path(), false}));
}

TEST(FileHomeTest, PlatformHostTellsWritableFolders) {
  TempDir dir;
  const std::unique_ptr<HostServices> host = MakeHostServices();
  EXPECT_TRUE(host->CanWriteIn(dir.path()));
  EXPECT_FALSE(host->CanWriteIn(dir.path() / "missing"));
  EXPECT_EQ(dir.EntryCount(), 0);  // the probe is removed
  const std::optional<path> perUser = host->PerUserFolder();
  ASSERT_TRUE(perUser.has_value());
  EXPECT_EQ(perUser->filename(), path("Ventora Duzorav"));
#ifdef _WIN32
  // A program started inside the temporary folder (a zip opened in
  // Explorer) keeps its files in the per-user folder.
  const std::optional<path> temporary = host->TemporaryFolder();
  ASSERT_TRUE(temporary.has_value());
  EXPECT_TRUE(IsInsideFolder(dir.path(), *temporary)) << PathText(dir.path());
#else
  EXPECT_FALSE(host->TemporaryFolder().has_value());
#endif
}

}  // namespace
}  // namespace fr::app
