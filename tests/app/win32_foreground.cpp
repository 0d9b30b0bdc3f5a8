// Prints the desktop's foreground window as the system sees it, for
// scripts/wine-tests.sh's second-start step: its class and its title on the
// first line ("none" when there is none), then "text: ..." for each static
// control in it (a message box's message), all in UTF-8. The X keyboard focus alone cannot say
// it: under Wine the window that a second process brings to the front gets
// the X focus only if that process's destroyed message box has not taken
// the focus down with it first (two X connections, no order between them).
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

void PrintUtf8(const char* prefix, const wchar_t* text) {
  char utf8[4096] = {};
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof(utf8), nullptr, nullptr);
  std::printf("%s%s\n", prefix, utf8);
}

BOOL CALLBACK PrintStatic(HWND child, LPARAM) {
  wchar_t kind[64] = {};
  GetClassNameW(child, kind, 64);
  if (lstrcmpiW(kind, L"Static") == 0) {
    wchar_t text[1024] = {};
    GetWindowTextW(child, text, 1024);
    if (text[0] != L'\0') PrintUtf8("text: ", text);
  }
  return TRUE;
}

}  // namespace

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
  WideCharToMultiByte(CP_UTF8, 0, kind, -1, kindUtf8, sizeof(kindUtf8), nullptr, nullptr);
  PrintUtf8((std::string(kindUtf8) + " ").c_str(), title);
  EnumChildWindows(window, PrintStatic, 0);
  return 0;
}
