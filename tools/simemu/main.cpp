// simemu: serves an emulated simulator-side module over the POSIX transport
// until SIGINT or SIGTERM (or --seconds). With --scenario it plays a flight
// scenario in real time (scaled by --speed) into the module while serving.
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include "modserver/module.h"
#include "modserver/posix_server.h"
#include "simemu/command_line.h"
#include "simemu/scenario.h"
#include "simemu/scenario_player.h"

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

  // Blocked before any thread starts, so only sigtimedwait below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  fr::modserver::Module module(line.config);
  std::optional<fr::simemu::ScenarioPlayer> player;
  if (!line.scenarioPath.empty()) {
    player.emplace(loaded.scenario, module);
    player->ApplyAt(0.0);  // the first values are there before anyone connects
  }
  fr::modserver::PosixServer server(module, line.dir);
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "simemu: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "simemu: serving in %s (simulator code %u)\n",
               server.RuntimeDirectory().c_str(),
               static_cast<unsigned>(module.GetConfig().simCode));
  fr::simemu::RunRealTime(line, player ? &*player : nullptr, [&](std::chrono::milliseconds limit) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
    const timespec wait{static_cast<time_t>(ns / 1'000'000'000),
                        static_cast<long>(ns % 1'000'000'000)};
    return sigtimedwait(&signals, nullptr, &wait) > 0;
  });
  server.Stop();
  return 0;
}
