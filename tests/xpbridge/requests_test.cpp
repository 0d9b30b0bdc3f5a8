// What the bridge asks X-Plane for, and when, under virtual time: no 50 ms
// window (an X-Plane frame at 20 frames a second) gets more than one batch
// of 100 requests however long the sending takes, only the names that have
// not answered are asked again, and a name that never answers while others
// do is given up.
#include "xpbridge/requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fr::xpbridge {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

const TimePoint kT0{std::chrono::hours(1)};

void AnswerIndices(XPlaneState& state, const std::vector<std::size_t>& indices, TimePoint now) {
  RrefReply reply;
  for (const std::size_t i : indices) {
    reply.pairs[reply.count++] = {static_cast<int32_t>(i), 1.0F};
    if (reply.count == kMaxRrefPairs) {
      state.OnRref(reply, now);
      reply.count = 0;
    }
  }
  if (reply.count > 0) state.OnRref(reply, now);
}

std::size_t MostInAnyWindow(std::vector<TimePoint> times, milliseconds window) {
  std::sort(times.begin(), times.end());
  std::size_t most = 0;
  std::size_t first = 0;
  for (std::size_t last = 0; last < times.size(); ++last) {
    while (times[last] - times[first] >= window) ++first;
    most = std::max(most, last - first + 1);
  }
  return most;
}

