#include "xpbridge/client.h"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

namespace fr::xpbridge {

std::unique_ptr<XPlaneClient> XPlaneClient::Open(const ClientOptions& options, std::string* error) {
  std::optional<UdpSocket> socket = UdpSocket::Open(options.listenPort, error);
  if (!socket) return nullptr;
  std::unique_ptr<XPlaneClient> client(new XPlaneClient(options, std::move(*socket)));
  client->QueueAll(SteadyClock::now());
  return client;
}

XPlaneClient::XPlaneClient(const ClientOptions& options, UdpSocket socket)
    : m_options(options),
      m_socket(std::move(socket)),
      m_state(options.major, options.freshness),
      m_lastRequest(m_state.Subscriptions().size()) {
  if (m_options.batchSize == 0) m_options.batchSize = 1;
}

void XPlaneClient::QueueAll(TimePoint now) {
  if (m_lastFullSend) {
    ++m_counters.fullResubscriptions;
    m_state.OnResubscribed(now);
  }
  m_queue.clear();
  m_queue.push_back(kRposRequest);
  for (std::size_t i = 0; i < m_state.Subscriptions().size(); ++i) {
    m_queue.push_back(static_cast<int>(i));
  }
  m_lastFullSend = now;
}

void XPlaneClient::QueueStale(TimePoint now) {
  const auto due = [&](const std::optional<TimePoint>& last) {
    return !last || now - *last >= m_options.silence;
  };
  if (m_state.RposUnheardFor(m_options.silence, now) && due(m_lastRposRequest)) {
    m_queue.push_back(kRposRequest);
  }
  for (const std::size_t i : m_state.UnheardFor(m_options.silence, now)) {
    if (due(m_lastRequest[i])) m_queue.push_back(static_cast<int>(i));
  }
}

bool XPlaneClient::SendRequest(int index, int frequency) {
  bool sent = false;
  if (index == kRposRequest) {
    const std::string request = EncodeRpos(frequency);
    sent = m_socket.SendTo(m_options.xplane, request.data(), request.size());
  } else {
    const Subscription& sub = m_state.Subscriptions()[static_cast<std::size_t>(index)];
    const auto request = EncodeRref(frequency, index, sub.name);
    sent = request && m_socket.SendTo(m_options.xplane, request->data(), request->size());
  }
  if (sent) ++m_counters.requestsSent;
  return sent;
}

void XPlaneClient::SendDueBatch(TimePoint now) {
  if (m_queue.empty() || now < m_nextBatch) return;
  for (std::size_t n = 0; n < m_options.batchSize && !m_queue.empty(); ++n) {
    const int index = m_queue.front();
    m_queue.pop_front();
    if (index == kRposRequest) {
      SendRequest(index, kRposHz);
      m_lastRposRequest = now;
    } else {
      const Subscription& sub = m_state.Subscriptions()[static_cast<std::size_t>(index)];
      SendRequest(index, GroupHz(sub.row->group));
      m_lastRequest[static_cast<std::size_t>(index)] = now;
    }
  }
  ++m_counters.batchesSent;
  // The pause runs from the end of the batch: X-Plane gets it whole even
  // when sending the batch itself took a while.
  m_nextBatch = SteadyClock::now() + m_options.batchPause;
}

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
  if (!m_queue.empty()) {
    const auto untilBatch =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_nextBatch - now);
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
  if (m_queue.empty()) {
    const std::optional<TimePoint> heard = m_state.LastHeard();
    const TimePoint quietSince = heard ? std::max(*heard, *m_lastFullSend) : *m_lastFullSend;
    if (now - quietSince >= m_options.silence) {
      QueueAll(now);
    } else if (now - quietSince < m_options.silence / 2) {
      // Something still comes: what is missing was lost on its own. (A
      // stream going silent as a whole waits for the full round above.)
      QueueStale(now);
    }
  }
  SendDueBatch(now);
}

void XPlaneClient::Unsubscribe() {
  m_queue.clear();
  const std::size_t count = m_state.Subscriptions().size();
  SendRequest(kRposRequest, 0);
  for (std::size_t i = 0; i < count; ++i) {
    SendRequest(static_cast<int>(i), 0);
    if ((i + 1) % m_options.batchSize == 0 && i + 1 < count) {
      std::this_thread::sleep_for(m_options.batchPause);
    }
  }
}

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
