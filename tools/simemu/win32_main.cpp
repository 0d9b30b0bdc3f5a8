// simemu.exe: serves an emulated simulator-side module over the Windows
// transport (hidden "UIPCMAIN" and "FS98MAIN" windows) until Ctrl-C, Ctrl-Break
// or console close, or until --seconds have passed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "simemu/module.h"
#include "simemu/win32_server.h"

namespace {

HANDLE g_stop = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD) {
  SetEvent(g_stop);
  return TRUE;
}

void Usage() {
  std::fprintf(stderr,
               "usage: simemu [--sim-code N] [--xplane] [--fs98-only] [--module-version N]\n"
               "              [--seconds N]\n"
               "  N may be decimal or 0x-prefixed hexadecimal; --seconds 0 (the default)\n"
               "  serves until Ctrl-C.\n");
}

bool ParseNumber(const char* text, unsigned long max, unsigned long* out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || value > max) return false;
  *out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  fr::simemu::Module::Config config;
  unsigned long seconds = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    unsigned long number = 0;
    if (arg == "--sim-code" && hasValue && ParseNumber(argv[++i], 0xFFFF, &number)) {
      config.simCode = static_cast<uint16_t>(number);
    } else if (arg == "--module-version" && hasValue &&
               ParseNumber(argv[++i], 0xFFFFFFFF, &number)) {
      config.moduleVersion = static_cast<uint32_t>(number);
    } else if (arg == "--xplane") {
      config.xplane = true;
    } else if (arg == "--fs98-only") {
      config.serveUipcMain = false;
    } else if (arg == "--seconds" && hasValue && ParseNumber(argv[++i], 86400, &number)) {
      seconds = number;
    } else {
      Usage();
      return 2;
    }
  }

  g_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (g_stop == nullptr) return 1;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

  fr::simemu::Module module(config);
  fr::simemu::Win32Server server(module);
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "simemu: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "simemu: serving through window messages (simulator code %u)\n",
               static_cast<unsigned>(config.simCode));
  std::fflush(stderr);
  WaitForSingleObject(g_stop, seconds == 0 ? INFINITE : static_cast<DWORD>(seconds * 1000));
  server.Stop();
  std::fprintf(stderr, "simemu: stopped after %u exchanges\n", server.Exchanges());
  CloseHandle(g_stop);
  return 0;
}
