// The settings file on Windows: the system's private-profile functions,
// with every text and the path through the wide-character calls.
#include <windows.h>

#include <vector>

#include "report/wide_text.h"
#include "settings.h"

namespace fr::app {
namespace {

using report::NarrowUtf16;
using report::WidenUtf8;

class Win32ProfileFile final : public ProfileFile {
 public:
  explicit Win32ProfileFile(const std::filesystem::path& file) : file_(file.wstring()) {}

  bool Exists() const override {
    const DWORD attributes = GetFileAttributesW(file_.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  std::string Read(std::string_view section, std::string_view key, std::string_view defaultValue,
                   std::size_t bufferSize) const override {
    if (bufferSize == 0) return {};
    std::vector<wchar_t> buffer(bufferSize, L'\0');
    const DWORD n = GetPrivateProfileStringW(WidenUtf8(section).c_str(), WidenUtf8(key).c_str(),
                                             WidenUtf8(defaultValue).c_str(), buffer.data(),
                                             static_cast<DWORD>(buffer.size()), file_.c_str());
    return NarrowUtf16(std::wstring_view(buffer.data(), n));
  }

  bool Write(std::string_view section, std::string_view key, std::string_view value) override {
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
  std::wstring file_;
};

}  // namespace

std::unique_ptr<ProfileFile> OpenProfileFile(const std::filesystem::path& file) {
  return std::make_unique<Win32ProfileFile>(file);
}

}  // namespace fr::app
