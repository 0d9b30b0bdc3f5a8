// A bounced landing flown end to end under virtual time: the emulated
// X-Plane (xpemu's model) plays tools/xpemu/scenarios/bounced_landing.scn,
// the bridge's own pieces ask for what they need (the planner, X-Plane's
// datagrams both ways), read the replies and serve the raw values, exactly
// as the bridge's loop does between its socket and the module.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simemu/scenario.h"
#include "xpbridge/convert.h"
#include "xpbridge/protocol.h"
#include "xpbridge/requests.h"
#include "xpbridge/state.h"
#include "xpemu/emulator.h"

namespace fr::xpbridge {
namespace {

using std::chrono::milliseconds;

struct Served {
  double t = 0.0;  // virtual seconds
  RawReads raw;
};

struct Flight {
  std::vector<Served> served;           // every 50 ms, as the bridge publishes
  std::vector<double> verticalSpeedAt;  // when a vertical speed came
  std::vector<int> vsFrequencyAsked;    // as X-Plane keeps it, every 50 ms
  xpemu::EmulatorStats stats;
  std::size_t mostInABatch = 0;
  double shortestPause = 1e9;  // from a batch's end to the next one's start
};

Flight Fly(const simemu::Scenario& scenario, int framesPerSecond, double until) {
  xpemu::EmulatorOptions options;
  options.version = 12;
  options.framesPerSecond = framesPerSecond;
  xpemu::Emulator xplane(&scenario, options);
  XPlaneState state(12);
  RequestPlanner planner{RequestOptions{}};
  const xpemu::Endpoint bridge{0x7F000001, 49020};  // the bridge's default port
  std::size_t vsIndex = 0;
  for (std::size_t i = 0; i < state.Subscriptions().size(); ++i) {
    if (state.Subscriptions()[i].name == "sim/flightmodel/position/vh_ind") vsIndex = i;
  }

  Flight flight;
  const TimePoint t0{std::chrono::hours(1)};
  const auto at = [&](double t) {
    return t0 + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(t));
  };
  std::optional<double> lastBatchEnd;
  double nextPublish = 0.0;
  constexpr double kStep = 0.005;
  for (double t = 0.0; t < until; t += kStep) {
    // The bridge's step: the batch that is due, each request taking 0.2 ms.
    const std::vector<Request> batch = planner.DueBatch(state, at(t));
    if (!batch.empty()) {
      double sentAt = t;
      for (const Request& r : batch) {
        if (r.index == kRposRequest) {
          const std::string bytes = EncodeRpos(r.frequency);
          xplane.Receive(
              bridge, xpemu::ByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
              sentAt);
        } else {
          const auto bytes = EncodeRref(
              r.frequency, r.index, state.Subscriptions()[static_cast<std::size_t>(r.index)].name);
          xplane.Receive(bridge, xpemu::ByteView(bytes->data(), bytes->size()), sentAt);
        }
        sentAt += 0.0002;
      }
      if (lastBatchEnd) flight.shortestPause = std::min(flight.shortestPause, t - *lastBatchEnd);
      lastBatchEnd = sentAt;
      flight.mostInABatch = std::max(flight.mostInABatch, batch.size());
      planner.BatchSent(batch, at(t), at(sentAt));
    }
    // X-Plane's datagrams, read as the bridge reads them.
    for (const xpemu::Outgoing& out : xplane.Poll(t)) {
      RrefReply reply;
      if (ParseRref(out.datagram.data(), out.datagram.size(), &reply)) {
        for (std::size_t k = 0; k < reply.count; ++k) {
          if (reply.pairs[k].index == static_cast<int32_t>(vsIndex)) {
            flight.verticalSpeedAt.push_back(t);
          }
        }
        state.OnRref(reply, at(t));
      } else if (const auto rpos = ParseRpos(out.datagram.data(), out.datagram.size())) {
        state.OnRpos(*rpos, at(t));
      }
    }
    if (t >= nextPublish) {
      nextPublish += 0.05;
      flight.served.push_back({t, ToRawReads(state.Values(at(t), 2024))});
      flight.vsFrequencyAsked.push_back(xplane.FrequencyOf(bridge, static_cast<int32_t>(vsIndex)));
    }
  }
  flight.stats = xplane.Stats();
  return flight;
}

double Fpm(int32_t raw) {
  return raw / 256.0 * 60.0 / 0.3048;
}

class BouncedLandingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simemu::ScenarioResult loaded =
        simemu::LoadScenarioFile(std::string(FR_XPEMU_SCENARIO_DIR) + "/bounced_landing.scn");
    ASSERT_TRUE(loaded.ok()) << loaded.message;
    scenario_ = std::move(loaded.scenario);
  }
  simemu::Scenario scenario_;
};

