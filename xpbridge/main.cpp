// xpbridge: serves X-Plane's values to the recorder (see docs/xplane.md)
// until SIGINT or SIGTERM, then ends its subscriptions and exits 0.
#include <csignal>
#include <cstdio>
#include <optional>

#include "xpbridge/bridge.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

extern "C" void OnStopSignal(int) {
  g_stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
  fr::xpbridge::BridgeOptions options;
  if (const std::optional<int> status =
          fr::xpbridge::ReadBridgeCommandLine(argc, argv, &options, stdout, stderr)) {
    return *status;
  }
  // The loop looks at the flag every few tens of milliseconds; whichever
  // thread the signal lands on, it only sets the flag.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return fr::xpbridge::RunBridge(
      options, [] { return g_stop != 0; }, stderr);
}
