// The xpbridge program: its command line and its run. It finds X-Plane (by
// its beacon, or at the address given), serves the recorder's offsets as a
// module of class "FS98MAIN" over this platform's transport (a socket in the
// runtime directory, or the hidden window on Windows) marked as the X-Plane
// family, keeps the offsets at the latest X-Plane values and, when asked to
// stop, ends its subscriptions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "xpbridge/client.h"
#include "xpbridge/udp.h"

namespace fr::xpbridge {

struct BridgeOptions {
  std::optional<Endpoint> xplane;            // --xplane HOST[:PORT]; none: the beacon
  uint16_t listenPort = kDefaultListenPort;  // --listen-port N (0: any free port)
  std::string runtimeDir;  // --runtime-dir DIR (POSIX); empty: the recorder's default
  bool verbose = false;    // --verbose
};

struct ParsedCommandLine {
  bool ok = false;
  bool help = false;
  std::string error;
  BridgeOptions options;
};

[[nodiscard]] ParsedCommandLine ParseBridgeCommandLine(int argc, const char* const* argv);
[[nodiscard]] std::string BridgeUsage();
// The program's command line read as both programs read it: the options in
// *options, or the exit status when the program ends at once (0 after
// --help, with the usage on `out`; 2 for an error, told on `err`).
[[nodiscard]] std::optional<int> ReadBridgeCommandLine(int argc, const char* const* argv,
                                                       BridgeOptions* options, std::FILE* out,
                                                       std::FILE* err);

// Runs until stopRequested() is true (polled every few tens of milliseconds)
// or Windows ends the session; messages go to `log`. The exit status: 0
// after a stop, 1 when another module already answers the recorder, or the
// server or a socket cannot be set up.
int RunBridge(const BridgeOptions& options, const std::function<bool()>& stopRequested,
              std::FILE* log);

}  // namespace fr::xpbridge
