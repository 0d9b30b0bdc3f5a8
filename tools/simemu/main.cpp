// simemu: serves an emulated simulator-side module over the POSIX transport
// until SIGINT or SIGTERM. With --scenario it plays a flight scenario in real
// time (scaled by --speed) into the module while serving.
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "simemu/module.h"
#include "simemu/posix_server.h"
#include "simemu/scenario.h"
#include "simemu/scenario_player.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: simemu [--dir DIR] [--sim-code N] [--xplane] [--fs98-only]\n"
               "              [--module-version N]\n"
               "              [--scenario FILE [--speed X] [--loop-forever|--exit-after-end]]\n"
               "  N may be decimal or 0x-prefixed hexadecimal; X from 0.01 to 100.\n"
               "  After a scenario's end its last values stay, unless --loop-forever\n"
               "  starts it again or --exit-after-end ends the program (exit code 0).\n");
}

bool ParseNumber(const char* text, unsigned long max, unsigned long* out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || value > max) return false;
  *out = value;
  return true;
}

bool ParseSpeed(const char* text, double* out) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(value >= 0.01 && value <= 100.0)) return false;
  *out = value;
  return true;
}

enum class AfterEnd { kHold, kLoop, kExit };

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  fr::simemu::Module::Config config;
  std::string scenarioPath;
  double speed = 1.0;
  AfterEnd afterEnd = AfterEnd::kHold;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    unsigned long number = 0;
    if (arg == "--dir" && hasValue) {
      dir = argv[++i];
    } else if (arg == "--sim-code" && hasValue && ParseNumber(argv[++i], 0xFFFF, &number)) {
      config.simCode = static_cast<uint16_t>(number);
    } else if (arg == "--module-version" && hasValue &&
               ParseNumber(argv[++i], 0xFFFFFFFF, &number)) {
      config.moduleVersion = static_cast<uint32_t>(number);
    } else if (arg == "--scenario" && hasValue) {
      scenarioPath = argv[++i];
    } else if (arg == "--speed" && hasValue && ParseSpeed(argv[++i], &speed)) {
    } else if (arg == "--loop-forever" && afterEnd == AfterEnd::kHold) {
      afterEnd = AfterEnd::kLoop;
    } else if (arg == "--exit-after-end" && afterEnd == AfterEnd::kHold) {
      afterEnd = AfterEnd::kExit;
    } else if (arg == "--xplane") {
      config.xplane = true;
    } else if (arg == "--fs98-only") {
      config.serveUipcMain = false;
    } else {
      Usage();
      return 2;
    }
  }

  if (scenarioPath.empty() && (speed != 1.0 || afterEnd != AfterEnd::kHold)) {
    Usage();
    return 2;
  }
  fr::simemu::ScenarioResult loaded;
  if (!scenarioPath.empty()) {
    loaded = fr::simemu::LoadScenarioFile(scenarioPath);
    if (!loaded.ok()) {
      std::fprintf(stderr, "simemu: %s\n", loaded.message.c_str());
      return 2;
    }
  }

  // Blocked before any thread starts, so only sigwait below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  fr::simemu::Module module(config);
  std::optional<fr::simemu::ScenarioPlayer> player;
  if (!scenarioPath.empty()) {
    player.emplace(loaded.scenario, module);
    player->ApplyAt(0.0);  // the first values are there before anyone connects
  }
  fr::simemu::PosixServer server(module, dir);
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "simemu: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "simemu: serving in %s (simulator code %u)\n",
               server.RuntimeDirectory().c_str(), static_cast<unsigned>(config.simCode));
  if (!player) {
    int received = 0;
    sigwait(&signals, &received);
    server.Stop();
    return 0;
  }

  // The scenario's clock: host time since the start, scaled. The values are
  // refreshed every 50 ms, well inside the recorder's 180 ms pass.
  const auto start = std::chrono::steady_clock::now();
  const double end = player->EndSeconds();
  const timespec step{0, 50'000'000};
  for (;;) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * speed;
    double t = elapsed;
    if (elapsed > end) {
      if (afterEnd == AfterEnd::kExit) break;
      if (afterEnd == AfterEnd::kLoop && end > 0) t = std::fmod(elapsed, end);
    }
    player->ApplyAt(t);
    if (sigtimedwait(&signals, nullptr, &step) > 0) break;
  }
  server.Stop();
  return 0;
}
