// A small X-Plane 12 for the bridge's tests, on loopback: RREF subscriptions
// per index (a frequency of 0 removes one), the RPOS stream, replies every
// 50 ms with at most 183 pairs per datagram, the aircraft title as a byte
// array, and switches for silence, lost requests and a restart that forgets
// every subscription. As X-Plane's documents describe it (docs/xpemu.md),
// it takes at most 140 requests in a 50 ms frame and never answers a name
// it does not know (the emulator's table decides which it knows).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "xpbridge/protocol.h"
#include "xpbridge/state.h"
#include "xpbridge/udp.h"
#include "xpemu/xplane_values.h"

namespace fr::xpbridge::test {

using namespace std::chrono_literals;

constexpr uint32_t kLoopback = 0x7F000001;

struct Request {
  TimePoint at;
  bool rpos = false;
  int32_t frequency = 0;
  int32_t index = 0;
  std::string name;
};

// X-Plane as far as the client sees it: RREF subscriptions per index (a
// frequency of 0 removes one), the RPOS stream, replies every 50 ms with at
// most 183 pairs per datagram, the aircraft title as a byte array, and
// switches for silence and for a restart that forgets every subscription.
class FakeXPlane {
 public:
  FakeXPlane() {
    std::string error;
    auto socket = UdpSocket::Open(0, &error, kLoopback);
    EXPECT_TRUE(socket) << error;
    m_socket.emplace(std::move(*socket));
    m_thread = std::thread([this] { Run(); });
  }
  ~FakeXPlane() {
    m_stop = true;
    m_thread.join();
  }
  FakeXPlane(const FakeXPlane&) = delete;
  FakeXPlane& operator=(const FakeXPlane&) = delete;

  [[nodiscard]] Endpoint Where() const { return {kLoopback, m_socket->LocalPort()}; }
  void SetTitle(const std::string& title) {
    std::lock_guard lock(m_mutex);
    m_title = title;
  }
  void SetValue(const std::string& name, float value) {
    std::lock_guard lock(m_mutex);
    m_values[name] = value;
  }
  void SetSilent(bool silent) { m_silent = silent; }
  // Drops (does not register) the next n requests.
  void DropNext(int n) { m_drop = n; }
  // A restart: every subscription forgotten.
  void Forget() {
    std::lock_guard lock(m_mutex);
    m_subs.clear();
    m_rposHz = 0;
  }
  std::vector<Request> Requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  std::size_t Subscribed() {
    std::lock_guard lock(m_mutex);
    return m_subs.size();
  }
  int OverFrameLimit() {
    std::lock_guard lock(m_mutex);
    return m_overFrameLimit;
  }
  // The requests received for one name.
  int RequestsFor(const std::string& name) {
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const Request& r : m_requests) n += r.name == name ? 1 : 0;
    return n;
  }
  int RposHz() {
    std::lock_guard lock(m_mutex);
    return m_rposHz;
  }
  // Sends raw bytes to the client from X-Plane's own socket.
  void SendRaw(const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(m_mutex);
    if (m_client) m_socket->SendTo(*m_client, bytes.data(), bytes.size());
  }

 private:
  float ValueOf(const std::string& name) const {
    const std::string title = "sim/aircraft/view/acf_descrip[";
    if (name.rfind(title, 0) == 0) {
      const std::size_t e = std::stoul(name.substr(title.size()));
      return e < m_title.size() ? static_cast<float>(static_cast<unsigned char>(m_title[e])) : 0.0F;
    }
    const auto found = m_values.find(name);
    if (found != m_values.end()) return found->second;
    return 0.0F;
  }

  void Receive() {
    uint8_t buffer[2048];
    Endpoint from;
    bool truncated = false;
    while (const auto size = m_socket->Receive(buffer, sizeof buffer, &from, &truncated, 5ms)) {
      Request r;
      r.at = SteadyClock::now();
      if (*size == kRrefRequestBytes && std::memcmp(buffer, "RREF\0", 5) == 0) {
        std::memcpy(&r.frequency, buffer + 5, 4);
        std::memcpy(&r.index, buffer + 9, 4);
        r.name.assign(reinterpret_cast<const char*>(buffer + 13),
                      strnlen(reinterpret_cast<const char*>(buffer + 13), kRrefNameBytes));
      } else if (*size >= 6 && std::memcmp(buffer, "RPOS\0", 5) == 0) {
        r.rpos = true;
        r.frequency = std::atoi(reinterpret_cast<const char*>(buffer + 5));
      } else {
        continue;
      }
      std::lock_guard lock(m_mutex);
      m_requests.push_back(r);
      m_client = from;
      const auto frame = (r.at - m_start) / 50ms;
      if (frame != m_frame) {
        m_frame = frame;
        m_inFrame = 0;
      }
      if (++m_inFrame > kRequestsPerFrame) {
        ++m_overFrameLimit;
        continue;
      }
      if (m_drop > 0) {
        --m_drop;
        continue;
      }
      if (r.rpos) {
        m_rposHz = r.frequency;
      } else if (r.frequency == 0) {
        m_subs.erase(r.index);
      } else if (const auto set = xpemu::DatarefSet(r.name);
                 !set || *set == xpemu::XPlaneSet::k11) {
        m_subs.erase(r.index);  // never answered
      } else {
        m_subs[r.index] = r.name;
      }
    }
  }

  void Answer() {
    std::lock_guard lock(m_mutex);
    if (m_silent || !m_client) return;
    std::vector<uint8_t> datagram;
    const auto flush = [&] {
      if (datagram.size() > 5) m_socket->SendTo(*m_client, datagram.data(), datagram.size());
      datagram.assign({'R', 'R', 'E', 'F', ','});
    };
    flush();
    for (const auto& [index, name] : m_subs) {
      const float value = ValueOf(name);
      uint8_t pair[8];
      std::memcpy(pair, &index, 4);
      std::memcpy(pair + 4, &value, 4);
      datagram.insert(datagram.end(), pair, pair + 8);
      if ((datagram.size() - 5) / 8 == kMaxRrefPairs) flush();
    }
    flush();
    if (m_rposHz > 0) {
      std::vector<uint8_t> rpos(kRposReplyBytes, 0);
      std::memcpy(rpos.data(), "RPOS4", 5);
      const double position[3] = {6.25, 45.5, 500.0};
      std::memcpy(rpos.data() + 5, position, sizeof position);
      m_socket->SendTo(*m_client, rpos.data(), rpos.size());
    }
  }

  void Run() {
    auto next = SteadyClock::now();
    while (!m_stop) {
      Receive();
      if (SteadyClock::now() >= next) {
        next += 50ms;
        Answer();
      }
    }
  }

  static constexpr int kRequestsPerFrame = 140;
  const TimePoint m_start = SteadyClock::now();
  std::optional<UdpSocket> m_socket;
  std::mutex m_mutex;
  int64_t m_frame = -1;
  int m_inFrame = 0;
  int m_overFrameLimit = 0;
  std::map<int32_t, std::string> m_subs;
  int m_rposHz = 0;
  std::string m_title = "Ventora Test Twin";
  std::map<std::string, float> m_values = {
      {"sim/weather/aircraft/qnh_pas", 101325.0F},
      {"sim/flightmodel/position/indicated_airspeed", 120.0F},
  };
  std::optional<Endpoint> m_client;
  std::vector<Request> m_requests;
  std::atomic<bool> m_silent{false};
  std::atomic<int> m_drop{0};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace fr::xpbridge::test
