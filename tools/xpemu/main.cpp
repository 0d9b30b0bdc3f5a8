// xpemu: X-Plane's UDP interface on the loopback, for tests. Plays a flight
// scenario in real time as X-Plane datarefs (RREF) and positions (RPOS),
// optionally with its beacon and injected faults, until SIGINT or SIGTERM,
// the scenario's end (--exit-after-end) or --seconds.
#include <csignal>
#include <cstdio>

#include "simemu/scenario.h"
#include "xpemu/command_line.h"
#include "xpemu/emulator.h"
#include "xpemu/server.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) {
  g_stop.store(true);
}

}  // namespace

int main(int argc, char** argv) {
  const fr::xpemu::CommandLineResult parsed = fr::xpemu::ParseCommandLine(argc, argv);
  if (!parsed.ok) {
    std::fprintf(stderr, "xpemu: %s\n%s", parsed.error.c_str(), fr::xpemu::UsageText().c_str());
    return 2;
  }
  const fr::xpemu::CommandLine& line = parsed.line;
  fr::simemu::ScenarioResult loaded;
  if (!line.scenarioPath.empty()) {
    loaded = fr::simemu::LoadScenarioFile(line.scenarioPath);
    if (!loaded.ok()) {
      std::fprintf(stderr, "xpemu: %s\n", loaded.message.c_str());
      return 2;
    }
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  fr::xpemu::Emulator emulator(line.scenarioPath.empty() ? nullptr : &loaded.scenario,
                               line.emulator);
  std::string error;
  const fr::xpemu::ServeEnd end =
      fr::xpemu::Serve(emulator, line.serve, g_stop, &error, [&](uint16_t port) {
        std::fprintf(stderr, "xpemu: X-Plane %d listening on 127.0.0.1:%u\n", line.emulator.version,
                     static_cast<unsigned>(port));
      });
  if (end == fr::xpemu::ServeEnd::kError) {
    std::fprintf(stderr, "xpemu: %s\n", error.c_str());
    return 1;
  }
  const fr::xpemu::EmulatorStats& s = emulator.Stats();
  std::fprintf(
      stderr,
      "xpemu: %s; %llu requests (%llu ignored, %llu beyond a frame's limit), %llu datagrams "
      "sent, %llu lost, "
      "%llu unknown names, %llu restarts, %llu subscriptions after a restart, "
      "%zu subscriptions left\n",
      end == fr::xpemu::ServeEnd::kScenarioEnded ? "scenario ended"
      : end == fr::xpemu::ServeEnd::kTimeUp      ? "time up"
                                                 : "stopped",
      static_cast<unsigned long long>(s.requests), static_cast<unsigned long long>(s.ignored),
      static_cast<unsigned long long>(s.overFrameLimit), static_cast<unsigned long long>(s.sent),
      static_cast<unsigned long long>(s.lost), static_cast<unsigned long long>(s.unknownNames),
      static_cast<unsigned long long>(s.restarts),
      static_cast<unsigned long long>(s.subscribedAfterRestart), emulator.SubscriptionCount());
  return 0;
}
