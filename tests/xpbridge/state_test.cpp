// The bridge's picture of X-Plane: which subscriptions it holds, the title
// rule, freshness and readiness, and where each value lands.
#include "xpbridge/state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fr::xpbridge {
namespace {

using std::chrono::milliseconds;

const TimePoint kT0{std::chrono::hours(1)};

std::size_t IndexOf(const XPlaneState& state, const std::string& name) {
  const auto& subs = state.Subscriptions();
  for (std::size_t i = 0; i < subs.size(); ++i) {
    if (subs[i].name == name) return i;
  }
  ADD_FAILURE() << "not subscribed: " << name;
  return 0;
}

// Sends one reply per 183 pairs: value(i) for every index in `indices`.
template <class ValueFn>
void Answer(XPlaneState& state, const std::vector<std::size_t>& indices, ValueFn value,
            TimePoint now) {
  RrefReply reply;
  for (const std::size_t i : indices) {
    reply.pairs[reply.count++] = {static_cast<int32_t>(i), value(i)};
    if (reply.count == kMaxRrefPairs) {
      state.OnRref(reply, now);
      reply.count = 0;
    }
  }
  if (reply.count > 0) state.OnRref(reply, now);
}

std::vector<std::size_t> All(const XPlaneState& state) {
  std::vector<std::size_t> all(state.Subscriptions().size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  return all;
}

// Every subscription answered with the title's bytes where they belong and
// a non-zero value elsewhere, and an RPOS reply.
void AnswerEverything(XPlaneState& state, const std::string& title, TimePoint now) {
  Answer(
      state, All(state),
      [&](std::size_t i) {
        const Subscription& sub = state.Subscriptions()[i];
        if (sub.row->quantity != Quantity::kTitleByte) return 1.0F;
        const auto e = static_cast<std::size_t>(sub.element);
        return e < title.size() ? static_cast<float>(static_cast<unsigned char>(title[e])) : 0.0F;
      },
      now);
  state.OnRpos(RposReply{}, now);
}

TEST(StateTest, SubscriptionsPerVersion) {
  struct Case {
    int major;
    const char* present;
    const char* absent;
  };
  const std::vector<Case> cases = {
      {11, "sim/weather/barometer_sealevel_inhg", "sim/weather/aircraft/qnh_pas"},
      {12, "sim/weather/aircraft/qnh_pas", "sim/weather/barometer_sealevel_inhg"},
  };
  for (const Case& c : cases) {
    std::set<std::string> names;
    for (const Subscription& sub : BuildSubscriptions(c.major)) {
      EXPECT_TRUE(names.insert(sub.name).second) << "twice: " << sub.name;
    }
    EXPECT_EQ(names.count(c.present), 1U) << c.major;
    EXPECT_EQ(names.count(c.absent), 0U) << c.major;
    EXPECT_EQ(names.count("sim/aircraft/view/acf_descrip[0]"), 1U);
    EXPECT_EQ(names.count("sim/aircraft/view/acf_descrip[255]"), 1U);
    EXPECT_EQ(names.count("sim/flightmodel2/engines/engine_is_burning_fuel[3]"), 1U);
  }
  EXPECT_EQ(BuildSubscriptions(0).size(), TotalElements());
}

TEST(StateTest, TitlePublishedOnlyWhenTwoCompleteReadsAgree) {
  const auto read = [](TitleAssembler& t, const std::string& text, std::size_t upTo = 256) {
    for (std::size_t e = 0; e < upTo; ++e) {
      t.OnByte(e, e < text.size() ? static_cast<float>(static_cast<unsigned char>(text[e])) : 0.0F);
    }
  };
  TitleAssembler t;
  read(t, "Cessna 172");
  EXPECT_FALSE(t.Published()) << "one read is not enough";
  read(t, "Cessna 172");
  ASSERT_TRUE(t.Published());
  EXPECT_EQ(*t.Published(), "Cessna 172");

  // A change caught half-way: the first read mixes both titles.
  read(t, "Boeing 737-800", 4);    // "Boei" over the old bytes
  read(t, "Cessna 172XXXX", 256);  // ... and the rest of this read is another text
  EXPECT_EQ(*t.Published(), "Cessna 172") << "a mixed read publishes nothing";
  read(t, "Boeing 737-800");
  EXPECT_EQ(*t.Published(), "Cessna 172");
  read(t, "Boeing 737-800");
  EXPECT_EQ(*t.Published(), "Boeing 737-800");

  // Bytes repeated without the whole title coming do not complete a read.
  TitleAssembler partial;
  for (int i = 0; i < 10; ++i) read(partial, "Abc", 255);
  EXPECT_FALSE(partial.Published());

  // After a re-subscription the read in progress starts over: bytes from
  // before it never complete a read with bytes from after it.
  TitleAssembler restarted;
  read(restarted, "Old title");
  read(restarted, "Old title");
  read(restarted, "New title", 200);
  restarted.RestartRead();
  for (std::size_t e = 200; e < 256; ++e) restarted.OnByte(e, 0.0F);
  read(restarted, "New title");
  EXPECT_EQ(*restarted.Published(), "Old title") << "only one complete read of the new title";
  read(restarted, "New title");
  EXPECT_EQ(*restarted.Published(), "New title");

  // The last byte is always the terminator; values out of byte range are clamped.
  TitleAssembler full;
  for (int r = 0; r < 2; ++r) {
    for (std::size_t e = 0; e < 256; ++e) full.OnByte(e, 300.0F);
  }
  EXPECT_EQ(*full.Published(), std::string(255, '\xFF'));
  full.OnByte(100000, 65.0F);  // out of range: ignored
}

TEST(StateTest, ReadyOnlyWhileEverythingIsFresh) {
  Freshness limits;
  limits.fast = milliseconds(2000);
  limits.slow = milliseconds(3000);
  XPlaneState state(12, limits);
  EXPECT_FALSE(state.Ready(kT0));

  AnswerEverything(state, "Twin", kT0);
  EXPECT_FALSE(state.Ready(kT0)) << "the title needs a second complete read";
  AnswerEverything(state, "Twin", kT0 + milliseconds(1000));
  EXPECT_TRUE(state.Ready(kT0 + milliseconds(1000)));

  // One fast value missing.
  XPlaneState oneMissing(12, limits);
  for (int r = 0; r < 2; ++r) {
    std::vector<std::size_t> some = All(oneMissing);
    some.erase(some.begin() + static_cast<long>(IndexOf(oneMissing, "sim/time/paused")));
    Answer(
        oneMissing, some, [](std::size_t) { return 0.0F; }, kT0);
    oneMissing.OnRpos(RposReply{}, kT0);
  }
  EXPECT_FALSE(oneMissing.Ready(kT0));
  EXPECT_EQ(oneMissing.StaleSubscriptions(kT0),
            std::vector<std::size_t>{IndexOf(oneMissing, "sim/time/paused")});

  // Fast values stale after 2 s, slow ones after 3 s, RPOS with the fast ones.
  const TimePoint t1 = kT0 + milliseconds(1000);
  std::vector<std::size_t> slow;
  for (std::size_t i = 0; i < state.Subscriptions().size(); ++i) {
    if (state.Subscriptions()[i].row->group == Group::kSlow) slow.push_back(i);
  }
  EXPECT_TRUE(state.Ready(t1 + milliseconds(2000)));
  EXPECT_FALSE(state.Ready(t1 + milliseconds(2001)));
  Answer(
      state, All(state), [](std::size_t) { return 1.0F; }, t1 + milliseconds(2500));
  EXPECT_FALSE(state.Ready(t1 + milliseconds(2500))) << "RPOS is stale";
  state.OnRpos(RposReply{}, t1 + milliseconds(2500));
  EXPECT_TRUE(state.Ready(t1 + milliseconds(2500)));
  // Only the fast group keeps coming: slow values turn stale after 3 s.
  std::vector<std::size_t> fast;
  for (std::size_t i = 0; i < state.Subscriptions().size(); ++i) {
    if (state.Subscriptions()[i].row->group == Group::kFast) fast.push_back(i);
  }
  for (int s = 1; s <= 4; ++s) {
    const TimePoint t = t1 + milliseconds(2500 + 1000 * s);
    Answer(
        state, fast, [](std::size_t) { return 1.0F; }, t);
    state.OnRpos(RposReply{}, t);
    EXPECT_EQ(state.Ready(t), s <= 3) << s;
  }
  EXPECT_EQ(state.StaleSubscriptions(t1 + milliseconds(6500)).size(), slow.size());
}

// The values only the landing analysis reads never hold back the recorder:
// with each of them missing, the rest fresh, X-Plane reads ready; with a
// value of the recorder's own missing, it does not.
TEST(StateTest, LandingOnlyValuesNeverHoldBackReady) {
  struct Case {
    const char* missing;
    bool ready;
  };
  for (const Case& c : {Case{"sim/flightmodel/forces/g_nrml", true},
                        Case{"sim/flightmodel/position/groundspeed", true},
                        Case{"sim/operation/misc/frame_rate_period", true},
                        Case{"sim/flightmodel/position/vh_ind", false}}) {
    SCOPED_TRACE(c.missing);
    XPlaneState state(12, Freshness{});
    const std::size_t missing = IndexOf(state, c.missing);
    for (int r = 0; r < 2; ++r) {
      std::vector<std::size_t> some = All(state);
      some.erase(some.begin() + static_cast<long>(missing));
      Answer(
          state, some,
          [&](std::size_t i) {
            const Subscription& sub = state.Subscriptions()[i];
            return sub.row->quantity == Quantity::kTitleByte && sub.element > 0 ? 0.0F : 65.0F;
          },
          kT0);
      state.OnRpos(RposReply{}, kT0);
    }
    EXPECT_EQ(state.Ready(kT0), c.ready);
  }
}

TEST(StateTest, UnknownVersionUsesTheWeatherSetThatAnswers) {
  struct Case {
    const char* what;
    bool answer12;       // X-Plane 12's names answer
    bool unavailable12;  // X-Plane 12's names all found unavailable
    int set;
    bool known;
  };
  const Case cases[] = {
      {"nothing heard yet: both sets needed", false, false, 11, false},
      {"X-Plane 12's set answers", true, false, 12, true},
      {"X-Plane 12's set never answers", false, true, 11, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XPlaneState state(0);
    const std::size_t qnh12 = IndexOf(state, "sim/weather/aircraft/qnh_pas");
    const std::size_t qnh11 = IndexOf(state, "sim/weather/barometer_sealevel_inhg");
    for (std::size_t i = 0; i < state.Subscriptions().size(); ++i) {
      if (state.Subscriptions()[i].row->set != XpSet::kXp12Only) continue;
      if (c.answer12)
        Answer(
            state, {i}, [](std::size_t) { return 101325.0F; }, kT0);
      if (c.unavailable12) state.MarkUnavailable(i);
    }
    EXPECT_EQ(state.WeatherSet(), c.set);
    EXPECT_EQ(state.WeatherSetKnown(), c.known);
    EXPECT_EQ(state.Needed(qnh12), !c.known || c.set == 12) << "X-Plane 12's QNH";
    EXPECT_EQ(state.Needed(qnh11), !c.known || c.set == 11) << "X-Plane 11's QNH";
    EXPECT_EQ(state.Values(kT0, 2024).weatherSet, c.set);
  }
}

// A name that never answers is no longer needed: "ready" does not wait for
// it, and its quantity reads its documented fallback.
TEST(StateTest, UnavailableNamesNeverHoldBackReady) {
  XPlaneState state(12);
  const std::size_t qnh = IndexOf(state, "sim/weather/aircraft/qnh_pas");
  const std::size_t stall = IndexOf(state, "sim/cockpit2/annunciators/stall_warning");
  const std::size_t lastByte = IndexOf(state, "sim/aircraft/view/acf_descrip[255]");
  std::vector<std::size_t> answering;
  for (const std::size_t i : All(state)) {
    if (i != qnh && i != stall && i != lastByte) answering.push_back(i);
  }
  const auto answer = [&](TimePoint now) {
    Answer(
        state, answering,
        [&](std::size_t i) {
          return state.Subscriptions()[i].row->quantity == Quantity::kTitleByte ? 65.0F : 1.0F;
        },
        now);
    RposReply rpos;
    state.OnRpos(rpos, now);
  };
  answer(kT0);
  answer(kT0 + milliseconds(100));
  EXPECT_FALSE(state.Ready(kT0 + milliseconds(100)));
  state.MarkUnavailable(qnh);
  state.MarkUnavailable(stall);
  state.MarkUnavailable(lastByte);
  answer(kT0 + milliseconds(200));
  answer(kT0 + milliseconds(300));
  EXPECT_TRUE(state.Ready(kT0 + milliseconds(300)));
  const XPlaneValues v = state.Values(kT0 + milliseconds(300), 2024);
  EXPECT_EQ(v.wx12.qnhPa, 101325.0) << "standard pressure";
  EXPECT_FALSE(v.stallWarning);
  EXPECT_EQ(v.title, std::string(255, 'A')) << "the unavailable byte reads 0";
  // A stray value for an unavailable name changes nothing.
  Answer(
      state, {stall}, [](std::size_t) { return 1.0F; }, kT0 + milliseconds(350));
  EXPECT_FALSE(state.Values(kT0 + milliseconds(350), 2024).stallWarning);
}

TEST(StateTest, ValuesLandInTheirFields) {
  XPlaneState state(11);
  const auto set = [&](const std::string& name, float value) {
    Answer(
        state, {IndexOf(state, name)}, [&](std::size_t) { return value; }, kT0);
  };
  set("sim/flightmodel/position/indicated_airspeed", 141.5F);
  set("sim/flightmodel2/engines/engine_is_burning_fuel[2]", 1.0F);
  set("sim/weather/cloud_type[1]", 4.0F);
  set("sim/weather/cloud_base_msl_m[1]", 900.0F);
  set("sim/time/local_date_days", 41.0F);
  set("sim/flightmodel/weight/m_total", 50000.0F);
  RposReply rpos;
  rpos.latDeg = 45.25;
  rpos.lonDeg = -73.5;
  rpos.elevationM = 100.0;
  rpos.aglM = 3.5F;
  rpos.trueHeadingDeg = 123.0F;
  state.OnRpos(rpos, kT0);
  const XPlaneValues v = state.Values(kT0, 2025);
  EXPECT_EQ(v.iasKt, 141.5);
  EXPECT_EQ(v.engines, (std::array<bool, 4>{false, false, true, false}));
  EXPECT_EQ(v.wx11.cloudType[1], 4.0);
  EXPECT_EQ(v.wx11.cloudBaseM[1], 900.0);
  EXPECT_EQ(v.localDateDays, 41);
  EXPECT_EQ(v.totalMassKg, 50000.0);
  EXPECT_EQ(v.latDeg, 45.25);
  EXPECT_EQ(v.lonDeg, -73.5);
  EXPECT_EQ(v.aglM, 3.5);
  EXPECT_EQ(v.trueHeadingDeg, 123.0);
  EXPECT_EQ(v.hostYear, 2025);
  EXPECT_FALSE(v.ready);

  // Indices nobody subscribed are ignored.
  RrefReply hostile;
  hostile.pairs[0] = {-1, 5.0F};
  hostile.pairs[1] = {static_cast<int32_t>(state.Subscriptions().size()), 5.0F};
  hostile.pairs[2] = {INT32_MAX, 5.0F};
  hostile.count = 3;
  EXPECT_EQ(state.OnRref(hostile, kT0), 0U);
}

}  // namespace
}  // namespace fr::xpbridge
namespace fr::xpbridge {
namespace {

// Answers one quantity's first element.
void AnswerQuantity(XPlaneState& state, Quantity quantity, float value, TimePoint now) {
  const auto& subs = state.Subscriptions();
  for (std::size_t i = 0; i < subs.size(); ++i) {
    if (subs[i].row->quantity == quantity) {
      Answer(
          state, {i}, [&](std::size_t) { return value; }, now);
      return;
    }
  }
  ADD_FAILURE() << "quantity not subscribed";
}

// X-Plane's sim speed reads 0 while paused: the rate from before the pause
// holds, so the recorder never logs a pause as a change of rate.
TEST(StateTest, SimRateHeldWhilePaused) {
  struct Case {
    const char* what;
    std::vector<float> speeds;  // sim/time/sim_speed, in order
    double rate;                // what the recorder is served
  };
  const Case cases[] = {
      {"running at 1", {1.0F}, 1.0},
      {"paused at 1", {1.0F, 0.0F}, 1.0},
      {"paused at 4", {1.0F, 4.0F, 0.0F}, 4.0},
      {"unpaused at 2", {4.0F, 0.0F, 2.0F}, 2.0},
      {"paused before any rate: real time", {0.0F}, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XPlaneState state(12);
    TimePoint t = kT0;
    for (const float speed : c.speeds) {
      AnswerQuantity(state, Quantity::kSimSpeed, speed, t);
      t += milliseconds(100);
    }
    EXPECT_EQ(state.Values(t, 2024).simSpeed, c.rate);
  }
}

// The radio altitude is the radio altimeter's, 0 with the wheels on the
// ground; without it, RPOS's height of the centre of gravity less that
// height as it was on the ground.
TEST(StateTest, RadioAltitudeReadsZeroOnTheGround) {
  struct Case {
    const char* what;
    bool altimeter;  // the radio altimeter answers
    float altimeterFt;
    bool onGround;
    float aglM;  // RPOS, the centre of gravity
    double radioAltFt;
  };
  const Case cases[] = {
      {"radio altimeter on the runway", true, 0.0F, true, 1.8F, 0.0},
      {"radio altimeter at 50 ft", true, 50.0F, false, 17.04F, 50.0},
      {"fallback on the runway", false, 0.0F, true, 1.8F, 0.0},
      {"fallback at 50 ft: the ground height taken off", false, 0.0F, false, 17.04F, 50.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XPlaneState state(12);
    const std::size_t ra =
        IndexOf(state, "sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot");
    if (!c.altimeter) state.MarkUnavailable(ra);
    // First on the runway, the centre of gravity 1.8 m up.
    AnswerQuantity(state, Quantity::kOnGround, 1.0F, kT0);
    RposReply rpos;
    rpos.aglM = 1.8F;
    state.OnRpos(rpos, kT0);
    if (c.altimeter) AnswerQuantity(state, Quantity::kRadioAltFt, c.altimeterFt, kT0);
    AnswerQuantity(state, Quantity::kOnGround, c.onGround ? 1.0F : 0.0F, kT0);
    rpos.aglM = c.aglM;
    state.OnRpos(rpos, kT0);
    EXPECT_NEAR(state.Values(kT0, 2024).radioAltFt, c.radioAltFt, 0.01);
  }
}

// The title's bytes come as floats; a byte above 127 may come as 128-255
// or as a signed char's negative value, and neither ends the title.
TEST(StateTest, TitleBytesReadUnsigned) {
  struct Case {
    const char* what;
    std::vector<float> bytes;
    std::string title;
  };
  const Case cases[] = {
      {"ASCII", {'A', '3', '2', '0'}, "A320"},
      {"UTF-8 as 0-255",
       {'C', 0xC3, 0xA9, 'D'},
       "C\xC3\xA9"
       "D"},
      {"UTF-8 as signed chars",
       {'C', -61.0F, -87.0F, 'D'},
       "C\xC3\xA9"
       "D"},
      {"a zero ends it", {'A', 0.0F, 'B'}, "A"},
      {"out of range is clamped", {'A', 300.0F, -300.0F, 'B'}, "A\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TitleAssembler title(8);
    for (int read = 0; read < 2; ++read) {
      for (std::size_t e = 0; e < 8; ++e) title.OnByte(e, e < c.bytes.size() ? c.bytes[e] : 0.0F);
    }
    ASSERT_TRUE(title.Published());
    EXPECT_EQ(*title.Published(), c.title);
  }
}

}  // namespace
}  // namespace fr::xpbridge

namespace fr::xpbridge {
namespace {

// One datagram of X-Plane's frame: the on-ground flag and the vertical
// speed together (they are subscribed at one frequency), or one of them.
void Sample(XPlaneState& state, std::optional<float> onGround, std::optional<float> vsMs,
            TimePoint now) {
  RrefReply reply;
  if (onGround) {
    reply.pairs[reply.count++] = {
        static_cast<int32_t>(IndexOf(state, "sim/flightmodel/failures/onground_any")), *onGround};
  }
  if (vsMs) {
    reply.pairs[reply.count++] = {
        static_cast<int32_t>(IndexOf(state, "sim/flightmodel/position/vh_ind")), *vsMs};
  }
  state.OnRref(reply, now);
}

// The touch-down rate follows the vertical speed in the air and holds on
// the ground; at a contact it is the last sample in the air, never the
// contact's own; a bounce takes it up again.
TEST(StateTest, TouchdownRateIsTheLastSampleInTheAir) {
  struct Case {
    const char* what;
    std::optional<float> onGround;
    std::optional<float> vsMs;
    std::optional<float> latched;  // nullopt: nothing latched yet (served as 0)
  };
  const std::vector<Case> timeline = {
      {"parked: nothing yet", 1.0F, 0.0F, std::nullopt},
      {"rolling, vertical speed noise on the ground", 1.0F, 0.25F, std::nullopt},
      {"lift-off: follows", 0.0F, 2.5F, 2.5F},
      {"climb", 0.0F, 6.0F, 6.0F},
      {"approach", 0.0F, -3.0F, -3.0F},
      {"flare, last sample in the air", 0.0F, -2.125F, -2.125F},
      {"contact: the ground sample's rate is not taken", 1.0F, -1.375F, -2.125F},
      {"on the ground: held", 1.0F, 0.0F, -2.125F},
      {"a vertical speed alone on the ground: held", std::nullopt, 0.75F, -2.125F},
      {"bounce: follows again", 0.0F, 1.25F, 1.25F},
      {"a vertical speed alone in the air: follows", std::nullopt, 0.25F, 0.25F},
      {"descending again", 0.0F, -1.3125F, -1.3125F},
      {"second contact", 1.0F, -0.625F, -1.3125F},
      {"on-ground alone: held", 1.0F, std::nullopt, -1.3125F},
      {"rollout", 1.0F, 0.0F, -1.3125F},
  };
  XPlaneState state(12);
  TimePoint now = kT0;
  for (const Case& c : timeline) {
    SCOPED_TRACE(c.what);
    now += milliseconds(50);
    Sample(state, c.onGround, c.vsMs, now);
    EXPECT_EQ(state.LatchedVerticalSpeed(), c.latched);
    const XPlaneValues values = state.Values(now, 2024);
    EXPECT_FLOAT_EQ(static_cast<float>(values.touchdownVsMs), c.latched.value_or(0.0F));
    // Served as 0x02C8 is: m/s x 256 (every rate here a whole number of steps).
    EXPECT_EQ(ToRawReads(values).touchdownVs,
              static_cast<int32_t>(c.latched.value_or(0.0F) * 256.0F));
  }
}

// The vertical speed unavailable in this X-Plane: nothing is latched.
TEST(StateTest, NoTouchdownRateWithoutAVerticalSpeed) {
  XPlaneState state(12);
  state.MarkUnavailable(IndexOf(state, "sim/flightmodel/position/vh_ind"));
  Sample(state, 0.0F, std::nullopt, kT0);
  Sample(state, 1.0F, std::nullopt, kT0 + milliseconds(50));
  EXPECT_FALSE(state.LatchedVerticalSpeed());
  EXPECT_EQ(ToRawReads(state.Values(kT0, 2024)).touchdownVs, 0);
}

// Near the ground: low in the air (below 50 ft, until above 100 ft), and
// for 5 s after each change between air and ground; not while taxiing.
TEST(StateTest, NearTheGroundLowInTheAirAndAroundEachContact) {
  struct Case {
    const char* what;
    milliseconds after;  // since the previous row
    float onGround;
    float radioAltFt;
    bool near;
  };
  const std::vector<Case> timeline = {
      {"parked", milliseconds(0), 1.0F, 0.0F, false},
      {"taxiing", milliseconds(60000), 1.0F, 0.0F, false},
      {"lift-off", milliseconds(100), 0.0F, 2.0F, true},
      {"climbing through 80 ft, 6 s later", milliseconds(6000), 0.0F, 80.0F, true},
      {"above 100 ft", milliseconds(1000), 0.0F, 150.0F, false},
      {"approach at 70 ft: not yet", milliseconds(60000), 0.0F, 70.0F, false},
      {"below 50 ft", milliseconds(1000), 0.0F, 40.0F, true},
      {"contact", milliseconds(3000), 1.0F, 0.0F, true},
      {"4.9 s on the ground", milliseconds(4900), 1.0F, 0.0F, true},
      {"5 s on the ground", milliseconds(100), 1.0F, 0.0F, false},
  };
  XPlaneState state(12);
  const std::size_t ground = IndexOf(state, "sim/flightmodel/failures/onground_any");
  const std::size_t height =
      IndexOf(state, "sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot");
  TimePoint now = kT0;
  for (const Case& c : timeline) {
    SCOPED_TRACE(c.what);
    now += c.after;
    RrefReply reply;
    reply.pairs[reply.count++] = {static_cast<int32_t>(ground), c.onGround};
    reply.pairs[reply.count++] = {static_cast<int32_t>(height), c.radioAltFt};
    state.OnRref(reply, now);
    EXPECT_EQ(state.NearGround(now), c.near);
  }
}

TEST(StateTest, FrameRateFromItsPeriod) {
  struct Case {
    std::optional<float> periodSec;  // nullopt: never heard
    int frameRate;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 0}, {1.0F / 60.0F, 60}, {0.05F, 20},        {0.0341F, 29},
      {0.0F, 0},         {-1.0F, 0},         {std::nanf(""), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.periodSec ? std::to_string(*c.periodSec) : "unheard");
    XPlaneState state(12);
    if (c.periodSec) {
      RrefReply reply;
      reply.pairs[reply.count++] = {
          static_cast<int32_t>(IndexOf(state, "sim/operation/misc/frame_rate_period")),
          *c.periodSec};
      state.OnRref(reply, kT0);
    }
    EXPECT_EQ(state.FrameRate(), c.frameRate);
  }
}

}  // namespace
}  // namespace fr::xpbridge
