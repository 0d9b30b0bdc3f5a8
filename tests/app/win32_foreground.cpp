// Prints the desktop's foreground window as the system sees it, for
// scripts/wine-tests.sh's second-start step: its class and its title, one
// line ("none" when there is none). The X keyboard focus alone cannot say
// it: under Wine the window that a second process brings to the front gets
// the X focus only if that process's destroyed message box has not taken
// the focus down with it first (two X connections, no order between them).
#include <windows.h>

#include <cstdio>

int main() {
  HWND window = GetForegroundWindow();
  if (window == nullptr) {
    std::printf("none\n");
    return 0;
  }
  wchar_t kind[256] = {};
  wchar_t title[256] = {};
  GetClassNameW(window, kind, 256);
  GetWindowTextW(window, title, 256);
  char kindUtf8[1024] = {};
  char titleUtf8[1024] = {};
  WideCharToMultiByte(CP_UTF8, 0, kind, -1, kindUtf8, sizeof(kindUtf8), nullptr, nullptr);
  WideCharToMultiByte(CP_UTF8, 0, title, -1, titleUtf8, sizeof(titleUtf8), nullptr, nullptr);
  std::printf("%s %s\n", kindUtf8, titleUtf8);
  return 0;
}
