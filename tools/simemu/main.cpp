// simemu: serves an emulated simulator-side module over the POSIX transport
// until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "simemu/module.h"
#include "simemu/posix_server.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: simemu [--dir DIR] [--sim-code N] [--xplane] [--fs98-only]\n"
               "              [--module-version N]\n"
               "  N may be decimal or 0x-prefixed hexadecimal.\n");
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
  std::string dir;
  fr::simemu::Module::Config config;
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
    } else if (arg == "--xplane") {
      config.xplane = true;
    } else if (arg == "--fs98-only") {
      config.serveUipcMain = false;
    } else {
      Usage();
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
  fr::simemu::PosixServer server(module, dir);
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "simemu: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "simemu: serving in %s (simulator code %u)\n",
               server.RuntimeDirectory().c_str(), static_cast<unsigned>(config.simCode));
  int received = 0;
  sigwait(&signals, &received);
  server.Stop();
  return 0;
}
