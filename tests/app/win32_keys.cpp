// Not a test by itself: the window for scripts/wine-tests.sh to type into
// with real key and mouse events (xdotool). It shows the Win32 window alone
// (no recording loop) with the program's own message loop and keyboard
// filter, and prints on standard output, one line each:
//   ready X Y          the status box's centre on the screen (to click)
//   focus NAME         the control that now has the keyboard focus
//   about|choose|open  a button was pressed
//   closed             the window was closed (close box, Alt+F4)
// Ends with status 0 when the window is closed.
#include <windows.h>
// COM for the folder dialog, as in the program.
#include <objbase.h>

#include <cstdio>
#include <string>

#include "win32_form.h"

namespace {

constexpr UINT_PTR kFocusTimer = 1;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main() {
  using fr::app::Win32Form;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  fr::app::Win32FormOptions options;
  options.workingDirectory = std::filesystem::path(temp);
  options.productVersion = "1.3.0.0";
  options.dpi = 96;
  options.showAbout = [](const std::string&, const std::string&) { Say("about"); };
  options.chooseFolder = [](std::string_view, const std::string&) -> std::optional<std::string> {
    Say("choose");
    return std::nullopt;
  };
  options.openFolder = [](const std::string&) { Say("open"); };
  options.flash = [](int, int) {};
  Win32Form form(std::move(options));
  ShowWindow(form.Handle(), SW_SHOWNORMAL);
  UpdateWindow(form.Handle());
  SetForegroundWindow(form.Handle());

  RECT status{};
  GetWindowRect(form.Control("duzoravStatus"), &status);
  Say("ready " + std::to_string((status.left + status.right) / 2) + " " +
      std::to_string((status.top + status.bottom) / 2));

  // The focus, polled: no message tells a window which child has it.
  SetTimer(nullptr, kFocusTimer, 30, nullptr);
  HWND shown = nullptr;
  const char* names[] = {"duzoravStatus", "outputFolderSel", "setOuputFolder", "openOutputFolder",
                         "about",         "francais",        "english"};
  MSG message{};
  int status_code = 0;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER && message.hwnd == nullptr) {
      HWND focus = GetFocus();
      if (focus != shown) {
        shown = focus;
        for (const char* name : names) {
          if (form.Control(name) == focus) Say(std::string("focus ") + name);
        }
      }
      continue;
    }
    if (!form.TranslateKeys(message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  status_code = static_cast<int>(message.wParam);
  Say("closed");
  return status_code;
}
