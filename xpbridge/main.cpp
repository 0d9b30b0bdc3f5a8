// xpbridge: serves X-Plane's values to the recorder (see docs/xplane.md)
// until SIGINT or SIGTERM, then ends its subscriptions and exits 0.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <ctime>

#include "xpbridge/bridge.h"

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
  // Blocked before any thread starts: only the poll below takes them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const auto stopRequested = [&signals] {
    const timespec none{0, 0};
    return sigtimedwait(&signals, nullptr, &none) > 0;
  };
  return fr::xpbridge::RunBridge(parsed.options, stopRequested, stderr);
}
