// The settings file through the system's private-profile functions, run
// under Wine: defaults, limits, and a Unicode report folder written to
// setting.ini and read back, also by the system's own reader.
#include <gtest/gtest.h>
#include <windows.h>

#include "presenter.h"
#include "report/wide_text.h"
#include "settings.h"
#include "temp_dir.h"

namespace fr::app {
namespace {

using testing_support::TempDir;

// A UTF-8 path whose escaped bytes form multi-byte characters, so the round trip shows whether any
// character is lost or replaced.
const std::string kUnicodeFolder = "C:\\Users\\\xC3\x89lodie\\Documents\\Vols \xE2\x9C\x88";

// Each test gets a fresh temporary folder; settings is declared after dir because members are
// built in declaration order and it needs dir's path.
class Win32SettingsTest : public ::testing::Test {
 protected:
  // The settings file's path as a wide string, as the system's wide private-profile functions take
  // it.
  std::wstring File() const { return settings.File().wstring(); }
  TempDir dir;
  Settings settings{dir.path()};
};

TEST_F(Win32SettingsTest, NoFileGivesTheDefaultFolderWithBackslashesAndFrench) {
  const LoadedSettings loaded = settings.Load();
  // With no file, the folder defaults to the working folder plus "\reports\"; an entry count of
  // zero shows that loading creates no file.
  EXPECT_EQ(loaded.folder, PathText(dir.path()) + "\\reports\\");
  EXPECT_FALSE(loaded.english);
  EXPECT_EQ(dir.EntryCount(), 0);
}

TEST_F(Win32SettingsTest, UnicodeFolderIsWrittenAndReadBack) {
  ASSERT_TRUE(settings.SavePath(kUnicodeFolder));
  ASSERT_TRUE(settings.SaveLanguage(true));
  // The file is UTF-16 (byte order mark first), so every character keeps.
  const std::string bytes = dir.Read("setting.ini");
  ASSERT_GE(bytes.size(), 2u);
  // FF FE is the little-endian UTF-16 byte order mark.
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");

  // A new Settings object reads the file from disk, so nothing held by settings can make this
  // pass.
  const LoadedSettings loaded = Settings(dir.path()).Load();
  EXPECT_EQ(loaded.folder, kUnicodeFolder);
  EXPECT_TRUE(loaded.english);

  // The system's own reader sees the same value.
  wchar_t buffer[260] = {};
  // The fallback "null" is the same value the "null path" case treats as no path.
  GetPrivateProfileStringW(L"SETTING", L"Path", L"null", buffer, 260, File().c_str());
  EXPECT_EQ(std::wstring(buffer), report::WidenUtf8(kUnicodeFolder));

  // A later write replaces only its key.
  ASSERT_TRUE(settings.SaveLanguage(false));
  // Fresh objects each time: the language write must leave the Path key untouched on disk.
  EXPECT_EQ(Settings(dir.path()).Load().folder, kUnicodeFolder);
  EXPECT_FALSE(Settings(dir.path()).Load().english);
}

TEST_F(Win32SettingsTest, ExistingFilesAreReadLikeOnEveryPlatform) {
  struct Case {
    const char* name;
    std::string content;
    std::string folder;  // empty: the default folder
    bool english;
  };
  // With a 260th character 'q' appended, only these 259 are kept, so the 'q' must be dropped.
  const std::string path259(259, 'p');
  const Case cases[] = {
      {"both keys", "[SETTING]\r\nPath=D:\\Vols\\\r\nLanguage=english\r\n", "D:\\Vols\\", true},
      {"capital E selects French", "[SETTING]\r\nLanguage=English\r\n", "", false},
      {"null path", "[SETTING]\r\nPath=null\r\nLanguage=francais\r\n", "", false},
      {"names without case", "[setting]\r\npath=E:\\x\r\nLANGUAGE=english\r\n", "E:\\x", true},
      {"260 characters cut to 259", "[SETTING]\r\nPath=" + path259 + "q\r\n", path259, false},
      {"language cut to 11", "[SETTING]\r\nLanguage=englishXXXXX\r\n", "", false},
      {"other section only", "[OTHER]\r\nPath=F:\\y\r\n", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("setting.ini", c.content);
    const LoadedSettings loaded = settings.Load();
    // An empty expected folder means the default one; "capital E" shows the language value matches
    // case-sensitively while section and key names do not.
    EXPECT_EQ(loaded.folder, c.folder.empty() ? settings.DefaultFolder() : c.folder);
    EXPECT_EQ(loaded.english, c.english);
  }
}

TEST_F(Win32SettingsTest, ExistingAnsiFileKeepsItsOtherLines) {
  // A single-byte file with a comment line and a second section; the language write must keep
  // every existing line.
  dir.Write("setting.ini", "; pilot's note\r\n[SETTING]\r\nPath=D:\\Vols\\\r\n[Other]\r\nk=v\r\n");
  ASSERT_TRUE(settings.SaveLanguage(true));
  const std::string after = dir.Read("setting.ini");
  EXPECT_NE(after.find("; pilot's note"), std::string::npos);
  EXPECT_NE(after.find("Path=D:\\Vols\\"), std::string::npos);
  EXPECT_NE(after.find("Language=english"), std::string::npos);
  EXPECT_NE(after.find("k=v"), std::string::npos);
  const LoadedSettings loaded = settings.Load();
  EXPECT_EQ(loaded.folder, "D:\\Vols\\");
  EXPECT_TRUE(loaded.english);
}

TEST_F(Win32SettingsTest, ReportFolderWithUnicodeNameIsCreatedWithItsParents) {
  const std::string folder = PathText(dir.path()) + "\\\xC3\x89lodie\\Vols \xE2\x9C\x88\\";
  const std::unique_ptr<HostServices> host = MakeHostServices();
  // The missing parents are made along the way; the second call on the existing folder must still
  // succeed.
  ASSERT_TRUE(host->CreateFolder(folder));
  const DWORD attributes = GetFileAttributesW(report::WidenUtf8(folder).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  // The path must both exist and carry the directory attribute, not name a plain file.
  EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_TRUE(host->CreateFolder(folder));  // already there
}

}  // namespace
}  // namespace fr::app