// Every subscription of X-Plane 0 (both sets: the most requests), sent
// with each request taking `perRequest` and the loop waking every `step`;
// nobody answers, so the names are asked again every 2 s. Whatever the
// timing, no 50 ms window holds more than 100 requests.
TEST(RequestsTest, NoFrameGetsMoreThanOneBatch) {
  struct Case {
    const char* what;
    microseconds perRequest;
    microseconds step;
    bool jitter;
  };
  const Case cases[] = {
      {"instant sends, 1 ms loop", microseconds(0), microseconds(1000), false},
      {"instant sends, 20 ms loop", microseconds(0), microseconds(20000), false},
      {"slow sends (a batch takes 40 ms)", microseconds(400), microseconds(1000), false},
      {"very slow sends (a batch takes 300 ms)", microseconds(3000), microseconds(5000), false},
      {"random stalls", microseconds(200), microseconds(7000), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XPlaneState state(0);
    RequestPlanner planner{RequestOptions{}};
    std::mt19937 random(3);
    std::uniform_int_distribution<int> stall(0, 30000);
    std::vector<TimePoint> sent;
    TimePoint now = kT0;
    while (now < kT0 + std::chrono::seconds(7)) {
      const std::vector<Request> batch = planner.DueBatch(state, now);
      const TimePoint start = now;
      for (std::size_t k = 0; k < batch.size(); ++k) {
        sent.push_back(now);
        now += c.perRequest + microseconds(c.jitter ? stall(random) / 20 : 0);
      }
      if (!batch.empty()) planner.BatchSent(batch, start, now);
      now += c.step + microseconds(c.jitter ? stall(random) : 0);
    }
    const std::size_t total = state.Subscriptions().size() + 1;
    EXPECT_GE(sent.size(), 3 * total) << "asked at the start, at 2 s and at 4 s";
    EXPECT_LE(MostInAnyWindow(sent, milliseconds(50)), 100U);
  }
}

// Only what has not answered is asked again; what answers is never
// re-sent, whether the rest was lost or X-Plane forgot it.
TEST(RequestsTest, OnlyNamesThatHaveNotAnsweredAreAskedAgain) {
  XPlaneState state(12);
  RequestPlanner planner{RequestOptions{}};
  const std::size_t n = state.Subscriptions().size();
  std::set<int> subscribed;  // X-Plane's side: what it answers
  std::set<int> asked;
  TimePoint now = kT0;
  // Runs until `until`; requests for the names in `lost` never arrive.
  const auto run = [&](TimePoint until, const std::set<int>& lost) {
    asked.clear();
    for (; now < until; now += milliseconds(20)) {
      const std::vector<Request> batch = planner.DueBatch(state, now);
      for (const Request& r : batch) {
        asked.insert(r.index);
        if (!lost.count(r.index)) subscribed.insert(r.index);
      }
      if (!batch.empty()) planner.BatchSent(batch, now, now);
      std::vector<std::size_t> answering;
      for (const int i : subscribed) {
        if (i >= 0) answering.push_back(static_cast<std::size_t>(i));
      }
      AnswerIndices(state, answering, now);
      if (subscribed.count(kRposRequest)) state.OnRpos(RposReply{}, now);
    }
  };
  run(kT0 + milliseconds(500), {3, 40, 200});  // three requests lost
  EXPECT_EQ(asked.size(), n + 1) << "everything asked once, RPOS included";
  run(kT0 + milliseconds(3000), {});
  EXPECT_EQ(asked, (std::set<int>{3, 40, 200})) << "only the three asked again";
  run(kT0 + milliseconds(6000), {});
  EXPECT_TRUE(asked.empty()) << "nothing asked while everything answers";
  EXPECT_EQ(planner.Resent(), 3U);

  // X-Plane forgets half of the names: only those are asked again.
  std::set<int> expected;
  for (std::size_t i = 0; i < n; i += 2) {
    subscribed.erase(static_cast<int>(i));
    expected.insert(static_cast<int>(i));
  }
  run(kT0 + milliseconds(9000), {});
  EXPECT_EQ(asked, expected);
  for (std::size_t i = 0; i < n; ++i) EXPECT_FALSE(state.Unavailable(i));
}

// A name that does not answer within 5 s of its first request, while
// X-Plane answers others, is unavailable: no longer asked for. A silent
// X-Plane gives nothing up, a late answer within the limit keeps it, and a
// name that has answered once is never given up, only asked again.
TEST(RequestsTest, NamesThatNeverAnswerAreGivenUp) {
  struct Case {
    const char* what;
    milliseconds xplaneSilentUntil;          // nothing answers before this
    std::optional<milliseconds> lateAnswer;  // the name answers from here
    bool unavailable;
    milliseconds end;
    std::optional<milliseconds> lastAnswer = std::nullopt;  // and until here
  };
  const Case cases[] = {
      {"never answers", milliseconds(0), std::nullopt, true, milliseconds(8000)},
      {"answers after 4 s", milliseconds(0), milliseconds(4000), false, milliseconds(12000)},
      {"X-Plane silent for 20 s, then answers the others", milliseconds(20000), std::nullopt, false,
       milliseconds(24000)},
      {"X-Plane silent for 20 s, the name never answers", milliseconds(20000), std::nullopt, true,
       milliseconds(27000)},
      {"answers for 1 s, then its datagrams are lost for good", milliseconds(0), milliseconds(0),
       false, milliseconds(12000), milliseconds(1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XPlaneState state(12);
    RequestPlanner planner{RequestOptions{}};
    const std::size_t n = state.Subscriptions().size();
    const std::size_t name = 7;
    std::vector<std::size_t> others;
    for (std::size_t i = 0; i < n; ++i) {
      if (i != name) others.push_back(i);
    }
    int requests = 0;
    int requestsAfterGivenUp = 0;
    std::vector<std::string> told;
    for (TimePoint now = kT0; now < kT0 + c.end; now += milliseconds(20)) {
      const std::vector<Request> batch = planner.DueBatch(state, now);
      for (const Request& r : batch) {
        if (r.index != static_cast<int>(name)) continue;
        ++requests;
        if (state.Unavailable(name)) ++requestsAfterGivenUp;
      }
      if (!batch.empty()) planner.BatchSent(batch, now, now);
      for (const std::size_t i : planner.TakeNewlyUnavailable()) {
        told.push_back(state.Subscriptions()[i].name);
      }
      if (now - kT0 < c.xplaneSilentUntil) continue;
      AnswerIndices(state, others, now);
      if (c.lateAnswer && now - kT0 >= *c.lateAnswer &&
          (!c.lastAnswer || now - kT0 < *c.lastAnswer)) {
        AnswerIndices(state, {name}, now);
      }
    }
    EXPECT_EQ(state.Unavailable(name), c.unavailable);
    EXPECT_EQ(told.size(), c.unavailable ? 1U : 0U) << "said once";
    EXPECT_EQ(requestsAfterGivenUp, 0);
    EXPECT_GE(requests, 2);
    for (std::size_t i = 0; i < n; ++i) {
      if (i != name) {
        EXPECT_FALSE(state.Unavailable(i)) << state.Subscriptions()[i].name;
      }
    }
  }
}

// Near the ground the vertical speed and the on-ground flag are asked for
// again at a higher frequency: never above the frame rate X-Plane reports
// (20, the documented worst case, while it reports none), in the same
// batches under the same pause (every batch at most 100 requests, 60 ms
// from one's end to the next one's start, as the planner's own send times
// say), once per change even while the frame rate wobbles, and back at the
// normal frequency 5 s after the wheels are down.
TEST(RequestsTest, NearTheGroundTheLandingValuesAreAskedFasterWithinTheBudget) {
  struct Case {
    const char* what;
    std::optional<float> framePeriodSec;  // nullopt: X-Plane does not have it
    float wobble;                         // of the period, from sample to sample
    int nearHz;
  };
  const std::vector<Case> cases = {
      {"60 frames a second: the cap", 1.0F / 60.0F, 0.0F, kNearGroundMaxHz},
      {"about 30 frames, wobbling", 1.0F / 30.0F, 0.002F, 30},
      {"25 frames", 0.04F, 0.0F, 25},
      {"no frame rate: the documented 20", std::nullopt, 0.0F, kAssumedFrameRate},
      {"8 frames: no faster than the normal rate", 0.125F, 0.0F, kFastHz},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XPlaneState state(12);
    RequestPlanner planner{RequestOptions{}};
    const auto& subs = state.Subscriptions();
    std::size_t vs = 0;
    std::size_t ground = 0;
    std::size_t height = 0;
    std::size_t period = 0;
    for (std::size_t i = 0; i < subs.size(); ++i) {
      if (subs[i].name == "sim/flightmodel/position/vh_ind") vs = i;
      if (subs[i].name == "sim/flightmodel/failures/onground_any") ground = i;
      if (subs[i].name == "sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot") {
        height = i;
      }
      if (subs[i].name == "sim/operation/misc/frame_rate_period") period = i;
    }
    if (!c.framePeriodSec) state.MarkUnavailable(period);
    // The flight: high, then below 50 ft at 10 s, wheels down at 15 s.
    const auto flight = [](TimePoint now) {
      struct At {
        float onGround;
        float heightFt;
      };
      if (now < kT0 + std::chrono::seconds(10)) return At{0.0F, 1500.0F};
      if (now < kT0 + std::chrono::seconds(15)) return At{0.0F, 30.0F};
      return At{1.0F, 0.0F};
    };
    struct Sent {
      TimePoint start;
      TimePoint end;
      std::size_t size;
    };
    std::vector<Sent> batches;
    std::map<int, std::vector<std::pair<TimePoint, int>>> frequencies;  // of vs and on-ground
    std::mt19937 random(7);
    std::uniform_real_distribution<float> wobble(-c.wobble, c.wobble);
    TimePoint now = kT0;
    for (; now < kT0 + std::chrono::seconds(25); now += milliseconds(20)) {
      const std::vector<Request> batch = planner.DueBatch(state, now);
      if (!batch.empty()) {
        // Each request takes 0.3 ms to go out.
        const TimePoint end = now + microseconds(300) * batch.size();
        planner.BatchSent(batch, now, end);
        batches.push_back({now, end, batch.size()});
        for (const Request& r : batch) {
          if (r.index == static_cast<int>(vs) || r.index == static_cast<int>(ground)) {
            frequencies[r.index].push_back({now, r.frequency});
          }
        }
      }
      // X-Plane answers everything every 20 ms (what it was asked for).
      std::vector<std::size_t> all;
      for (std::size_t i = 0; i < subs.size(); ++i) {
        if (!state.Unavailable(i) && i != ground && i != height && i != period) all.push_back(i);
      }
      AnswerIndices(state, all, now);
      RrefReply reply;
      reply.pairs[reply.count++] = {static_cast<int32_t>(ground), flight(now).onGround};
      reply.pairs[reply.count++] = {static_cast<int32_t>(height), flight(now).heightFt};
      if (c.framePeriodSec) {
        reply.pairs[reply.count++] = {static_cast<int32_t>(period),
                                      *c.framePeriodSec + wobble(random) * *c.framePeriodSec};
      }
      state.OnRref(reply, now);
      state.OnRpos(RposReply{}, now);
    }
    for (std::size_t k = 0; k < batches.size(); ++k) {
      EXPECT_LE(batches[k].size, 100U);
      if (k > 0) {
        EXPECT_GE(batches[k].start - batches[k - 1].end, milliseconds(60));
      }
    }
    for (const std::size_t index : {vs, ground}) {
      SCOPED_TRACE(subs[index].name);
      const auto& asked = frequencies[static_cast<int>(index)];
      ASSERT_FALSE(asked.empty());
      EXPECT_EQ(asked.front().second, kFastHz) << "the normal rate first";
      if (c.nearHz == kFastHz) {
        EXPECT_EQ(asked.size(), 1U) << "no faster rate to ask for";
        continue;
      }
      ASSERT_EQ(asked.size(), 3U) << "raised once, lowered once";
      // A wobbling period reads one frame either way.
      EXPECT_NEAR(asked[1].second, c.nearHz, c.wobble > 0.0F ? 1 : 0);
      EXPECT_LE(asked[1].second, kNearGroundMaxHz);
      EXPECT_GE(asked[1].first, kT0 + std::chrono::seconds(10));
      EXPECT_LT(asked[1].first, kT0 + std::chrono::milliseconds(10200));
      EXPECT_EQ(asked[2].second, kFastHz);
      EXPECT_GE(asked[2].first, kT0 + std::chrono::seconds(20)) << "5 s after the contact";
      EXPECT_LT(asked[2].first, kT0 + std::chrono::milliseconds(20200));
    }
    EXPECT_EQ(planner.RateChanges(), c.nearHz == kFastHz ? 0U : 4U);
    EXPECT_EQ(planner.Resent(), 0U) << "a change of rate is not a name asked again";
  }
}

}  // namespace
}  // namespace fr::xpbridge
