/*
 * Talks to X-Plane over one UDP socket. XPlaneState collects the RREF and RPOS replies, and the
 * planner decides which requests fall due and when. Open binds the socket and, on a fixed port,
 * first ends streams an earlier bridge may have left running. Each Step waits for and handles
 * datagrams from X-Plane's address, then sends the batch the planner has due. SendPaced and Drain
 * send fixed lists under a RequestPacer's pauses and listen meanwhile; ClearEarlierStreams and
 * Unsubscribe use them to send frequency-0 ends. WaitForBeacon is a separate helper for finding
 * X-Plane by its multicast beacon.
 */
#include "xpbridge/client.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <utility>

namespace fr::xpbridge {
namespace {

// Empty when EncodeRref refuses the request; SendDatagram then sends nothing and counts nothing.
std::string RrefBytes(int frequency, int index, const std::string& name) {
  const auto bytes = EncodeRref(frequency, index, name);
  if (!bytes) return {};
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

}  // namespace

// Returns nullptr, with *error set by UdpSocket::Open, when the socket cannot be opened.
std::unique_ptr<XPlaneClient> XPlaneClient::Open(const ClientOptions& options, std::string* error) {
  std::optional<UdpSocket> socket = UdpSocket::Open(options.listenPort, error);
  if (!socket) return nullptr;
  std::unique_ptr<XPlaneClient> client(new XPlaneClient(options, std::move(*socket)));
  client->ClearEarlierStreams();
  return client;
}

XPlaneClient::XPlaneClient(const ClientOptions& options, UdpSocket socket)
    : m_options(options),
      m_socket(std::move(socket)),
      m_state(options.major, options.freshness),
      m_planner(options.requests) {}

// Precondition: apart from kRposRequest, request.index must be a valid index into the
// subscriptions, since it is used unchecked.
std::string XPlaneClient::Encode(const Request& request) const {
  if (request.index == kRposRequest) return EncodeRpos(request.frequency);
  const Subscription& sub = m_state.Subscriptions()[static_cast<std::size_t>(request.index)];
  return RrefBytes(request.frequency, request.index, sub.name);
}

// requestsSent counts only datagrams that SendTo reports as sent.
bool XPlaneClient::SendDatagram(const std::string& bytes) {
  const bool sent = !bytes.empty() && m_socket.SendTo(m_options.xplane, bytes.data(), bytes.size());
  if (sent) ++m_counters.requestsSent;
  return sent;
}

// Listens until now + wait and records only which RREF indices and whether RPOS arrived, without
// touching the state. Truncated datagrams and other senders are skipped. The time left is clamped
// to 0, so a pass after the deadline polls and then returns.
void XPlaneClient::Drain(std::chrono::milliseconds wait, std::vector<int32_t>* heard, bool* rpos) {
  std::array<uint8_t, kMaxDatagramBytes> buffer{};
  const TimePoint end = SteadyClock::now() + wait;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
    Endpoint from;
    bool truncated = false;
    const std::optional<std::size_t> size =
        m_socket.Receive(buffer.data(), buffer.size(), &from, &truncated,
                         std::max(left, std::chrono::milliseconds(0)));
    if (!size) {
      if (SteadyClock::now() >= end) return;
      continue;
    }
    if (truncated || from.address != m_options.xplane.address) continue;
    RrefReply reply;
    if (ParseRref(buffer.data(), *size, &reply)) {
      for (std::size_t i = 0; i < reply.count; ++i) heard->push_back(reply.pairs[i].index);
    } else if (ParseRpos(buffer.data(), *size)) {
      *rpos = true;
    }
  }
}

// Sends in batches of pacer.BatchSize(), and drains replies into *heard and *rpos while the pacer
// holds the next batch back. duration_cast truncates, so 1 ms is added: 7.6 ms left becomes a 7 +
// 1 = 8 ms drain, ending at or after the allowed start.
void XPlaneClient::SendPaced(const std::vector<std::string>& requests, std::vector<int32_t>* heard,
                             bool* rpos) {
  RequestPacer pacer(m_options.requests);
  std::size_t next = 0;
  while (next < requests.size()) {
    const TimePoint now = SteadyClock::now();
    if (!pacer.MayStart(now)) {
      Drain(std::chrono::duration_cast<std::chrono::milliseconds>(pacer.NextStart(now) - now) +
                std::chrono::milliseconds(1),
            heard, rpos);
      continue;
    }
    const std::size_t end = std::min(requests.size(), next + pacer.BatchSize());
    for (; next < end; ++next) SendDatagram(requests[next]);
    ++m_counters.batchesSent;
    pacer.Ended(SteadyClock::now());
  }
  // The next round of requests, or the subscriptions, keep the pause too.
  const TimePoint now = SteadyClock::now();
  // This last drain keeps the pacer's pause after the final batch before anything else is sent.
  Drain(std::chrono::duration_cast<std::chrono::milliseconds>(pacer.NextStart(now) - now) +
            std::chrono::milliseconds(1),
        heard, rpos);
}

void XPlaneClient::ClearEarlierStreams() {
  if (m_options.listenPort == 0) return;  // a fresh port: nothing streams to it
  // A killed bridge of either version, or of none known, used these
  // indices for these names; X-Plane ends a subscription sent again with
  // frequency 0.
  std::vector<std::string> ends{EncodeRpos(0)};
  // Keeps one end per index and name pair. A name shared by several version sets at the same index
  // is sent once, while an index whose name differs between sets gets one end per name.
  std::set<std::pair<int, std::string>> seen;
  for (const int major : {0, 11, 12}) {
    const std::vector<Subscription> subs = BuildSubscriptions(major);
    for (std::size_t i = 0; i < subs.size(); ++i) {
      if (!seen.emplace(static_cast<int>(i), subs[i].name).second) continue;
      ends.push_back(RrefBytes(0, static_cast<int>(i), subs[i].name));
    }
  }
  std::vector<int32_t> heard;
  bool rpos = false;
  SendPaced(ends, &heard, &rpos);
  // Includes the RPOS end, so this is the version sets' distinct pairs plus one.
  m_counters.clearRequests += ends.size();
}

// Only the sender's address is compared, not its port. RREF is tried before RPOS, and anything
// else counts as ignored.
void XPlaneClient::Handle(const uint8_t* data, std::size_t size, const Endpoint& from,
                          TimePoint now) {
  if (from.address != m_options.xplane.address) {
    ++m_counters.ignoredDatagrams;
    return;
  }
  RrefReply reply;
  if (ParseRref(data, size, &reply)) {
    m_state.OnRref(reply, now);
    ++m_counters.rrefDatagrams;
    return;
  }
  if (const std::optional<RposReply> rpos = ParseRpos(data, size)) {
    m_state.OnRpos(*rpos, now);
    ++m_counters.rposDatagrams;
    return;
  }
  ++m_counters.ignoredDatagrams;
}

void XPlaneClient::Step(std::chrono::milliseconds wait) {
  TimePoint now = SteadyClock::now();
  // Example: with wait 20 ms and the next batch allowed in 6 ms, the wait shrinks to 6 ms; a batch
  // already allowed gives a negative span, which is clamped to a 0 ms poll.
  if (m_morePending) {
    // The previous batch was full: the next one goes as soon as the pause
    // allows. Otherwise nothing falls due before the next step.
    const auto untilBatch =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_planner.NextBatchAt(now) - now);
    wait = std::clamp(untilBatch, std::chrono::milliseconds(0), wait);
  }
  std::array<uint8_t, kMaxDatagramBytes> buffer{};
  // One wait, then whatever else has already arrived (bounded per step).
  for (int n = 0; n < 256; ++n) {
    Endpoint from;
    bool truncated = false;
    const std::optional<std::size_t> size =
        m_socket.Receive(buffer.data(), buffer.size(), &from, &truncated,
                         n == 0 ? wait : std::chrono::milliseconds(0));
    if (!size) break;
    now = SteadyClock::now();
    if (truncated) {
      ++m_counters.ignoredDatagrams;
      continue;
    }
    Handle(buffer.data(), *size, from, now);
  }
  now = SteadyClock::now();
  // While the pacer's pause lasts, nothing is sent, and m_morePending keeps its earlier value.
  if (!m_planner.MayStart(now)) return;
  const std::vector<Request> batch = m_planner.DueBatch(m_state, now);
  // A full batch means more may be due. The max with 1 keeps an empty batch from counting as full
  // when batchSize is 0; for example, with batchSize 8, a batch of 8 requests sets m_morePending.
  m_morePending = batch.size() >= std::max<std::size_t>(1, m_options.requests.batchSize);
  if (batch.empty()) return;
  for (const Request& r : batch) SendDatagram(Encode(r));
  ++m_counters.batchesSent;
  // The planner gets both the time the batch was chosen and the time sending finished.
  m_planner.BatchSent(batch, now, SteadyClock::now());
  m_counters.requestsResent = m_planner.Resent();
  m_counters.rateChanges = m_planner.RateChanges();
}

