// The bridge's UDP client against a small X-Plane peer on loopback: the
// subscription batches, the re-subscription after X-Plane forgot every
// subscription, the title rule over the wire, staleness, the unsubscription
// on exit and datagrams that are not X-Plane's.
#include "xpbridge/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fr::xpbridge {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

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
    auto socket = UdpSocket::Open(0, &error);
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
    if (name == "sim/weather/aircraft/qnh_pas") return 101325.0F;
    if (name == "sim/flightmodel/position/indicated_airspeed") return 120.0F;
    return 0.0F;  // as X-Plane answers a name it does not know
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
      if (m_drop > 0) {
        --m_drop;
        continue;
      }
      if (r.rpos) {
        m_rposHz = r.frequency;
      } else if (r.frequency == 0) {
        m_subs.erase(r.index);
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

  std::optional<UdpSocket> m_socket;
  std::mutex m_mutex;
  std::map<int32_t, std::string> m_subs;
  int m_rposHz = 0;
  std::string m_title = "Ventora Test Twin";
  std::optional<Endpoint> m_client;
  std::vector<Request> m_requests;
  std::atomic<bool> m_silent{false};
  std::atomic<int> m_drop{0};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

ClientOptions Options(const FakeXPlane& xplane) {
  ClientOptions options;
  options.xplane = xplane.Where();
  options.major = 12;
  return options;
}

std::unique_ptr<XPlaneClient> OpenClient(const ClientOptions& options) {
  std::string error;
  auto client = XPlaneClient::Open(options, &error);
  EXPECT_NE(client, nullptr) << error;
  return client;
}

// Steps the client until `done` holds or `limit` passes; whether it held.
bool StepUntil(XPlaneClient& client, const std::function<bool()>& done,
               milliseconds limit = 15000ms) {
  const auto end = SteadyClock::now() + limit;
  while (SteadyClock::now() < end) {
    client.Step(10ms);
    if (done()) return true;
  }
  return false;
}

TEST(ClientTest, SubscribesInBatchesWithAPauseBetween) {
  FakeXPlane xplane;
  ClientOptions options = Options(xplane);
  options.batchPause = 150ms;
  auto client = OpenClient(options);
  const std::size_t total = client->State().Subscriptions().size() + 1;  // and RPOS
  ASSERT_TRUE(StepUntil(*client, [&] { return xplane.Requests().size() >= total; }));
  const std::vector<Request> requests = xplane.Requests();

  // Bursts: requests less than 75 ms apart belong to one batch.
  std::vector<std::size_t> sizes{1};
  for (std::size_t i = 1; i < total; ++i) {
    if (requests[i].at - requests[i - 1].at >= 75ms) {
      EXPECT_GE(requests[i].at - requests[i - 1].at, 140ms);
      sizes.push_back(0);
    }
    ++sizes.back();
  }
  EXPECT_EQ(sizes.size(), (total + 99) / 100);
  for (const std::size_t size : sizes) EXPECT_LE(size, 100U);

  // Every subscription once, under its own index, at its group's rate.
  EXPECT_TRUE(requests[0].rpos);
  EXPECT_EQ(requests[0].frequency, kRposHz);
  std::set<int32_t> indices;
  for (std::size_t i = 1; i < total; ++i) {
    const Request& r = requests[i];
    ASSERT_FALSE(r.rpos);
    ASSERT_GE(r.index, 0);
    ASSERT_LT(static_cast<std::size_t>(r.index), total - 1);
    const Subscription& sub = client->State().Subscriptions()[static_cast<std::size_t>(r.index)];
    EXPECT_EQ(r.name, sub.name);
    EXPECT_EQ(r.frequency, GroupHz(sub.row->group)) << r.name;
    indices.insert(r.index);
  }
  EXPECT_EQ(indices.size(), total - 1);
}

TEST(ClientTest, ReadyThenSubscribesAgainAfterARestart) {
  FakeXPlane xplane;
  ClientOptions options = Options(xplane);
  options.silence = 800ms;
  options.freshness = {400ms, 1200ms};
  auto client = OpenClient(options);
  const auto ready = [&] { return client->State().Ready(SteadyClock::now()); };
  ASSERT_TRUE(StepUntil(*client, ready));
  EXPECT_EQ(*client->State().Title().Published(), "Ventora Test Twin");
  const std::size_t total = client->State().Subscriptions().size();
  EXPECT_EQ(xplane.Subscribed(), total);
  EXPECT_EQ(client->Counters().fullResubscriptions, 0U);

  xplane.Forget();  // X-Plane restarted: nothing streams any more
  ASSERT_TRUE(StepUntil(
      *client, [&] { return !ready(); }, 3000ms))
      << "stale data must not read ready";
  ASSERT_TRUE(StepUntil(*client, [&] { return ready() && xplane.Subscribed() == total; }))
      << "subscribed again and fresh";
  EXPECT_EQ(client->Counters().fullResubscriptions, 1U);
  EXPECT_EQ(xplane.RposHz(), kRposHz);
}

TEST(ClientTest, LostRequestsAreSentAgain) {
  FakeXPlane xplane;
  xplane.DropNext(150);  // the first requests (RPOS among them) never arrive
  ClientOptions options = Options(xplane);
  options.silence = 500ms;
  options.freshness = {400ms, 1200ms};
  auto client = OpenClient(options);
  ASSERT_TRUE(StepUntil(*client, [&] { return client->State().Ready(SteadyClock::now()); }));
  EXPECT_EQ(client->Counters().fullResubscriptions, 0U) << "only what was lost is sent again";
  EXPECT_EQ(xplane.Subscribed(), client->State().Subscriptions().size());
}

TEST(ClientTest, SilenceMeansNotReadyUntilDataComesBack) {
  FakeXPlane xplane;
  ClientOptions options = Options(xplane);
  options.freshness = {400ms, 600ms};
  auto client = OpenClient(options);
  const auto ready = [&] { return client->State().Ready(SteadyClock::now()); };
  ASSERT_TRUE(StepUntil(*client, ready));
  xplane.SetSilent(true);
  const auto silentAt = SteadyClock::now();
  ASSERT_TRUE(StepUntil(
      *client, [&] { return !ready(); }, 3000ms));
  EXPECT_GE(SteadyClock::now() - silentAt, 350ms) << "not before the freshness limit";
  xplane.SetSilent(false);
  ASSERT_TRUE(StepUntil(*client, ready));
}

TEST(ClientTest, TitleChangeShowsOnlyOnceTwoReadsAgree) {
  FakeXPlane xplane;
  auto client = OpenClient(Options(xplane));
  ASSERT_TRUE(StepUntil(*client, [&] { return client->State().Title().Published().has_value(); }));
  xplane.SetTitle("Boeing 737-800");
  std::set<std::string> seen;
  ASSERT_TRUE(StepUntil(*client, [&] {
    seen.insert(*client->State().Title().Published());
    return *client->State().Title().Published() == "Boeing 737-800";
  }));
  EXPECT_EQ(seen, (std::set<std::string>{"Ventora Test Twin", "Boeing 737-800"}))
      << "never a mix of the two";
}

TEST(ClientTest, UnsubscribesEverythingOnExit) {
  FakeXPlane xplane;
  auto client = OpenClient(Options(xplane));
  ASSERT_TRUE(StepUntil(*client, [&] { return client->State().Ready(SteadyClock::now()); }));
  client->Unsubscribe();
  const auto end = SteadyClock::now() + 5s;
  while ((xplane.Subscribed() != 0 || xplane.RposHz() != 0) && SteadyClock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(xplane.Subscribed(), 0U);
  EXPECT_EQ(xplane.RposHz(), 0);
}

TEST(ClientTest, HostileDatagramsAreIgnored) {
  FakeXPlane xplane;
  auto client = OpenClient(Options(xplane));
  ASSERT_TRUE(StepUntil(*client, [&] { return client->State().Ready(SteadyClock::now()); }));
  const std::size_t ias = [&] {
    const auto& subs = client->State().Subscriptions();
    for (std::size_t i = 0; i < subs.size(); ++i) {
      if (subs[i].row->quantity == Quantity::kIasKt) return i;
    }
    return std::size_t{0};
  }();
  const uint64_t ignoredBefore = client->Counters().ignoredDatagrams;
  // Too many pairs, a torn pair, an oversized datagram, a foreign message.
  std::vector<uint8_t> tooMany = {'R', 'R', 'E', 'F', ','};
  for (int i = 0; i < 184; ++i) {
    const int32_t index = static_cast<int32_t>(ias);
    const float value = 999.0F;
    uint8_t pair[8];
    std::memcpy(pair, &index, 4);
    std::memcpy(pair + 4, &value, 4);
    tooMany.insert(tooMany.end(), pair, pair + 8);
  }
  std::vector<uint8_t> torn(tooMany.begin(), tooMany.begin() + 5 + 8 + 3);
  std::vector<uint8_t> huge(60000, 'R');
  xplane.SendRaw(tooMany);
  xplane.SendRaw(torn);
  xplane.SendRaw(huge);
  xplane.SendRaw({'D', 'A', 'T', 'A', '*'});
  ASSERT_TRUE(StepUntil(
      *client, [&] { return client->Counters().ignoredDatagrams >= ignoredBefore + 4; }, 5000ms));
  EXPECT_EQ(client->State().Values(SteadyClock::now(), 2024).iasKt, 120.0);
  EXPECT_TRUE(client->State().Ready(SteadyClock::now()));
}

}  // namespace
}  // namespace fr::xpbridge
