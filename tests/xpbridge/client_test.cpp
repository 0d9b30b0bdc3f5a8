// The bridge's UDP client against a small X-Plane peer on loopback: the
// subscription batches, the re-subscription after X-Plane forgot every
// subscription, the title rule over the wire, staleness, the unsubscription
// on exit and datagrams that are not X-Plane's.
#include "xpbridge/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_xplane.h"

namespace fr::xpbridge {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using test::FakeXPlane;
using test::Request;

ClientOptions Options(const FakeXPlane& xplane) {
  ClientOptions options;
  options.xplane = xplane.Where();
  options.major = 12;
  options.listenPort = 0;  // tests run side by side
  options.unsubscribeListen = 600ms;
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
  // Parked: near the ground the vertical speed and on-ground flag would be
  // asked for again at once, faster (RequestsTest covers that).
  xplane.SetValue("sim/flightmodel/failures/onground_any", 1.0F);
  ClientOptions options = Options(xplane);
  // A pause far longer than any stall inside a batch, even under
  // ThreadSanitizer on a loaded machine (a 99 ms one was seen there).
  options.requests.batchPause = 300ms;
  auto client = OpenClient(options);
  const std::size_t total = client->State().Subscriptions().size() + 1;  // and RPOS
  ASSERT_TRUE(StepUntil(*client, [&] { return xplane.Requests().size() >= total; }));
  const std::vector<Request> requests = xplane.Requests();

  // Bursts: requests less than 150 ms apart belong to one batch; the gap
  // between batches is checked with room for the fake's own late reads.
  std::vector<std::size_t> sizes{1};
  for (std::size_t i = 1; i < total; ++i) {
    if (requests[i].at - requests[i - 1].at >= 150ms) {
      EXPECT_GE(requests[i].at - requests[i - 1].at, 200ms);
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
  options.requests.resend = 800ms;
  options.freshness = {400ms, 1200ms};
  auto client = OpenClient(options);
  const auto ready = [&] { return client->State().Ready(SteadyClock::now()); };
  ASSERT_TRUE(StepUntil(*client, ready));
  EXPECT_EQ(*client->State().Title().Published(), "Ventora Test Twin");
  const std::size_t total = client->State().Subscriptions().size();
  EXPECT_EQ(xplane.Subscribed(), total);
  EXPECT_EQ(client->Counters().requestsResent, 0U);

  xplane.Forget();  // X-Plane restarted: nothing streams any more
  ASSERT_TRUE(StepUntil(
      *client, [&] { return !ready(); }, 3000ms))
      << "stale data must not read ready";
  ASSERT_TRUE(StepUntil(*client, [&] { return ready() && xplane.Subscribed() == total; }))
      << "subscribed again and fresh";
  // Everything was forgotten: every name asked again, none given up.
  EXPECT_GE(client->Counters().requestsResent, total);
  for (std::size_t i = 0; i < total; ++i) EXPECT_FALSE(client->State().Unavailable(i));
  EXPECT_EQ(xplane.RposHz(), kRposHz);
}

TEST(ClientTest, LostRequestsAreSentAgain) {
  FakeXPlane xplane;
  xplane.DropNext(150);  // the first requests (RPOS among them) never arrive
  ClientOptions options = Options(xplane);
  options.freshness = {400ms, 1200ms};  // the lost ones asked again after 2 s
  auto client = OpenClient(options);
  ASSERT_TRUE(StepUntil(*client, [&] { return client->State().Ready(SteadyClock::now()); }));
  // Only what was lost is asked again (more only if the machine stalled
  // for the whole re-send delay), never a whole round.
  EXPECT_GE(client->Counters().requestsResent, 150U);
  EXPECT_LT(client->Counters().requestsResent, client->State().Subscriptions().size());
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
  // Not before the freshness limit, counted from the last datagram: that
  // one may have left the fake up to a send period before it went silent,
  // and later still on a loaded machine.
  EXPECT_GE(SteadyClock::now() - silentAt, 250ms) << "not before the freshness limit";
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
  EXPECT_TRUE(client->Unsubscribe());
  const auto end = SteadyClock::now() + 5s;
  while ((xplane.Subscribed() != 0 || xplane.RposHz() != 0) && SteadyClock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(xplane.Subscribed(), 0U);
  EXPECT_EQ(xplane.RposHz(), 0);
}

// Without a version (no beacon) both weather sets are asked for; X-Plane
// 12 never answers X-Plane 11's names: they are given up, said once, and
// "ready" comes with X-Plane 12's weather. No request ever exceeds what a
// frame takes.
TEST(ClientTest, NamesThatNeverAnswerAreGivenUp) {
  FakeXPlane xplane;
  ClientOptions options = Options(xplane);
  options.major = 0;
  options.requests.resend = 500ms;
  options.requests.unavailableAfter = 1500ms;
  auto client = OpenClient(options);
  const auto ready = [&] { return client->State().Ready(SteadyClock::now()); };
  std::set<std::string> told;
  ASSERT_TRUE(StepUntil(*client, [&] {
    for (const std::string& name : client->TakeNewlyUnavailable()) {
      EXPECT_TRUE(told.insert(name).second) << "said twice: " << name;
    }
    return ready() && told.size() >= 9;
  }));
  EXPECT_EQ(client->State().WeatherSet(), 12);
  EXPECT_TRUE(told.count("sim/weather/barometer_sealevel_inhg"));
  for (const std::string& name : told) EXPECT_EQ(name.rfind("sim/weather/", 0), 0U) << name;
  // No longer asked for.
  const int asked = xplane.RequestsFor("sim/weather/barometer_sealevel_inhg");
  for (const auto end = SteadyClock::now() + 1500ms; SteadyClock::now() < end;) client->Step(10ms);
  EXPECT_EQ(xplane.RequestsFor("sim/weather/barometer_sealevel_inhg"), asked);
  EXPECT_TRUE(ready());
  EXPECT_EQ(xplane.OverFrameLimit(), 0);
}

// A bridge killed without ending its subscriptions leaves them streaming to
// its port; the next bridge on the same port ends them first, and on a
// normal exit nothing stays subscribed.
TEST(ClientTest, ANewBridgeOnThePortEndsAKilledOnesStreams) {
  FakeXPlane xplane;
  uint16_t port = 0;
  {
    std::string error;
    const auto probe = UdpSocket::Open(0, &error);
    ASSERT_TRUE(probe) << error;
    port = probe->LocalPort();
  }
  ClientOptions options = Options(xplane);
  options.listenPort = port;
  options.major = 0;  // the killed bridge had both weather sets
  {
    auto killed = OpenClient(options);
    ASSERT_NE(killed, nullptr);
    ASSERT_TRUE(StepUntil(*killed, [&] { return killed->State().Ready(SteadyClock::now()); }));
  }  // gone without a word: its subscriptions stay
  EXPECT_GT(xplane.Subscribed(), 0U);
  options.major = 12;
  auto next = OpenClient(options);
  ASSERT_NE(next, nullptr);
  EXPECT_GT(next->Counters().clearRequests, next->State().Subscriptions().size());
  ASSERT_TRUE(StepUntil(*next, [&] { return next->State().Ready(SteadyClock::now()); }));
  EXPECT_TRUE(next->Unsubscribe());
  const auto end = SteadyClock::now() + 5s;
  while ((xplane.Subscribed() != 0 || xplane.RposHz() != 0) && SteadyClock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(xplane.Subscribed(), 0U);
  EXPECT_EQ(xplane.RposHz(), 0);
  EXPECT_EQ(xplane.OverFrameLimit(), 0);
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