// Turns the planner's newly unavailable subscription indices into names, for logging.
std::vector<std::string> XPlaneClient::TakeNewlyUnavailable() {
  std::vector<std::string> names;
  for (const std::size_t i : m_planner.TakeNewlyUnavailable()) {
    names.push_back(m_state.Subscriptions()[i].name);
  }
  return names;
}

// Round 0 ends RPOS and every subscription. Each later round re-ends only what was still heard
// after the previous round's pause and listen; for example, 3 distinct indices heard give 3 ends
// next time. With unsubscribeRounds at 0 nothing is sent and the result is false.
bool XPlaneClient::Unsubscribe() {
  std::vector<Request> ends;
  ends.push_back({kRposRequest, 0});
  for (std::size_t i = 0; i < m_state.Subscriptions().size(); ++i) {
    ends.push_back({static_cast<int>(i), 0});
  }
  for (int round = 0; round < m_options.unsubscribeRounds && !ends.empty(); ++round) {
    ++m_counters.unsubscribeRounds;
    std::vector<std::string> datagrams;
    for (const Request& r : ends) datagrams.push_back(Encode(r));
    std::vector<int32_t> heard;
    bool rpos = false;
    SendPaced(datagrams, &heard, &rpos);
    // What was on its way when X-Plane took the ends came during the pause
    // above; what comes after it is still subscribed (an end lost on the
    // way). A slow value comes once a second: listen a little longer.
    heard.clear();
    rpos = false;
    Drain(m_options.unsubscribeListen, &heard, &rpos);
    std::sort(heard.begin(), heard.end());
    heard.erase(std::unique(heard.begin(), heard.end()), heard.end());
    ends.clear();
    if (rpos) ends.push_back({kRposRequest, 0});
    for (const int32_t index : heard) {
      // Indices outside the subscriptions cannot be encoded, so they are dropped rather than ended
      // again.
      if (index >= 0 && static_cast<std::size_t>(index) < m_state.Subscriptions().size()) {
        ends.push_back({index, 0});
      }
    }
  }
  return ends.empty();
}

// Returns the first beacon that parses within wait, as the sender's address with the port the
// beacon announces. Truncated or unparsable datagrams are skipped, and nullopt means the time ran
// out.
std::optional<FoundXPlane> WaitForBeacon(const UdpSocket& listener,
                                         std::chrono::milliseconds wait) {
  const TimePoint end = SteadyClock::now() + wait;
  std::array<uint8_t, kMaxDatagramBytes> buffer{};
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
    if (left.count() < 0) return std::nullopt;
    Endpoint from;
    bool truncated = false;
    const std::optional<std::size_t> size =
        listener.Receive(buffer.data(), buffer.size(), &from, &truncated, left);
    if (!size) {
      if (SteadyClock::now() >= end) return std::nullopt;
      continue;
    }
    if (truncated) continue;
    if (const std::optional<Beacon> beacon = ParseBeacon(buffer.data(), *size)) {
      return FoundXPlane{*beacon, Endpoint{from.address, beacon->port}};
    }
  }
}

}  // namespace fr::xpbridge
