// The emulator on a real UDP socket bound to 127.0.0.1 (never another
// address): received datagrams go to the emulator, its due datagrams go out
// to their sources, and the beacon goes out once a second when asked for
// (to the loopback multicast group 239.255.1.1:49707 and/or to a loopback
// port).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "xpemu/emulator.h"

namespace fr::xpemu {

struct ServeOptions {
  uint16_t port = kDefaultXPlanePort;  // 0: any free port (told through onListening)
  bool beaconMulticast = false;
  uint16_t beaconPort = 0;    // also send the beacon to 127.0.0.1:beaconPort (0: not)
  bool exitAfterEnd = false;  // end once the scenario has passed its end
  double seconds = 0.0;       // end after this many host seconds (0: never)
};

enum class ServeEnd { kStopped, kScenarioEnded, kTimeUp, kError };

// Serves until `stop` becomes true (checked at least every 50 ms), the
// scenario ends (with exitAfterEnd) or the time is up. `onListening` gets
// the bound port once the socket is open. On kError, `error` says why.
ServeEnd Serve(Emulator& emulator, const ServeOptions& options, const std::atomic<bool>& stop,
               std::string* error, const std::function<void(uint16_t port)>& onListening = {});

// The beacon this emulator sends for a version and port.
[[nodiscard]] Beacon BeaconFor(int version, uint16_t port);

}  // namespace fr::xpemu
