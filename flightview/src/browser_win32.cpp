// Windows: the page is handed to the shell (ShellExecuteExW with the "open"
// verb), which starts the default browser; the cache is %LOCALAPPDATA%.
// Paths are UTF-8 inside and UTF-16 at the calls.
#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <string>

#include "flightview/open.h"
#include "report/wide_text.h"

namespace fr::flightview {

namespace {

class ShellBrowser final : public Browser {
 public:
  bool Show(const std::string& page, std::string* error) override {
    const std::wstring file = report::WidenUtf8(page);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
      *error =
          "no program to show " + page + " (Windows error " + std::to_string(GetLastError()) + ")";
      return false;
    }
    return true;
  }
};

}  // namespace

Browser& SystemBrowser() {
  static ShellBrowser browser;
  return browser;
}

bool ReleaseOwnConsole() {
  // Explorer starts a console program with a console of its own; a command
  // prompt shares its console with the program (two or more processes).
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) == 1) {
    FreeConsole();
    return true;
  }
  return GetConsoleWindow() == nullptr;
}

void ShowFailure(const std::string& text, bool noConsole) {
  if (!noConsole) return;
  const std::wstring message = report::WidenUtf8(text);
  MessageBoxW(nullptr, message.c_str(), L"Flight report", MB_OK | MB_ICONWARNING);
}

std::string PageCacheFolder() {
  const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD got = GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), size);
  if (got == 0 || got >= size) return {};
  value.resize(got);
  return report::NarrowUtf16(value) + "\\VentoraDuzorav\\pages";
}

}  // namespace fr::flightview
