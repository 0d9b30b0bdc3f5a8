// Reads another program's memory counters as Windows reports them
// (GetProcessMemoryInfo with PROCESS_MEMORY_COUNTERS_EX): the program is
// found by its top-level window's class. Prints one line per class:
//
//   CLASS pid P private KiB working-set KiB peak-working-set KiB
//
// and, with --texts, the text of each of the window's controls (asked with
// WM_GETTEXT, which crosses processes), to see what the program shows.
//
// Usage: win32_private_memory.exe [--texts] CLASS|--self [...]   (exit 1
// when a window or its counters cannot be found)
#include <windows.h>
// psapi.h needs the types of windows.h first.
#include <psapi.h>

#include <cstdio>
#include <string>

namespace {

BOOL CALLBACK PrintText(HWND control, LPARAM) {
  wchar_t text[1024] = {};
  DWORD_PTR length = 0;
  if (SendMessageTimeoutW(control, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_BLOCK,
                          2000, &length) != 0 &&
      length > 0) {
    for (wchar_t& c : text) {
      if (c == L'\r' || c == L'\n') c = L' ';
    }
    // UTF-8 out, whatever the console's code page.
    char utf8[4096] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof(utf8), nullptr, nullptr);
    std::printf("  text: %s\n", utf8);
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int status = 0;
  bool texts = false;
  for (int i = 1; i < argc; ++i) {
    if (std::wstring(argv[i]) == L"--texts") {
      texts = true;
      continue;
    }
    // "--self": this program's own counters (the system fills them for the
    // calling process by another path than for another process).
    const bool self = std::wstring(argv[i]) == L"--self";
    HWND window = self ? nullptr : FindWindowW(argv[i], nullptr);
    DWORD pid = self ? GetCurrentProcessId() : 0;
    if (window != nullptr) GetWindowThreadProcessId(window, &pid);
    HANDLE process = self ? GetCurrentProcess()
                     : pid != 0
                         ? OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid)
                         : nullptr;
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    if (process == nullptr ||
        !GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof(counters))) {
      std::fprintf(stderr, "%ls: no window or no counters (error %lu)\n", argv[i], GetLastError());
      status = 1;
    } else {
      std::printf("%ls pid %lu private %llu KiB working-set %llu KiB peak-working-set %llu KiB\n",
                  argv[i], pid, static_cast<unsigned long long>(counters.PrivateUsage) / 1024,
                  static_cast<unsigned long long>(counters.WorkingSetSize) / 1024,
                  static_cast<unsigned long long>(counters.PeakWorkingSetSize) / 1024);
      if (texts) EnumChildWindows(window, PrintText, 0);
    }
    if (process != nullptr && !self) CloseHandle(process);
  }
  std::fflush(stdout);
  return status;
}
