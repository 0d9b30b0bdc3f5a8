// xpbridge: serves X-Plane's values to the recorder (see docs/xplane.md)
// until SIGINT or SIGTERM, then ends its subscriptions and exits 0.
#include <csignal>
#include <cstdio>

#include "xpbridge/bridge.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

extern "C" void OnStopSignal(int) {
  g_stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
  const fr::xpbridge::ParsedCommandLine parsed = fr::xpbridge::ParseBridgeCommandLine(argc, argv);
  if (parsed.help) {
    std::fputs(fr::xpbridge::BridgeUsage().c_str(), stdout);
    return 0;
  }
  if (!parsed.ok) {
    std::fprintf(stderr, "xpbridge: %s\n%s", parsed.error.c_str(),
                 fr::xpbridge::BridgeUsage().c_str());
    return 2;
  }
  // The loop looks at the flag every few tens of milliseconds; whichever
  // thread the signal lands on, it only sets the flag.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return fr::xpbridge::RunBridge(
      parsed.options, [] { return g_stop != 0; }, stderr);
}
