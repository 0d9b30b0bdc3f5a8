// X-Plane's UDP side without sockets: the subscriptions it keeps per
// client, what it sends when, and the faults the tests inject. The caller
// feeds it received datagrams and asks it what to send at a time, so the
// same emulator runs under virtual time in tests and in real time in the
// xpemu program.
//
// Subscriptions are kept per (source address, client index), as X-Plane
// does: a second RREF with the same index from the same source replaces the
// first, frequency 0 removes it, and another source's index is its own.
// Each subscription is sent at its own frequency, at most once a frame
// (the frame rate caps it); the values due at one time for one source go
// out together, at most 183 to a datagram.
//
// What X-Plane's documents say and the emulator does by default (sources
// in docs/xpemu.md): X-Plane reads requests once a frame (20 frames a
// second here) and takes at most 140 of them in one frame, dropping the
// rest; a name it does not know is never answered (and never kept); it
// forgets every subscription when it restarts; sim_speed reads 0 while
// paused; the height above ground of y_agl and RPOS is the centre of
// gravity's, above the wheels.
//
// Thread: one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "simemu/scenario.h"
#include "xpemu/protocol.h"
#include "xpemu/xplane_values.h"

namespace fr::xpemu {

// An IPv4 address and port, host byte order.
struct Endpoint {
  uint32_t address = 0x7F000001;
  uint16_t port = 0;
  auto operator<=>(const Endpoint&) const = default;
};

struct Outgoing {
  Endpoint to;
  Bytes datagram;
};

struct Faults {
  int dropFirst = 0;         // the first N requests (RREF, RPOS) are ignored
  double lossPercent = 0.0;  // each datagram, in or out, is lost with this chance
  double silenceAt = -1.0;   // scenario seconds: from here nothing is sent and
  double silenceFor = 0.0;   //   requests are ignored, for this long
  double restartAt = -1.0;   // scenario seconds: every subscription forgotten
  double pauseAt = -1.0;     // scenario seconds: the pilot pauses X-Plane, the
  double pauseFor = 0.0;     //   flight holds (sim_speed 0) for this many host seconds
  uint32_t seed = 1;         // of the loss's random draws
};

struct EmulatorOptions {
  int version = 12;    // 11 or 12
  double speed = 1.0;  // scenario seconds per host second
  // X-Plane's frame rate and the requests it takes in one frame (0: no
  // limit); the rest of a frame's requests are lost.
  int framesPerSecond = 20;
  int requestsPerFrame = 140;
  double cgHeightM = kDefaultCgHeightM;  // centre of gravity above the wheels
  Faults faults;
  // Time zone of the local clock; nullopt: from the longitude at the start.
  std::optional<int> utcOffsetHours;
};

struct EmulatorStats {
  uint64_t requests = 0;        // RREF and RPOS datagrams received
  uint64_t ignored = 0;         // of those, dropped by a fault or the frame limit
  uint64_t overFrameLimit = 0;  // of those, beyond the requests one frame takes
  uint64_t sent = 0;            // datagrams sent
  uint64_t lost = 0;            // datagrams that the loss swallowed on the way out
  uint64_t unknownNames = 0;    // requests for names this version does not know (unanswered)
  uint64_t restarts = 0;        // restarts that forgot the subscriptions
  uint64_t subscribedAfterRestart = 0;  // RREF and RPOS subscriptions made after one
};

class Emulator {
 public:
  // The scenario (not owned, may be null: the flight state's defaults)
  // must outlive the emulator.
  Emulator(const simemu::Scenario* scenario, const EmulatorOptions& options);

  // A datagram from `from` received at `hostSeconds` since the start.
  void Receive(const Endpoint& from, ByteView datagram, double hostSeconds);
  // What is due at `hostSeconds`: RREF values and RPOS positions.
  [[nodiscard]] std::vector<Outgoing> Poll(double hostSeconds);
  // Host seconds of the next datagram due, or a second from now when
  // nothing is subscribed.
  [[nodiscard]] double NextDue(double hostSeconds) const;

  // The flight state and X-Plane's clock at a host time.
  [[nodiscard]] simemu::SimValues ValuesAt(double hostSeconds) const;
  [[nodiscard]] XPlaneContext ContextAt(double hostSeconds) const;
  // The frequency a subscription to `name` from `from` is served at (0:
  // none): the one asked for, at most the frame rate.
  [[nodiscard]] int FrequencyOf(const Endpoint& from, int32_t index) const;
  // The value a subscription to `name` sends at a host time (0 for an
  // unknown name, which a subscription never receives).
  [[nodiscard]] float ValueAt(const std::string& name, double hostSeconds) const;

  [[nodiscard]] std::size_t SubscriptionCount() const { return m_rref.size() + m_rpos.size(); }
  [[nodiscard]] const EmulatorStats& Stats() const { return m_stats; }
  [[nodiscard]] const EmulatorOptions& Options() const { return m_options; }
  // Whether the scenario has passed its end (the values hold from there).
  [[nodiscard]] bool Ended(double hostSeconds) const;

 private:
  struct Subscription {
    std::string name;
    int frequency = 0;
    double nextDue = 0.0;
  };
  [[nodiscard]] double ScenarioSeconds(double hostSeconds) const;
  [[nodiscard]] bool Silent(double hostSeconds) const;
  // The highest frequency served: the frame rate.
  [[nodiscard]] int MaxFrequency() const;
  [[nodiscard]] bool Paused(double hostSeconds) const;
  bool Lose();
  // Counts a request in its frame; false when the frame has taken its limit.
  bool TakeInFrame(double hostSeconds);
  void ApplyRestart(double hostSeconds);
  void Send(std::vector<Outgoing>& out, const Endpoint& to, Bytes datagram);

  const simemu::Scenario* m_scenario;
  EmulatorOptions m_options;
  int m_utcOffset = 0;
  std::map<std::tuple<Endpoint, int32_t>, Subscription> m_rref;
  std::map<Endpoint, Subscription> m_rpos;
  bool m_restarted = false;
  std::mt19937 m_random;
  std::uniform_real_distribution<double> m_percent{0.0, 100.0};
  EmulatorStats m_stats;
  uint64_t m_frame = 0;
  int64_t m_requestFrame = -1;  // the frame of the latest request
  int m_requestsInFrame = 0;
};

// Zulu seconds of the day of a scenario at a time: the clock runs on from
// the last value set, with the seconds (the flight state holds only hours
// and minutes).
[[nodiscard]] double ZuluSecondsAt(const simemu::Scenario& scenario, double seconds);

}  // namespace fr::xpemu
