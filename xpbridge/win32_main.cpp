// xpbridge.exe: serves X-Plane's values to the recorder (see docs/xplane.md)
// until Ctrl+C or Ctrl+Break, the console window closed, or Windows ending
// the session; then ends its subscriptions and exits 0.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <optional>

#include "xpbridge/bridge.h"

namespace {

std::atomic<bool> g_stop{false};
HANDLE g_ended = nullptr;  // set once the bridge has ended its subscriptions

// Runs on a thread of its own that Windows starts for each console signal.
// For a closed console window the process is ended as soon as this returns
// (or after about 5 s): wait for the bridge to have told X-Plane first.
BOOL WINAPI OnConsoleSignal(DWORD signal) {
  g_stop.store(true);
  if (signal != CTRL_C_EVENT && signal != CTRL_BREAK_EVENT && g_ended != nullptr) {
    WaitForSingleObject(g_ended, 4500);
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  fr::xpbridge::BridgeOptions options;
  if (const std::optional<int> status =
          fr::xpbridge::ReadBridgeCommandLine(argc, argv, &options, stdout, stderr)) {
    return *status;
  }
  if (!options.runtimeDir.empty()) {
    std::fprintf(stderr, "xpbridge: --runtime-dir is not used on Windows\n");
  }
  g_ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleSignal, TRUE);
  const int status = fr::xpbridge::RunBridge(
      options, [] { return g_stop.load(); }, stderr);
  std::fflush(stderr);
  if (g_ended != nullptr) SetEvent(g_ended);
  return status;
}