// Two contacts, two touch-down rates: each the rate of the last moment in
// the air (the approach's -420 ft/min, the bounce's -260 ft/min), held
// while on the ground; between them 0x030C follows the bounce's climb.
TEST_F(BouncedLandingTest, EachContactLatchesItsOwnRate) {
  const Flight flight = Fly(scenario_, 30, 66.0);

  std::vector<int32_t> latched;  // one per contact, as first served after it
  bool flown = false;
  bool airborne = false;
  bool followedAClimb = false;
  for (const Served& s : flight.served) {
    SCOPED_TRACE(s.t);
    if (s.raw.notReady != 0) continue;  // what the recorder does not read
    if (s.raw.onGround == 0) {
      flown = airborne = true;
      followedAClimb = followedAClimb || (s.t > 61.0 && s.t < 62.1 && s.raw.touchdownVs > 0);
      EXPECT_EQ(s.raw.touchdownVs, s.raw.vs) << "in the air it is the vertical speed";
    } else if (!flown) {
      EXPECT_EQ(s.raw.touchdownVs, 0) << "nothing before the first flight";
    } else {
      if (airborne) latched.push_back(s.raw.touchdownVs);
      airborne = false;
      EXPECT_EQ(s.raw.touchdownVs, latched.back()) << "held on the ground";
    }
  }
  ASSERT_EQ(latched.size(), 2U);
  const auto ready = std::find_if(flight.served.begin(), flight.served.end(),
                                  [](const Served& s) { return s.raw.notReady == 0; });
  ASSERT_NE(ready, flight.served.end());
  EXPECT_LT(ready->t, 8.0) << "ready before the lift-off";
  EXPECT_NE(latched[0], latched[1]);
  EXPECT_NEAR(Fpm(latched[0]), -420.0, 1.0);
  EXPECT_NEAR(Fpm(latched[1]), -260.0, 1.0);
  EXPECT_TRUE(followedAClimb);
}

// Near the ground X-Plane was asked for the vertical speed at its frame
// rate (30 here, under the cap) and sent it that often; away from it at
// the normal 10 a second. Every batch held at most 100 requests, 60 ms
// apart (the sender's own times), and no frame took more than X-Plane
// takes.
TEST_F(BouncedLandingTest, TheLandingIsFollowedAtTheFrameRateWithinTheBudget) {
  const Flight flight = Fly(scenario_, 30, 69.0);
  const auto countIn = [&](double from, double to) {
    return std::count_if(flight.verticalSpeedAt.begin(), flight.verticalSpeedAt.end(),
                         [&](double t) { return t >= from && t < to; });
  };
  EXPECT_NEAR(countIn(40.0, 41.0), 10, 1) << "the approach, high: 10 a second";
  EXPECT_NEAR(countIn(59.0, 60.0), 30, 1) << "the flare: X-Plane's 30 frames";
  EXPECT_NEAR(countIn(68.0, 69.0), 10, 1) << "5 s after the last contact: 10 again";
  const int mostAsked =
      *std::max_element(flight.vsFrequencyAsked.begin(), flight.vsFrequencyAsked.end());
  EXPECT_EQ(mostAsked, 30);
  EXPECT_LE(flight.mostInABatch, 100U);
  EXPECT_GE(flight.shortestPause, 0.060 - 1e-9);
  EXPECT_EQ(flight.stats.overFrameLimit, 0U);
  EXPECT_EQ(flight.stats.unknownNames, 0U);
}

// X-Plane faster than the cap: the bridge asks for 50 a second, no more.
TEST_F(BouncedLandingTest, AFastXPlaneIsFollowedAtTheCap) {
  const Flight flight = Fly(scenario_, 60, 62.0);
  const int mostAsked =
      *std::max_element(flight.vsFrequencyAsked.begin(), flight.vsFrequencyAsked.end());
  EXPECT_EQ(mostAsked, kNearGroundMaxHz);
}

// The other landing reads along the way: G above 1 at the first contact,
// a right bank in the turn read negative, the ground speed in m/s x 65536.
TEST_F(BouncedLandingTest, GBankAndGroundSpeedAlongTheFlight) {
  const Flight flight = Fly(scenario_, 20, 61.0);
  const auto servedAt = [&](double t) {
    return std::find_if(flight.served.begin(), flight.served.end(),
                        [&](const Served& s) { return s.t >= t; })
        ->raw;
  };
  const RawReads cruise = servedAt(25.0);
  EXPECT_NEAR(cruise.normalG / 624.0, 1.0, 0.05) << "a climb flattening out";
  EXPECT_NEAR(cruise.groundSpeed / 65536.0, scenario_.ValuesAt(25.0).iasKt * 1852.0 / 3600.0, 0.5);
  EXPECT_EQ(cruise.bank, 0);
  const RawReads turning = servedAt(42.0);
  const double bankDeg = turning.bank * 360.0 / 4294967296.0;
  EXPECT_LT(bankDeg, -20.0) << "a right turn: FSUIPC's bank is negative";
  EXPECT_GT(bankDeg, -40.0);
  int16_t mostG = 0;
  for (const Served& s : flight.served) {
    if (s.t >= 60.0 && s.t < 61.0) mostG = std::max(mostG, s.raw.normalG);
  }
  EXPECT_GT(mostG / 624.0, 1.5) << "the contact stops a 420 ft/min descent in 0.25 s";
}

}  // namespace
}  // namespace fr::xpbridge
