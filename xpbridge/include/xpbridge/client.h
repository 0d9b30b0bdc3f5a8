// The bridge's side of X-Plane's UDP interface: subscribes to every dataref
// of the table (RREF) and to the RPOS stream, paced so that no X-Plane frame
// gets more requests than it takes (requests.h), reads the replies into an
// XPlaneState, asks again for what has not answered (X-Plane forgets every
// subscription when it restarts or reloads), gives up on names this X-Plane
// does not have, and ends the subscriptions on request (frequency 0, repeated
// until nothing streams), since X-Plane would otherwise keep streaming to a
// port nobody reads.
//
// Subscriptions are X-Plane's per (address and port, index): a bridge
// started again on the same port first ends whatever a bridge killed
// before it left streaming there.
//
// Thread: one thread; Step, Unsubscribe and the accessors from that thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xpbridge/protocol.h"
#include "xpbridge/requests.h"
#include "xpbridge/state.h"
#include "xpbridge/udp.h"

namespace fr::xpbridge {

// The bridge's own UDP port unless told otherwise: a fixed port, so that a
// bridge started again owns, and can end, the streams of one that was
// killed.
inline constexpr uint16_t kDefaultListenPort = 49020;

struct ClientOptions {
  Endpoint xplane;                           // where X-Plane listens
  uint16_t listenPort = kDefaultListenPort;  // the bridge's own UDP port (0: any free port)
  int major = 0;                             // X-Plane 11 or 12; 0 when unknown (both weather sets)
  RequestOptions requests;
  Freshness freshness;
  // Unsubscribing: after the requests, how long to listen for anything
  // still streaming, and how many rounds at most.
  std::chrono::milliseconds unsubscribeListen{1200};
  int unsubscribeRounds = 4;
};

struct ClientCounters {
  uint64_t requestsSent = 0;  // RREF and RPOS requests, subscriptions and ends
  uint64_t batchesSent = 0;
  uint64_t requestsResent = 0;  // subscriptions asked for again
  uint64_t rateChanges = 0;     // asked for again at another frequency (near the ground)
  uint64_t clearRequests = 0;   // ends sent at the start for a killed bridge's streams
  uint64_t rrefDatagrams = 0;
  uint64_t rposDatagrams = 0;
  uint64_t ignoredDatagrams = 0;  // other senders, unknown or malformed datagrams
  uint64_t unsubscribeRounds = 0;
};

class XPlaneClient {
 public:
  // Opens the socket, ends what a killed earlier bridge left streaming to
  // its port (the pauses block), and plans every subscription. nullptr with
  // *error when the socket cannot be bound.
  [[nodiscard]] static std::unique_ptr<XPlaneClient> Open(const ClientOptions& options,
                                                          std::string* error);

  // Reads what comes for at most `wait` (less when a batch falls due), then
  // sends the batch that is due.
  void Step(std::chrono::milliseconds wait);
  // Ends every subscription and the RPOS stream (frequency 0, paced), then
  // listens: whatever still streams is ended again, for a few rounds.
  // Blocks for the pauses and the listening. Returns whether the stream
  // stopped.
  bool Unsubscribe();

  [[nodiscard]] const XPlaneState& State() const { return m_state; }
  [[nodiscard]] const ClientCounters& Counters() const { return m_counters; }
  [[nodiscard]] uint16_t LocalPort() const { return m_socket.LocalPort(); }
  [[nodiscard]] const ClientOptions& Options() const { return m_options; }
  // The frequency the vertical speed and on-ground flag are asked for now.
  [[nodiscard]] int NearGroundRowsHz() const { return m_planner.NearGroundRowsHz(); }
  // Names found unavailable since the last call (for the bridge to tell).
  [[nodiscard]] std::vector<std::string> TakeNewlyUnavailable();

 private:
  XPlaneClient(const ClientOptions& options, UdpSocket socket);

  [[nodiscard]] std::string Encode(const Request& request) const;
  bool SendDatagram(const std::string& bytes);
  // Sends `requests` paced (blocking for the pauses), reading and dropping
  // whatever comes meanwhile; the indices heard go to *heard.
  void SendPaced(const std::vector<std::string>& requests, std::vector<int32_t>* heard, bool* rpos);
  // Reads for `wait`; the indices heard (RREF) and whether RPOS came.
  void Drain(std::chrono::milliseconds wait, std::vector<int32_t>* heard, bool* rpos);
  void ClearEarlierStreams();
  void Handle(const uint8_t* data, std::size_t size, const Endpoint& from, TimePoint now);

  ClientOptions m_options;
  UdpSocket m_socket;
  XPlaneState m_state;
  RequestPlanner m_planner;
  bool m_morePending = true;  // the last batch was full (or none was sent yet)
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
