// The settings file reader and writer (app/settings.cpp, plain C++): the
// input becomes a value to store, a buffer size and the bytes of
// "setting.ini". Checks: reading never returns more than the buffer allows,
// a NUL byte or half a UTF-8 sequence it did not find whole; a smaller
// buffer gives a prefix of a larger one; Load always names a folder; a write
// succeeds exactly when the value fits on one line, then reads back as
// written (blanks and one pair of quotes around it dropped) while the other
// key keeps its value.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "fuzz_utf8.h"
#include "settings.h"

namespace {

namespace fs = std::filesystem;

fs::path g_directory;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\x1a';
}

// What a stored value reads back as.
std::string AsRead(std::string_view value) {
  while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
  while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

void CheckRead(const fs::path& file, std::string_view key, size_t bufferSize) {
  const std::string whole = fr::app::ReadProfileString(file, "SETTING", key, "null", 1 << 21);
  const std::string cut = fr::app::ReadProfileString(file, "SETTING", key, "null", bufferSize);
  FUZZ_CHECK(whole.find('\0') == std::string::npos);
  FUZZ_CHECK(bufferSize == 0 ? cut.empty() : cut.size() <= bufferSize - 1);
  FUZZ_CHECK(whole.compare(0, cut.size(), cut) == 0);
  if (!cut.empty() && cut.size() < whole.size()) {
    // A cut value stops before a byte that starts something, never inside
    // a sequence.
    FUZZ_CHECK((static_cast<unsigned char>(whole[cut.size()]) & 0xC0) != 0x80);
  }
  // A cut of well-formed text is well-formed: no half sequence at its end.
  if (WellFormed(whole)) FUZZ_CHECK(WellFormed(cut));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (fs::temp_directory_path() / "fuzz_settings.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  g_directory = pattern;
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(g_directory, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool pathKey = input.ConsumeBool();
  const size_t bufferSize = input.ConsumeIntegralInRange<size_t>(0, 300);
  const std::string value = input.ConsumeRandomLengthString(300);
  const std::string content = input.ConsumeRemainingBytesAsString();

  const fr::app::Settings settings(g_directory);
  const fs::path& file = settings.File();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    FUZZ_CHECK(out.good());
  }

  const fr::app::LoadedSettings loaded = settings.Load();
  FUZZ_CHECK(!loaded.folder.empty());
  FUZZ_CHECK(loaded.folder.find('\0') == std::string::npos);
  FUZZ_CHECK(loaded.folder == settings.DefaultFolder() ||
             loaded.folder.size() < fr::app::Settings::kPathBufferSize);
  CheckRead(file, "Path", bufferSize);
  CheckRead(file, "Language", bufferSize);

  const std::string_view key = pathKey ? "Path" : "Language";
  const std::string_view other = pathKey ? "Language" : "Path";
  const std::string otherBefore =
      fr::app::ReadProfileString(file, "SETTING", other, "null", 1 << 21);
  const bool fits = value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
  const bool written = fr::app::WriteProfileString(file, "SETTING", key, value);
  FUZZ_CHECK(written == fits);
  if (written) {
    FUZZ_CHECK(fr::app::ReadProfileString(file, "SETTING", key, "null", 1 << 21) == AsRead(value));
    FUZZ_CHECK(fr::app::ReadProfileString(file, "SETTING", other, "null", 1 << 21) == otherBefore);
  }
  return 0;
}
