// Host services on Windows: folders through the wide-character file API,
// the decimal separator of the user's regional settings.
#include <windows.h>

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
};

}  // namespace

std::unique_ptr<HostServices> MakeHostServices() {
  return std::make_unique<Win32HostServices>();
}

}  // namespace fr::app
