// The settings file on Windows. A file in UTF-16 (the form this program
// writes first) or in the ANSI code page goes through the system's
// private-profile functions, with every text and the path through the
// wide-character calls. A file in UTF-8, with or without its byte order
// mark (as Notepad saves it), would be misread by them as ANSI: it goes
// through the portable reader and writer of settings.cpp, which keep it in
// UTF-8.
#include <windows.h>
// <windows.h> maps WriteProfileString to the system's WriteProfileStringA/W;
// the portable writer of settings.h keeps its name.
#undef WriteProfileString

#include <fstream>
#include <vector>

#include "report/wide_text.h"
#include "settings.h"

namespace fr::app {
namespace {

using report::NarrowUtf16;
using report::WidenUtf8;

class Win32ProfileFile final : public ProfileFile {
 public:
  explicit Win32ProfileFile(const std::filesystem::path& file)
      : path_(file), file_(file.wstring()) {}

  bool Exists() const override {
    const DWORD attributes = GetFileAttributesW(file_.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  std::string Read(std::string_view section, std::string_view key, std::string_view defaultValue,
                   std::size_t bufferSize) const override {
    if (bufferSize == 0) return {};
    if (Encoding() == ProfileEncoding::kUtf8) {
      return ReadProfileString(path_, section, key, defaultValue, bufferSize);
    }
    std::vector<wchar_t> buffer(bufferSize, L'\0');
    const DWORD n = GetPrivateProfileStringW(WidenUtf8(section).c_str(), WidenUtf8(key).c_str(),
                                             WidenUtf8(defaultValue).c_str(), buffer.data(),
                                             static_cast<DWORD>(buffer.size()), file_.c_str());
    return NarrowUtf16(std::wstring_view(buffer.data(), n));
  }

  bool Write(std::string_view section, std::string_view key, std::string_view value) override {
    if (Exists() && Encoding() == ProfileEncoding::kUtf8) {
      return WriteProfileString(path_, section, key, value);
    }
    // The system writes a new file in the ANSI code page, which cannot hold
    // every folder name ("Vols ✈"); a file that starts with the UTF-16
    // byte order mark is written in UTF-16. The first write makes it so.
    if (!Exists()) {
      HANDLE file = CreateFileW(file_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        const unsigned char bom[2] = {0xFF, 0xFE};
        DWORD written = 0;
        const BOOL ok = WriteFile(file, bom, sizeof bom, &written, nullptr);
        CloseHandle(file);
        if (!ok || written != sizeof bom) DeleteFileW(file_.c_str());
      }
    }
    return WritePrivateProfileStringW(WidenUtf8(section).c_str(), WidenUtf8(key).c_str(),
                                      WidenUtf8(value).c_str(), file_.c_str()) != FALSE;
  }

 private:
  // The file's encoding from its content (at most the size the reader
  // examines); a missing or unreadable file counts as UTF-16, the system's.
  ProfileEncoding Encoding() const {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return ProfileEncoding::kUtf16;
    std::string content(kMaxSettingsFileBytes, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<std::size_t>(in.gcount()));
    return DetectProfileEncoding(content);
  }

  std::filesystem::path path_;
  std::wstring file_;
};

}  // namespace

std::unique_ptr<ProfileFile> OpenProfileFile(const std::filesystem::path& file) {
  return std::make_unique<Win32ProfileFile>(file);
}

}  // namespace fr::app
