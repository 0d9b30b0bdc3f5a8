// The bridge's side of X-Plane's UDP interface: subscribes to every dataref
// of the table (RREF, in batches with a short pause between them) and to
// the RPOS stream, reads the replies into an XPlaneState, sends again what
// has gone silent (X-Plane forgets every subscription when it restarts or
// reloads) and ends the subscriptions on request (frequency 0), since
// X-Plane would otherwise keep streaming to a port nobody reads.
//
// Thread: one thread; Step, Unsubscribe and the accessors from that thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xpbridge/protocol.h"
#include "xpbridge/state.h"
#include "xpbridge/udp.h"

namespace fr::xpbridge {

struct ClientOptions {
  Endpoint xplane;          // where X-Plane listens
  uint16_t listenPort = 0;  // the bridge's own UDP port (0: any free port)
  int major = 0;            // X-Plane 11 or 12; 0 when unknown (both weather sets)
  std::size_t batchSize = 100;
  std::chrono::milliseconds batchPause{20};
  // After this long without any datagram every subscription is sent again;
  // a single subscription (or RPOS) unheard this long is sent again, at
  // most this often (requests lost on the way, X-Plane dropping some).
  std::chrono::milliseconds silence{2000};
  Freshness freshness;
};

struct ClientCounters {
  uint64_t requestsSent = 0;  // RREF and RPOS requests
  uint64_t batchesSent = 0;
  uint64_t fullResubscriptions = 0;  // every subscription sent again after silence
  uint64_t rrefDatagrams = 0;
  uint64_t rposDatagrams = 0;
  uint64_t ignoredDatagrams = 0;  // other senders, unknown or malformed datagrams
};

class XPlaneClient {
 public:
  // Opens the socket and queues every subscription. nullptr with *error
  // when the socket cannot be bound.
  [[nodiscard]] static std::unique_ptr<XPlaneClient> Open(const ClientOptions& options,
                                                          std::string* error);

  // Reads what comes for at most `wait` (less when a batch falls due), then
  // sends whatever is due.
  void Step(std::chrono::milliseconds wait);
  // Ends every subscription (frequency 0, in batches with their pauses) and
  // the RPOS stream; blocks for the pauses.
  void Unsubscribe();

  [[nodiscard]] const XPlaneState& State() const { return m_state; }
  [[nodiscard]] const ClientCounters& Counters() const { return m_counters; }
  [[nodiscard]] uint16_t LocalPort() const { return m_socket.LocalPort(); }
  [[nodiscard]] const ClientOptions& Options() const { return m_options; }

 private:
  XPlaneClient(const ClientOptions& options, UdpSocket socket);

  static constexpr int kRposRequest = -1;
  void QueueAll(TimePoint now);
  void QueueStale(TimePoint now);
  void SendDueBatch(TimePoint now);
  bool SendRequest(int index, int frequency);
  void Handle(const uint8_t* data, std::size_t size, const Endpoint& from, TimePoint now);

  ClientOptions m_options;
  UdpSocket m_socket;
  XPlaneState m_state;
  std::deque<int> m_queue;  // subscription indices, kRposRequest for RPOS
  std::vector<std::optional<TimePoint>> m_lastRequest;
  std::optional<TimePoint> m_lastRposRequest;
  std::optional<TimePoint> m_lastFullSend;
  TimePoint m_nextBatch{};
  ClientCounters m_counters;
};

// Waits at most `wait` for an X-Plane beacon on the listener; the beacon and
// where X-Plane listens (the sender's address, the beacon's port).
struct FoundXPlane {
  Beacon beacon;
  Endpoint endpoint;
};
[[nodiscard]] std::optional<FoundXPlane> WaitForBeacon(const UdpSocket& listener,
                                                       std::chrono::milliseconds wait);

}  // namespace fr::xpbridge
