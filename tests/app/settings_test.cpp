#include "settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "temp_dir.h"

namespace fr::app {
namespace {

using testing_support::TempDir;

constexpr const char* kDefault = "<default folder>";

class SettingsTest : public ::testing::Test {
 protected:
  TempDir dir;
  Settings settings{dir.path()};
};

TEST_F(SettingsTest, DefaultFolderIsWorkingDirectoryReportsWithSeparator) {
  EXPECT_EQ(settings.DefaultFolder(), dir.path().string() + "/reports/");
  EXPECT_EQ(Settings(std::filesystem::path("/")).DefaultFolder(), "/reports/");
}

TEST_F(SettingsTest, NoFileGivesDefaultsAndCreatesNothing) {
  const LoadedSettings loaded = settings.Load();
  EXPECT_EQ(loaded.folder, settings.DefaultFolder());
  EXPECT_FALSE(loaded.english);
  EXPECT_EQ(dir.EntryCount(), 0);
}

struct LoadCase {
  const char* name;
  std::string content;
  std::string folder;  // kDefault for the default folder
  bool english;
};

TEST_F(SettingsTest, LoadReadsPathAndLanguage) {
  const std::string path259(259, 'p');
  const std::string path260 = path259 + "q";
  const std::string utf8Cut = std::string(258, 'a') + "\xC3\xA9";  // é split by the limit
  const LoadCase cases[] = {
      {"both keys", "[SETTING]\nPath=/data/reports\nLanguage=english\n", "/data/reports", true},
      {"francais", "[SETTING]\nPath=/r\nLanguage=francais\n", "/r", false},
      {"capital E selects French", "[SETTING]\nLanguage=English\n", kDefault, false},
      {"null path", "[SETTING]\nPath=null\nLanguage=null\n", kDefault, false},
      {"empty path names no folder", "[SETTING]\nPath=\n", kDefault, false},
      {"names without case", "[setting]\npath=/x\nLANGUAGE=english\n", "/x", true},
      {"blanks trimmed, backslashes raw",
       "  [ SETTING ]  \n  Path =  C:\\Flights\\Reports\\  \n\tLanguage\t=\tenglish \n",
       "C:\\Flights\\Reports\\", true},
      {"CRLF lines", "[SETTING]\r\nPath=/crlf\r\nLanguage=english\r\n", "/crlf", true},
      {"quotes removed", "[SETTING]\nPath=\"/with space\"\n", "/with space", false},
      {"keys before any section", "Path=/x\nLanguage=english\n", kDefault, false},
      {"keys of another section",
       "[OTHER]\nPath=/other\n[SETTING]\nLanguage=english\n[MORE]\nPath=/more\n", kDefault, true},
      {"first section of the name wins", "[SETTING]\nPath=/one\n[SETTING]\nPath=/two\n", "/one",
       false},
      {"comment line is no key", "[SETTING]\n;Path=/commented\n", kDefault, false},
      {"259 characters kept", "[SETTING]\nPath=" + path259 + "\n", path259, false},
      {"260 characters cut to 259", "[SETTING]\nPath=" + path260 + "\n", path259, false},
      {"cut never splits UTF-8", "[SETTING]\nPath=" + utf8Cut + "\n", std::string(258, 'a'), false},
      {"language cut to 11", "[SETTING]\nLanguage=englishXXXXX\n", kDefault, false},
      {"NUL ends a value", std::string("[SETTING]\nPath=/a\0b\n", 19), "/a", false},
      {"binary garbage", std::string("\x00\xff\xfe[\x01]\x00=\x80\x81\n\x1a\x00", 14), kDefault,
       false},
      {"empty file", "", kDefault, false},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("setting.ini", c.content);
    const LoadedSettings loaded = settings.Load();
    EXPECT_EQ(loaded.folder, c.folder == kDefault ? settings.DefaultFolder() : c.folder);
    EXPECT_EQ(loaded.english, c.english);
  }
}

TEST_F(SettingsTest, LengthLimitsFollowTheBuffers) {
  struct Case {
    std::string value;
    std::size_t bufferSize;
    std::string expected;
  };
  const Case cases[] = {
      {"english", 12, "english"},
      {"abcdefghijk", 12, "abcdefghijk"},   // 11 kept
      {"abcdefghijkl", 12, "abcdefghijk"},  // 12 cut to 11
      {"whatever", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    dir.Write("setting.ini", "[SETTING]\nLanguage=" + c.value + "\n");
    EXPECT_EQ(ReadProfileString(settings.File(), "SETTING", "Language", "null", c.bufferSize),
              c.expected);
  }
  // The default obeys the buffer too, like the Windows function.
  EXPECT_EQ(ReadProfileString(settings.File(), "SETTING", "Missing", "nullnull", 5), "null");
}

TEST_F(SettingsTest, HugeFilesAreReadBoundedWithoutCrash) {
  // A single line of several megabytes, the section after it unreachable.
  dir.Write("setting.ini", std::string(3 * 1024 * 1024, 'x') + "\n[SETTING]\nPath=/late\n");
  EXPECT_EQ(settings.Load().folder, settings.DefaultFolder());
  // A huge value within reach is cut to the buffer.
  dir.Write("setting.ini", "[SETTING]\nPath=" + std::string(2 * 1024 * 1024, 'a') + "\n");
  EXPECT_EQ(settings.Load().folder, std::string(259, 'a'));
}

TEST_F(SettingsTest, DirectoryNamedLikeTheFileGivesDefaultsAndRefusesWrites) {
  std::filesystem::create_directory(dir.path() / "setting.ini");
  const LoadedSettings loaded = settings.Load();
  EXPECT_EQ(loaded.folder, settings.DefaultFolder());
  EXPECT_FALSE(loaded.english);
  EXPECT_FALSE(settings.SaveLanguage(true));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "setting.ini"));
  EXPECT_EQ(dir.EntryCount(), 1);  // no temporary file left behind
}

struct WriteCase {
  const char* name;
  std::optional<std::string> before;  // nullopt: no file
  bool english;                       // writes Language
  std::optional<std::string> path;    // also writes Path afterwards when set
  std::string after;
};

TEST_F(SettingsTest, WritesReplaceOneKeyAndKeepEveryOtherLine) {
  const WriteCase cases[] = {
      {"creates file and section", std::nullopt, true, std::nullopt,
       "[SETTING]\nLanguage=english\n"},
      {"then Path joins the section", std::nullopt, false, "C:\\Vols\\",
       "[SETTING]\nLanguage=francais\nPath=C:\\Vols\\\n"},
      {"replaces in place, CRLF, comments and other sections kept",
       "; my comment\r\n[Other]\r\nLanguage=keep\r\n[setting]\r\n  language = english  \r\n"
       "Path=/old\r\n\r\n[Last]\r\nx=1\r\n",
       false, "/new",
       "; my comment\r\n[Other]\r\nLanguage=keep\r\n[setting]\r\nLanguage=francais\r\n"
       "Path=/new\r\n\r\n[Last]\r\nx=1\r\n"},
      {"key added after the section's last line, before blank lines",
       "[SETTING]\nPath=/p\n\n\n[Next]\nk=v\n", true, std::nullopt,
       "[SETTING]\nPath=/p\nLanguage=english\n\n\n[Next]\nk=v\n"},
      {"section added after other content without final line end", "[Other]\nk=v", true,
       std::nullopt, "[Other]\nk=v\n\n[SETTING]\nLanguage=english\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(settings.File());
    if (c.before) dir.Write("setting.ini", *c.before);
    EXPECT_TRUE(settings.SaveLanguage(c.english));
    if (c.path) {
      EXPECT_TRUE(settings.SavePath(*c.path));
    }
    EXPECT_EQ(dir.Read("setting.ini"), c.after);
    EXPECT_EQ(dir.EntryCount(), 1);  // the temporary file was renamed, none left
  }
}

TEST_F(SettingsTest, WrittenValuesReadBackRaw) {
  const std::string folder = "C:\\Program Files\\Duzorav \\reports\\ é";
  ASSERT_TRUE(settings.SavePath(folder));
  ASSERT_TRUE(settings.SaveLanguage(true));
  const LoadedSettings loaded = settings.Load();
  EXPECT_EQ(loaded.folder, folder);
  EXPECT_TRUE(loaded.english);
}

TEST_F(SettingsTest, UnwritableValuesAndFilesLeaveTheFileAsItWas) {
  const std::string before = "[SETTING]\nPath=/keep\n";
  dir.Write("setting.ini", before);
  EXPECT_FALSE(settings.SavePath("/two\nlines"));
  EXPECT_FALSE(settings.SavePath(std::string("/nul\0byte", 9)));
  EXPECT_EQ(dir.Read("setting.ini"), before);

  // A file too large to rewrite whole is refused rather than cut.
  const std::string huge = before + std::string(kMaxSettingsFileBytes, 'z');
  dir.Write("setting.ini", huge);
  EXPECT_FALSE(settings.SaveLanguage(true));
  EXPECT_EQ(dir.Read("setting.ini").size(), huge.size());
  EXPECT_EQ(dir.EntryCount(), 1);
}

}  // namespace
}  // namespace fr::app
