// setting.ini as Notepad saves it, UTF-8 with or without its byte order
// mark, read and written back through the platform's settings file (the
// portable reader on Linux, the system's functions or the portable reader
// on Windows, by the file's encoding). The same cases run in both builds.
#include <gtest/gtest.h>

#include <string>

#include "settings.h"
#include "temp_dir.h"

namespace fr::app {
namespace {

using testing_support::TempDir;

// "D:\Vols été ✈" in UTF-8.
const std::string kFolder = "D:\\Vols \xC3\xA9t\xC3\xA9 \xE2\x9C\x88";
const std::string kBom = "\xEF\xBB\xBF";

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(SettingsEncodingTest, Utf8FilesWithAndWithoutMarkReadAndWriteBack) {
  struct Case {
    const char* name;
    std::string content;
    bool english;
  };
  const Case cases[] = {
      {"mark, CRLF", kBom + "[SETTING]\r\nPath=" + kFolder + "\r\nLanguage=english\r\n", true},
      {"mark, LF", kBom + "[SETTING]\nPath=" + kFolder + "\nLanguage=english\n", true},
      {"no mark, CRLF", "[SETTING]\r\nPath=" + kFolder + "\r\nLanguage=english\r\n", true},
      {"no mark, French", "[SETTING]\r\nLanguage=francais\r\nPath=" + kFolder + "\r\n", false},
      {"mark, blank line first", kBom + "\r\n[SETTING]\r\nPath=" + kFolder + "\r\n", false},
      {"mark, comment first", kBom + "; \xC3\xA9t\xC3\xA9\r\n[SETTING]\r\nPath=" + kFolder + "\r\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("setting.ini", c.content);
    const LoadedSettings loaded = Settings(dir.path()).Load();
    EXPECT_EQ(loaded.folder, kFolder);
    EXPECT_EQ(loaded.english, c.english);

    // A write keeps the encoding, the mark and the one section.
    ASSERT_TRUE(Settings(dir.path()).SaveLanguage(!c.english));
    const std::string after = dir.Read("setting.ini");
    EXPECT_EQ(after.substr(0, 3) == kBom, c.content.substr(0, 3) == kBom);
    EXPECT_EQ(Count(after, "[SETTING]"), 1) << after;
    EXPECT_NE(after.find("Path=" + kFolder), std::string::npos) << after;
    const LoadedSettings again = Settings(dir.path()).Load();
    EXPECT_EQ(again.folder, kFolder);
    EXPECT_EQ(again.english, !c.english);
  }
}

TEST(SettingsEncodingTest, EncodingIsToldFromTheBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    ProfileEncoding expected;
  };
  const Case cases[] = {
      {"UTF-16 mark", std::string("\xFF\xFE[\0S\0", 6), ProfileEncoding::kUtf16},
      {"UTF-8 mark", kBom + "[SETTING]", ProfileEncoding::kUtf8},
      {"ASCII", "[SETTING]\r\nPath=D:\\Vols\r\n", ProfileEncoding::kUtf8},
      {"UTF-8 accents and U+2708", "Path=" + kFolder, ProfileEncoding::kUtf8},
      {"four-byte sequence", "\xF0\x9F\x9B\xA9", ProfileEncoding::kUtf8},
      {"Latin-1 e acute", "Path=D:\\Vols \xE9t\xE9", ProfileEncoding::kAnsi},
      {"overlong slash", "\xC0\xAF", ProfileEncoding::kAnsi},
      {"cut at the end", "Path=\xE2\x9C", ProfileEncoding::kAnsi},
      {"surrogate", "\xED\xA0\x80", ProfileEncoding::kAnsi},
      {"above U+10FFFF", "\xF4\x90\x80\x80", ProfileEncoding::kAnsi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectProfileEncoding(c.bytes), c.expected);
  }
}

}  // namespace
}  // namespace fr::app
