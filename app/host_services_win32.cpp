// Host services on Windows: folders through the wide-character file API,
// the decimal separator of the user's regional settings, the user's
// temporary and local application data folders.
#include <windows.h>
// SHGetKnownFolderPath needs the base declarations first.
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <system_error>

#include "presenter.h"
#include "report/wide_text.h"

namespace fr::app {
namespace {

class Win32HostServices final : public HostServices {
 public:
  bool CreateFolder(const std::string& folder) override {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(report::WidenUtf8(folder)), ec);
    return !ec;
  }
  std::string DecimalSeparator() override {
    wchar_t separator[8] = {};
    const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, separator,
                                  static_cast<int>(std::size(separator)));
    if (n <= 1) return {};  // none: the loop's own default
    return report::NarrowUtf16(std::wstring_view(separator, static_cast<size_t>(n - 1)));
  }

  bool CanWriteIn(const std::filesystem::path& folder) override {
    wchar_t probe[MAX_PATH] = {};
    // GetTempFileNameW creates the file: it fails where nothing can be written.
    if (GetTempFileNameW(folder.wstring().c_str(), L"dzv", 0, probe) == 0) return false;
    DeleteFileW(probe);
    return true;
  }

  std::optional<std::filesystem::path> TemporaryFolder() override {
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) return std::nullopt;
    return std::filesystem::path(std::wstring(temp, n));
  }

  std::optional<std::filesystem::path> PerUserFolder() override {
    PWSTR local = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)) ||
        local == nullptr) {
      if (local != nullptr) CoTaskMemFree(local);
      return std::nullopt;
    }
    std::filesystem::path folder = std::filesystem::path(local) / L"Ventora Duzorav";
    CoTaskMemFree(local);
    return folder;
  }
};

}  // namespace

std::unique_ptr<HostServices> MakeHostServices() {
  return std::make_unique<Win32HostServices>();
}

}  // namespace fr::app
