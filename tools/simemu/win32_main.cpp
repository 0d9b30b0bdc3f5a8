// simemu.exe: serves an emulated simulator-side module over the Windows
// transport (hidden "UIPCMAIN" and "FS98MAIN" windows) until Ctrl-C,
// Ctrl-Break or console close (or --seconds). With --scenario it plays a
// flight scenario in real time (scaled by --speed) into the module while
// serving, exactly as the POSIX program does.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

#include "modserver/module.h"
#include "modserver/win32_server.h"
#include "simemu/command_line.h"
#include "simemu/scenario.h"
#include "simemu/scenario_player.h"

namespace {

HANDLE g_stop = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD) {
  SetEvent(g_stop);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  const fr::simemu::CommandLineResult parsed = fr::simemu::ParseCommandLine(argc, argv);
  if (!parsed.ok) {
    std::fprintf(stderr, "simemu: %s\n%s", parsed.error.c_str(), fr::simemu::UsageText().c_str());
    return 2;
  }
  const fr::simemu::CommandLine& line = parsed.line;
  fr::simemu::ScenarioResult loaded;
  if (!line.scenarioPath.empty()) {
    loaded = fr::simemu::LoadScenarioFile(line.scenarioPath);
    if (!loaded.ok()) {
      std::fprintf(stderr, "simemu: %s\n", loaded.message.c_str());
      return 2;
    }
    if (line.noLandingOffsets) loaded.scenario.landingOffsets = false;
  }

  g_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (g_stop == nullptr) return 1;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

  fr::modserver::Module module(line.config);
  std::optional<fr::simemu::ScenarioPlayer> player;
  if (!line.scenarioPath.empty()) {
    player.emplace(loaded.scenario, module);
    player->ApplyAt(0.0);  // the first values are there before anyone connects
  }
  fr::modserver::Win32Server server(module);
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "simemu: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "simemu: serving through window messages (simulator code %u)\n",
               static_cast<unsigned>(module.GetConfig().simCode));
  std::fflush(stderr);
  const fr::simemu::RunEnd end = fr::simemu::RunRealTime(
      line, player ? &*player : nullptr, [](std::chrono::milliseconds limit) {
        return WaitForSingleObject(g_stop, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
      });
  server.Stop();
  std::fprintf(stderr, "simemu: stopped after %u exchanges%s\n", server.Exchanges(),
               end == fr::simemu::RunEnd::kScenarioEnded ? " (end of the scenario)" : "");
  CloseHandle(g_stop);
  return 0;
}
