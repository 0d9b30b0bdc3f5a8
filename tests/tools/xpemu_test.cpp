// The X-Plane UDP emulator: its datagrams, its subscriptions per source and
// index, what it sends and when, the dataref values of a flight in X-Plane's
// units, each injected fault, and the program's loop on a real loopback
// socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "simemu/scenario.h"
#include "xpemu/command_line.h"
#include "xpemu/emulator.h"
#include "xpemu/protocol.h"
#include "xpemu/server.h"
#include "xpemu/xplane_values.h"

namespace {

using namespace fr::xpemu;

const Endpoint kA{0x7F000001, 50001};
const Endpoint kB{0x7F000001, 50002};

Bytes Rref(int frequency, int index, const std::string& name) {
  return EncodeRrefRequest({frequency, index, name});
}

// Every {index, value} a source received in the datagrams of one poll.
std::map<int, float> ValuesFor(const std::vector<Outgoing>& out, const Endpoint& to) {
  std::map<int, float> values;
  for (const Outgoing& o : out) {
    if (o.to != to || Tag(o.datagram) != "RREF") continue;
    const auto parsed = ParseRrefReply(o.datagram);
    EXPECT_TRUE(parsed.has_value());
    if (!parsed) continue;
    for (const RrefValue& v : *parsed) {
      EXPECT_FALSE(values.contains(v.index)) << "index " << v.index << " twice in one poll";
      values[v.index] = v.value;
    }
  }
  return values;
}

// ---------------------------------------------------------------- datagrams

TEST(XpemuProtocol, RrefRequestRoundTripsAndTruncatesTheNameToItsField) {
  const Bytes d = Rref(20, 7, "sim/aircraft/view/acf_descrip[12]");
  ASSERT_EQ(d.size(), kRrefRequestBytes);
  const auto r = ParseRrefRequest(d);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->frequency, 20);
  EXPECT_EQ(r->index, 7);
  EXPECT_EQ(r->name, "sim/aircraft/view/acf_descrip[12]");

  const auto longest = ParseRrefRequest(Rref(1, 1, std::string(600, 'x')));
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->name.size(), kRrefNameBytes - 1);  // NUL-terminated in its field
  EXPECT_FALSE(ParseRrefRequest(EncodeRposRequest(5)));
  EXPECT_FALSE(ParseRrefRequest(Bytes{'R', 'R', 'E', 'F', 0, 1, 0, 0}));
}

TEST(XpemuProtocol, RposRequestFrequencyIsAsciiWithOrWithoutItsNul) {
  struct Case {
    Bytes datagram;
    std::optional<int> frequency;
  };
  const Case cases[] = {
      {EncodeRposRequest(10), 10},
      {{'R', 'P', 'O', 'S', 0, '6', '0'}, 60},
      {{'R', 'P', 'O', 'S', 0, '0', 0}, 0},
      {{'R', 'P', 'O', 'S', 0, 'x', 0}, std::nullopt},
      {{'R', 'P', 'O', 'S', 0, 0}, std::nullopt},
      {{'R', 'P', 'O', 'S', 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseRposRequest(c.datagram), c.frequency)
        << std::string(c.datagram.begin(), c.datagram.end());
  }
}

TEST(XpemuProtocol, RposCarriesLatitudeAndLongitudeAsDoubles) {
  Rpos p;
  p.latDeg = 45.72501234567891;
  p.lonDeg = -5.081000000000123;
  p.elevationM = 249.93600000001;
  p.headingDeg = 359.5F;
  const Bytes d = EncodeRpos(p);
  ASSERT_EQ(d.size(), 69U);
  EXPECT_EQ(std::string(d.begin(), d.begin() + 4), "RPOS");
  const auto back = ParseRpos(d);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->latDeg, p.latDeg);  // bit for bit: no float32 on the way
  EXPECT_EQ(back->lonDeg, p.lonDeg);
  EXPECT_EQ(back->elevationM, p.elevationM);
  EXPECT_EQ(back->headingDeg, 359.5F);
}

TEST(XpemuProtocol, BeaconRoundTripsWithItsVersionAndPort) {
  const Bytes d = EncodeBeacon(BeaconFor(11, 49123));
  const auto b = ParseBeacon(d);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->major, 1);
  EXPECT_EQ(b->minor, 2);
  EXPECT_EQ(b->hostId, 1);
  EXPECT_EQ(b->version / 10000, 11);
  EXPECT_EQ(b->port, 49123);
  EXPECT_EQ(b->computerName, "xpemu");
  EXPECT_EQ(ParseBeacon(EncodeBeacon(BeaconFor(12, 1)))->version / 10000, 12);
}

// ------------------------------------------------------------ subscriptions

TEST(XpemuEmulator, SubscriptionsAreKeptPerSourceAndIndex) {
  Emulator emu(nullptr, {});
  emu.Receive(kA, Rref(10, 1, "sim/flightmodel/position/elevation"), 0.0);
  emu.Receive(kB, Rref(10, 1, "sim/time/paused"), 0.0);
  emu.Receive(kA, Rref(10, 2, "sim/flightmodel/weight/m_fuel_total"), 0.0);
  auto out = emu.Poll(0.0);
  EXPECT_EQ(ValuesFor(out, kA), (std::map<int, float>{{1, 0.0F}, {2, 2000.0F}}));
  EXPECT_EQ(ValuesFor(out, kB), (std::map<int, float>{{1, 0.0F}}));

  // The same index again from A replaces A's subscription only.
  emu.Receive(kA, Rref(10, 1, "sim/flightmodel/weight/m_total"), 0.05);
  out = emu.Poll(0.1);
  EXPECT_EQ(ValuesFor(out, kA), (std::map<int, float>{{1, 22000.0F}, {2, 2000.0F}}));
  EXPECT_EQ(ValuesFor(out, kB).size(), 1U);

  // Frequency 0 removes A's index 2; B is untouched.
  emu.Receive(kA, Rref(0, 2, "sim/flightmodel/weight/m_fuel_total"), 0.15);
  out = emu.Poll(0.2);
  EXPECT_EQ(ValuesFor(out, kA), (std::map<int, float>{{1, 22000.0F}}));
  EXPECT_EQ(ValuesFor(out, kB).size(), 1U);
  EXPECT_EQ(emu.SubscriptionCount(), 2U);
}

TEST(XpemuEmulator, EachSubscriptionIsSentAtItsOwnFrequency) {
  Emulator emu(nullptr, {});
  emu.Receive(kA, Rref(20, 1, "sim/time/paused"), 0.0);
  emu.Receive(kA, Rref(1, 2, "sim/time/paused"), 0.0);
  emu.Receive(kA, EncodeRposRequest(10), 0.0);
  std::map<int, int> counts;
  int positions = 0;
  for (int ms = 0; ms < 2000; ms += 5) {
    const auto out = emu.Poll(ms / 1000.0);
    for (const auto& [index, value] : ValuesFor(out, kA)) ++counts[index];
    for (const Outgoing& o : out) positions += Tag(o.datagram) == "RPOS" ? 1 : 0;
  }
  EXPECT_EQ(counts[1], 40);
  EXPECT_EQ(counts[2], 2);
  EXPECT_EQ(positions, 20);
}

TEST(XpemuEmulator, ValuesDueTogetherGoOutAtMost183ToADatagram) {
  EmulatorOptions o;
  o.requestsPerFrame = 0;  // 400 requests at once
  Emulator emu(nullptr, o);
  for (int i = 0; i < 400; ++i) emu.Receive(kA, Rref(5, 1000 + i, "sim/time/paused"), 0.0);
  const auto out = emu.Poll(0.0);
  ASSERT_EQ(out.size(), 3U);
  std::vector<std::size_t> sizes;
  std::set<int> indexes;
  for (const Outgoing& o : out) {
    const auto values = ParseRrefReply(o.datagram);
    ASSERT_TRUE(values);
    sizes.push_back(values->size());
    EXPECT_EQ(o.datagram.size(), 5 + 8 * values->size());
    for (const RrefValue& v : *values) indexes.insert(v.index);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{183, 183, 34}));
  EXPECT_EQ(indexes.size(), 400U);
}

TEST(XpemuEmulator, RposStreamsTheScenarioPositionPerSourceUntilFrequencyZero) {
  const auto loaded = fr::simemu::ParseScenario(
      "at 0\n position 45.7250 5.0810\n alt_msl 820\n heading 180\n ias 100\n"
      "at 10\n position 45.6950 5.0810\n alt_msl 1820\n");
  ASSERT_TRUE(loaded.ok()) << loaded.message;
  Emulator emu(&loaded.scenario, {});
  emu.Receive(kA, EncodeRposRequest(5), 0.0);
  emu.Receive(kB, EncodeRposRequest(5), 0.0);
  auto out = emu.Poll(5.0);
  ASSERT_EQ(out.size(), 2U);
  const auto p = ParseRpos(out[0].datagram);
  ASSERT_TRUE(p);
  const auto v = loaded.scenario.ValuesAt(5.0);
  EXPECT_EQ(p->latDeg, v.latDeg);
  EXPECT_EQ(p->lonDeg, v.lonDeg);
  EXPECT_NEAR(p->elevationM, 1320 * 0.3048, 1e-9);
  EXPECT_FLOAT_EQ(p->headingDeg, 180.0F);
  EXPECT_NEAR(p->vz, 100 * 1852.0 / 3600.0, 1e-3);  // southbound: +z

  emu.Receive(kA, EncodeRposRequest(0), 5.1);
  out = emu.Poll(6.0);
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].to, kB);
}

// ------------------------------------------------------------------- faults

TEST(XpemuFaults, TheFirstRequestsAreIgnored) {
  EmulatorOptions o;
  o.faults.dropFirst = 3;
  Emulator emu(nullptr, o);
  for (int i = 1; i <= 3; ++i) emu.Receive(kA, Rref(10, i, "sim/time/paused"), 0.0);
  EXPECT_EQ(emu.SubscriptionCount(), 0U);
  EXPECT_TRUE(emu.Poll(0.0).empty());
  emu.Receive(kA, Rref(10, 4, "sim/time/paused"), 0.0);
  EXPECT_EQ(ValuesFor(emu.Poll(0.0), kA), (std::map<int, float>{{4, 0.0F}}));
  EXPECT_EQ(emu.Stats().ignored, 3U);
}

TEST(XpemuFaults, RandomLossTakesAboutItsShareEachWayAndRepeatsWithTheSeed) {
  const auto run = [](uint32_t seed) {
    EmulatorOptions o;
    o.faults.lossPercent = 30.0;
    o.faults.seed = seed;
    o.requestsPerFrame = 0;   // 1000 requests at once
    o.framesPerSecond = 100;  // 100 a second served (never above the frame rate)
    Emulator emu(nullptr, o);
    for (int i = 0; i < 1000; ++i) emu.Receive(kA, Rref(100, i, "sim/time/paused"), 0.0);
    const std::size_t subscribed = emu.SubscriptionCount();
    std::size_t received = 0;
    for (int ms = 0; ms < 200; ms += 10) {
      for (const Outgoing& o2 : emu.Poll(ms / 1000.0))
        received += ParseRrefReply(o2.datagram)->size();
    }
    return std::make_pair(subscribed, received);
  };
  const auto [subscribed, received] = run(7);
  EXPECT_GT(subscribed, 640U);  // 700 expected
  EXPECT_LT(subscribed, 760U);
  // 20 polls of `subscribed` values in datagrams of 183: whole datagrams lost.
  const double share = 1.0 - static_cast<double>(received) / (20.0 * subscribed);
  EXPECT_GT(share, 0.15);
  EXPECT_LT(share, 0.45);
  EXPECT_EQ(run(7), run(7));
  EXPECT_NE(run(7), run(8));
}

TEST(XpemuFaults, SilenceSendsNothingAndIgnoresRequestsThenResumes) {
  EmulatorOptions o;
  o.speed = 2.0;  // fault times are scenario seconds
  o.faults.silenceAt = 10.0;
  o.faults.silenceFor = 4.0;
  Emulator emu(nullptr, o);
  emu.Receive(kA, Rref(10, 1, "sim/time/paused"), 0.0);
  EXPECT_FALSE(emu.Poll(4.9).empty());
  EXPECT_TRUE(emu.Poll(5.0).empty());
  emu.Receive(kA, Rref(10, 2, "sim/time/paused"), 5.5);  // ignored
  EXPECT_TRUE(emu.Poll(6.9).empty());
  // Back with the subscription made before the silence, not the one during.
  EXPECT_EQ(ValuesFor(emu.Poll(7.0), kA), (std::map<int, float>{{1, 0.0F}}));
}

TEST(XpemuFaults, RestartForgetsEverySubscription) {
  EmulatorOptions o;
  o.faults.restartAt = 30.0;
  Emulator emu(nullptr, o);
  emu.Receive(kA, Rref(10, 1, "sim/time/paused"), 0.0);
  emu.Receive(kB, Rref(10, 1, "sim/time/paused"), 0.0);
  emu.Receive(kA, EncodeRposRequest(10), 0.0);
  EXPECT_EQ(emu.Poll(29.9).size(), 3U);
  EXPECT_TRUE(emu.Poll(30.0).empty());
  EXPECT_EQ(emu.SubscriptionCount(), 0U);
  // A client that subscribes again is served; the restart happens once.
  emu.Receive(kA, Rref(10, 5, "sim/time/paused"), 31.0);
  EXPECT_EQ(ValuesFor(emu.Poll(31.0), kA), (std::map<int, float>{{5, 0.0F}}));
  EXPECT_EQ(ValuesFor(emu.Poll(40.0), kA).size(), 1U);
  EXPECT_EQ(emu.Stats().restarts, 1U);
  EXPECT_EQ(emu.Stats().subscribedAfterRestart, 1U);
}

// ------------------------------------------------------------------- values

fr::simemu::SimValues Flight() {
  fr::simemu::SimValues v;
  v.iasKt = 140;
  v.vsFpm = -700;
  v.altMslFt = 1620;
  v.radioAltFt = 800;
  v.altimeterFt = 1610;
  v.fuelKg = 588;
  v.zfwKg = 1500;
  v.trueHeadingDeg = 1;
  v.magVarDeg = 2;
  v.qnhHpa = 1018;
  v.baroHpa = 1013.25;
  v.visibilityM = 9999;
  v.oatC = -3.5;
  v.windDeg = 190;
  v.windKt = 8;
  v.cloudA = {2000, 3};
  v.cloudB = {900, 6};
  v.title = "Ventora";
  v.engines = {true, true, false, false};
  v.simRate = 8;
  v.onGround = false;
  return v;
}

TEST(XpemuValues, FlightStateInXPlaneUnits) {
  struct Case {
    const char* name;
    int version;
    std::optional<double> value;
    double tolerance;
  };
  const Case cases[] = {
      {"sim/flightmodel/position/indicated_airspeed", 12, 140, 1e-4},
      {"sim/flightmodel/position/vh_ind", 12, -700 * 0.3048 / 60, 1e-5},
      {"sim/flightmodel/position/elevation", 11, 1620 * 0.3048, 1e-3},
      // The centre of gravity's height, 1.5 m above the wheels; the radio
      // altimeter reads the wheels'.
      {"sim/flightmodel/position/y_agl", 12, 800 * 0.3048 + 1.5, 1e-3},
      {"sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot", 11, 800, 1e-3},
      {"sim/cockpit2/gauges/indicators/altitude_ft_pilot", 12, 1610, 1e-3},
      {"sim/flightmodel/weight/m_fuel_total", 12, 588, 1e-3},
      {"sim/flightmodel/weight/m_total", 12, 2088, 1e-3},
      {"sim/flightmodel/weight/m_fuel[1]", 12, 294, 1e-3},
      {"sim/flightmodel/position/psi", 12, 1, 1e-5},
      {"sim/flightmodel/position/mag_psi", 12, 359, 1e-4},  // 2 degrees east
      {"sim/flightmodel/failures/onground_any", 12, 0, 0},
      {"sim/flightmodel/engine/ENGN_running[1]", 12, 1, 0},
      {"sim/flightmodel/engine/ENGN_running[2]", 12, 0, 0},
      {"sim/time/sim_speed", 12, 4, 0},  // 8 x = 4 x time, 2 x ground speed
      {"sim/time/ground_speed", 12, 2, 0},
      {"sim/cockpit2/gauges/actuators/barometer_setting_in_hg_pilot", 11, 29.9213, 1e-4},
      {"sim/cockpit2/temperature/outside_air_temp_degc", 11, -3.5, 1e-6},
      // X-Plane 11's weather.
      {"sim/weather/barometer_sealevel_inhg", 11, 30.0615, 1e-4},
      {"sim/weather/temperature_ambient_c", 11, -3.5, 1e-6},
      // The wind layers are not the wind at the aircraft (8 kt from 190).
      {"sim/weather/wind_speed_kt[0]", 11, 11.8, 1e-5},
      {"sim/weather/wind_direction_degt[0]", 11, 215, 1e-4},
      {"sim/weather/wind_speed_kt[1]", 11, 23.8, 1e-5},
      {"sim/weather/wind_altitude_msl_m[0]", 11, 1000, 1e-3},
      {"sim/cockpit2/gauges/indicators/wind_speed_kts", 11, 8, 1e-5},
      {"sim/cockpit2/gauges/indicators/wind_heading_deg_mag", 12, 188, 1e-4},
      {"sim/weather/aircraft/wind_speed_kts[0]", 12, 11.8, 1e-5},
      {"sim/weather/visibility_reported_m", 11, 9999, 1e-3},
      {"sim/weather/cloud_base_msl_m[0]", 11, 900, 1e-3},  // lowest layer first
      {"sim/weather/cloud_coverage[0]", 11, 4.5, 1e-6},    // 6 oktas on 0-6
      {"sim/weather/cloud_type[0]", 11, 3, 0},             // broken
      {"sim/weather/cloud_base_msl_m[1]", 11, 2000, 1e-3},
      {"sim/weather/cloud_type[1]", 11, 2, 0},  // scattered
      {"sim/weather/cloud_type[2]", 11, 0, 0},
      // X-Plane 12's.
      {"sim/weather/aircraft/qnh_pas", 12, 101800, 0.01},
      {"sim/weather/aircraft/temperature_ambient_deg_c", 12, -3.5, 1e-6},
      {"sim/weather/aircraft/wind_now_speed_msc", 12, 8 * 1852.0 / 3600, 1e-5},
      {"sim/weather/aircraft/visibility_reported_sm", 12, 9999 / 1609.344, 1e-5},
      {"sim/weather/aircraft/cloud_base_msl_m[0]", 12, 900, 1e-3},
      {"sim/weather/aircraft/cloud_coverage_percent[0]", 12, 0.75, 1e-6},
      // Each version knows only its own weather set; unknown names and
      // indexes out of range are not answered.
      {"sim/weather/aircraft/qnh_pas", 11, std::nullopt, 0},
      {"sim/weather/barometer_sealevel_inhg", 12, std::nullopt, 0},
      {"sim/no/such/dataref", 12, std::nullopt, 0},
      {"sim/flightmodel/position/psi[0]", 12, std::nullopt, 0},
      {"sim/weather/cloud_type[3]", 11, std::nullopt, 0},
      // The title, one byte per element; the whole array reads 0.
      {"sim/aircraft/view/acf_descrip[0]", 12, 'V', 0},
      {"sim/aircraft/view/acf_descrip[6]", 11, 'a', 0},
      {"sim/aircraft/view/acf_descrip[7]", 12, 0, 0},
      {"sim/aircraft/view/acf_descrip", 12, 0, 0},
  };
  const fr::simemu::SimValues v = Flight();
  for (const Case& c : cases) {
    XPlaneContext context;
    context.version = c.version;
    const std::optional<float> got = DatarefValue(c.name, v, context);
    SCOPED_TRACE(std::string(c.name) + " X-Plane " + std::to_string(c.version));
    ASSERT_EQ(got.has_value(), c.value.has_value());
    if (got) {
      EXPECT_NEAR(*got, *c.value, c.tolerance);
    }
  }
}

TEST(XpemuValues, TheActualRateWobblesButTheSetRateDoesNot) {
  Emulator emu(nullptr, {});
  std::set<float> actual;
  std::set<float> set;
  for (int i = 0; i < 20; ++i) {
    actual.insert(emu.ValueAt("sim/time/sim_speed_actual", i * 0.18));
    set.insert(emu.ValueAt("sim/time/sim_speed", i * 0.18));
  }
  EXPECT_GT(actual.size(), 10U);
  EXPECT_EQ(set, (std::set<float>{1.0F}));
}

TEST(XpemuValues, LocalDateAndTimeFollowTheTimeZoneAcrossMidnight) {
  struct Case {
    int dayOfYear;
    int year;
    double zulu;
    int offset;
    int localDays;  // 0-based
    double localSeconds;
    int day;
    int month;
  };
  const Case cases[] = {
      {135, 2024, 14.5 * 3600, 0, 134, 14.5 * 3600, 14, 5},
      {135, 2024, 23.5 * 3600, 2, 135, 1.5 * 3600, 15, 5},
      {1, 2024, 2 * 3600, -5, 364, 21 * 3600, 31, 12},  // 31 December 2023
      {366, 2024, 23 * 3600, 3, 0, 2 * 3600, 1, 1},     // 1 January 2025
      {60, 2024, 12 * 3600, 0, 59, 12 * 3600, 29, 2},
  };
  for (const Case& c : cases) {
    fr::simemu::SimValues v;
    v.dayOfYear = c.dayOfYear;
    v.year = c.year;
    XPlaneContext context;
    context.zuluSeconds = c.zulu;
    context.utcOffsetHours = c.offset;
    SCOPED_TRACE(std::to_string(c.dayOfYear) + " " + std::to_string(c.offset));
    EXPECT_EQ(DatarefValue("sim/time/local_date_days", v, context), c.localDays);
    EXPECT_FLOAT_EQ(*DatarefValue("sim/time/local_time_sec", v, context), c.localSeconds);
    EXPECT_EQ(DatarefValue("sim/cockpit2/clock_timer/current_day", v, context), c.day);
    EXPECT_EQ(DatarefValue("sim/cockpit2/clock_timer/current_month", v, context), c.month);
    EXPECT_FLOAT_EQ(*DatarefValue("sim/time/zulu_time_sec", v, context), c.zulu);
  }
}

TEST(XpemuValues, ZuluClockRunsWithSecondsFromTheScenarioClock) {
  const auto loaded = fr::simemu::ParseScenario("at 0\n clock 14:30\nat 100\n clock 23:59\n");
  ASSERT_TRUE(loaded.ok());
  EXPECT_DOUBLE_EQ(ZuluSecondsAt(loaded.scenario, 75.5), 14.5 * 3600 + 75.5);
  EXPECT_DOUBLE_EQ(ZuluSecondsAt(loaded.scenario, 150.0), 23 * 3600 + 59 * 60 + 50.0);
  EXPECT_DOUBLE_EQ(ZuluSecondsAt(loaded.scenario, 200.0), 40.0);  // past midnight
  EmulatorOptions o;
  o.speed = 10.0;
  Emulator emu(&loaded.scenario, o);
  EXPECT_FLOAT_EQ(emu.ValueAt("sim/time/zulu_time_sec", 7.55), 14.5 * 3600 + 75.5);
}

TEST(XpemuValues, UnknownNamesAreNeverAnswered) {
  Emulator emu(nullptr, {});
  emu.Receive(kA, Rref(10, 3, "sim/weather/aircraft/qnh_pas"), 0.0);
  emu.Receive(kA, Rref(10, 4, "sim/weather/cloud_type[0]"), 0.0);
  emu.Receive(kA, Rref(10, 5, "sim/no/such/dataref"), 0.0);
  EXPECT_EQ(ValuesFor(emu.Poll(0.0), kA), (std::map<int, float>{{3, 101300.0F}}));
  EXPECT_EQ(emu.Stats().unknownNames, 2U);
  EXPECT_EQ(emu.SubscriptionCount(), 1U);
  // An unknown name under an index in use ends the earlier subscription.
  emu.Receive(kA, Rref(10, 3, "sim/no/such/dataref"), 0.5);
  EXPECT_TRUE(emu.Poll(0.5).empty());
  EmulatorOptions eleven;
  eleven.version = 11;
  Emulator old(nullptr, eleven);
  old.Receive(kA, Rref(10, 3, "sim/weather/aircraft/qnh_pas"), 0.0);
  EXPECT_TRUE(old.Poll(0.0).empty());
}

// X-Plane takes at most 140 requests in one frame (50 ms at 20 frames a
// second); the rest of the frame's requests are lost.
TEST(XpemuValues, AFrameTakesAtMostItsRequestLimit) {
  struct Case {
    const char* what;
    std::vector<double> times;  // one request each
    std::size_t taken;
  };
  std::vector<double> burst(200, 0.01);
  std::vector<double> twoFrames(100, 0.01);
  twoFrames.insert(twoFrames.end(), 100, 0.06);
  std::vector<double> acrossBoundary(100, 0.049);
  acrossBoundary.insert(acrossBoundary.end(), 100, 0.051);
  std::vector<double> sameFrame(100, 0.051);
  sameFrame.insert(sameFrame.end(), 100, 0.099);
  const Case cases[] = {
      {"200 at once", burst, 140},
      {"100 in each of two frames", twoFrames, 200},
      {"100 either side of a frame boundary", acrossBoundary, 200},
      {"200 within one frame", sameFrame, 140},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Emulator emu(nullptr, {});
    for (std::size_t i = 0; i < c.times.size(); ++i) {
      emu.Receive(kA, Rref(10, static_cast<int>(i), "sim/time/paused"), c.times[i]);
    }
    EXPECT_EQ(emu.SubscriptionCount(), c.taken);
    EXPECT_EQ(emu.Stats().overFrameLimit, c.times.size() - c.taken);
  }
}

TEST(XpemuValues, SimSpeedReadsZeroWhilePaused) {
  fr::simemu::SimValues v = Flight();
  const XPlaneContext context;
  EXPECT_EQ(DatarefValue("sim/time/sim_speed", v, context), 4.0F);
  v.paused = true;
  EXPECT_EQ(DatarefValue("sim/time/sim_speed", v, context), 0.0F);
  EXPECT_EQ(DatarefValue("sim/time/paused", v, context), 1.0F);
  EXPECT_EQ(DatarefValue("sim/time/ground_speed", v, context), 2.0F);
}

TEST(XpemuValues, OnTheGroundOnlyTheRadioAltimeterReadsZero) {
  fr::simemu::SimValues v;
  v.onGround = true;
  v.radioAltFt = 0;
  XPlaneContext context;
  context.cgHeightM = 2.5;
  EXPECT_EQ(
      DatarefValue("sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot", v, context),
      0.0F);
  EXPECT_FLOAT_EQ(*DatarefValue("sim/flightmodel/position/y_agl", v, context), 2.5F);
  EXPECT_FLOAT_EQ(PositionOf(v, 2.5).aglM, 2.5F);
}

// X-Plane sends a subscription's values from its frame: at the frequency
// asked for, never more often than its frame rate; a new request for the
// same index changes the frequency.
TEST(XpemuEmulator, RrefAtTheRequestedFrequencyNeverAboveTheFrameRate) {
  struct Case {
    int framesPerSecond;
    int requested;
    int sentInASecond;
  };
  const Case cases[] = {{20, 10, 10}, {20, 50, 20}, {30, 30, 30}, {60, 50, 50}, {60, 99, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.requested) + " Hz asked at " + std::to_string(c.framesPerSecond) +
                 " frames a second");
    EmulatorOptions o;
    o.framesPerSecond = c.framesPerSecond;
    Emulator emu(nullptr, o);
    emu.Receive(kA, Rref(10, 4, "sim/flightmodel/position/vh_ind"), 0.0);
    emu.Receive(kA, Rref(c.requested, 4, "sim/flightmodel/position/vh_ind"), 0.5);
    EXPECT_EQ(emu.FrequencyOf(kA, 4), std::min(c.requested, c.framesPerSecond));
    int sent = 0;
    for (int ms = 1000; ms < 2000; ++ms)
      sent += static_cast<int>(ValuesFor(emu.Poll(ms / 1000.0), kA).size());
    EXPECT_EQ(sent, c.sentInASecond);
  }
}

// The load factor, the bank and the frame period as X-Plane publishes them
// (g_nrml in g, 1 in steady level flight; phi and RPOS's roll right wing
// down positive), from a flight's vertical speed and heading: steady, a
// coordinated turn, and a contact that stops a descent.
TEST(XpemuValues, LoadFactorBankAndFramePeriodFollowTheFlight) {
  const auto parsed = fr::simemu::ParseScenario(R"(
at 0
  on_ground 0
  radio_alt 1000
  ias 120
  heading 90
  vs 0
at 10
  heading 90
  vs -500
at 20
  heading 180
  vs -500
at 30
  heading 180
  vs -500
  on_ground 0
at 31
  on_ground 1
  vs -500
at 31.25
  vs 0
)");
  ASSERT_TRUE(parsed.ok()) << parsed.message;
  EmulatorOptions o;
  o.framesPerSecond = 25;
  Emulator emu(&parsed.scenario, o);
  struct Case {
    double t;
    double normalG;
    double bankDeg;
    double tolerance;
  };
  const double turnBank =
      std::atan(120 * 1852.0 / 3600.0 * (9.0 * 3.14159265 / 180.0) / 9.80665) * 180.0 / 3.14159265;
  const Case cases[] = {
      {5.0, 1.0 - 500.0 / 10.0 * 0.3048 / 60.0 / 9.80665, 0.0, 0.002},  // easing into the descent
      {15.0, 1.0 / std::cos(turnBank * 3.14159265 / 180.0), turnBank, 0.01},  // right turn
      {25.0, 1.0, 0.0, 1e-6},                                                 // steady descent
      {31.1, 1.0 + 500 * 0.3048 / 60.0 / 0.25 / 9.80665, 0.0, 0.01},          // the contact
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_NEAR(emu.ValueAt("sim/flightmodel/forces/g_nrml", c.t), c.normalG, c.tolerance);
    EXPECT_NEAR(emu.ValueAt("sim/flightmodel/position/phi", c.t), c.bankDeg, 0.1);
    EXPECT_FLOAT_EQ(emu.ValueAt("sim/operation/misc/frame_rate_period", c.t), 0.04F);
  }
  emu.Receive(kA, EncodeRposRequest(10), 15.0);
  for (const Outgoing& out : emu.Poll(15.0)) {
    const auto rpos = ParseRpos(out.datagram);
    ASSERT_TRUE(rpos);
    EXPECT_NEAR(rpos->rollDeg, turnBank, 0.1) << "RPOS's roll is the same bank";
  }
}

// ------------------------------------------------------------ command line

TEST(XpemuCommandLine, OptionsAndTheirErrors) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
  };
  const Case cases[] = {
      {{"--port", "49000"}, true},
      {{"--port",
        "0",
        "--beacon",
        "--beacon-to",
        "49707",
        "--xp",
        "11",
        "--scenario",
        "a.scn",
        "--speed",
        "2.5",
        "--drop-first",
        "3",
        "--loss",
        "12.5",
        "--silence-at",
        "30:5",
        "--restart-at",
        "40",
        "--pause-at",
        "50:6",
        "--fps",
        "30",
        "--frame-limit",
        "0",
        "--cg-height",
        "2.5",
        "--exit-after-end",
        "--seed",
        "9",
        "--utc-offset",
        "-5"},
       true},
      {{}, false},
      {{"--port"}, false},
      {{"--port", "70000"}, false},
      {{"--port", "1", "--xp", "10"}, false},
      {{"--port", "1", "--speed", "0"}, false},
      {{"--port", "1", "--loss", "101"}, false},
      {{"--port", "1", "--silence-at", "30"}, false},
      {{"--port", "1", "--silence-at", "30:0"}, false},
      {{"--port", "1", "--pause-at", "30"}, false},
      {{"--port", "1", "--fps", "0"}, false},
      {{"--port", "1", "--cg-height", "-1"}, false},
      {{"--port", "1", "--exit-after-end"}, false},
      {{"--port", "1", "--frobnicate"}, false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"xpemu"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const CommandLineResult r = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(r.ok, c.ok) << ::testing::PrintToString(c.args) << ": " << r.error;
  }
  const char* argv[] = {
      "xpemu",        "--port", "0",        "--xp",       "11",   "--silence-at",  "30:5",
      "--restart-at", "40",     "--beacon", "--pause-at", "50:6", "--frame-limit", "100"};
  const CommandLineResult r = ParseCommandLine(14, argv);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.line.emulator.version, 11);
  EXPECT_EQ(r.line.emulator.faults.silenceAt, 30.0);
  EXPECT_EQ(r.line.emulator.faults.silenceFor, 5.0);
  EXPECT_EQ(r.line.emulator.faults.restartAt, 40.0);
  EXPECT_EQ(r.line.emulator.faults.pauseAt, 50.0);
  EXPECT_EQ(r.line.emulator.faults.pauseFor, 6.0);
  EXPECT_EQ(r.line.emulator.requestsPerFrame, 100);
  EXPECT_EQ(r.line.emulator.framesPerSecond, 20);
  EXPECT_TRUE(r.line.serve.beaconMulticast);
}

// A pause holds the flight and X-Plane's clock; sim_speed reads 0 and
// paused 1 meanwhile, and the flight runs on from where it stood.
TEST(XpemuFaults, APauseHoldsTheFlight) {
  const auto loaded = fr::simemu::ParseScenario("at 0\n ias 0\nat 100\n ias 100\n");
  ASSERT_TRUE(loaded.ok());
  EmulatorOptions o;
  o.faults.pauseAt = 20.0;
  o.faults.pauseFor = 10.0;
  Emulator emu(&loaded.scenario, o);
  struct Case {
    double host;
    float ias;
    float paused;
    float simSpeed;
  };
  const Case cases[] = {
      {10.0, 10.0F, 0.0F, 1.0F},
      {25.0, 20.0F, 1.0F, 0.0F},
      {29.5, 20.0F, 1.0F, 0.0F},
      {40.0, 30.0F, 0.0F, 1.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_NEAR(emu.ValueAt("sim/flightmodel/position/indicated_airspeed", c.host), c.ias, 1e-3);
    EXPECT_EQ(emu.ValueAt("sim/time/paused", c.host), c.paused);
    EXPECT_EQ(emu.ValueAt("sim/time/sim_speed", c.host), c.simSpeed);
  }
  EXPECT_NEAR(
      emu.ValueAt("sim/time/zulu_time_sec", 29.0) - emu.ValueAt("sim/time/zulu_time_sec", 21.0),
      0.0, 1e-3);
}

// -------------------------------------------------------------- real socket

// A client socket on the loopback, as a bridge would have.
class Client {
 public:
  Client() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  [[nodiscard]] uint16_t Port() const { return port_; }
  [[nodiscard]] int Fd() const { return fd_; }
  void SendTo(uint16_t port, const Bytes& d) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // The next datagram within the time, empty when none came.
  [[nodiscard]] Bytes Receive(int ms) const { return ReceiveOn(fd_, ms); }
  static Bytes ReceiveOn(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return {};
    Bytes d(2048);
    const ssize_t n = ::recv(fd, d.data(), d.size(), 0);
    d.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return d;
  }

 private:
  int fd_;
  uint16_t port_ = 0;
};

TEST(XpemuServer, AnswersOnTheLoopbackAndSendsTheBeacon) {
  const Client client;
  Emulator emu(nullptr, {});
  ServeOptions options;
  options.port = 0;
  options.beaconPort = client.Port();
  std::atomic<bool> stop{false};
  std::atomic<int> port{0};
  std::string error;
  ServeEnd end = ServeEnd::kError;
  std::thread server(
      [&] { end = Serve(emu, options, stop, &error, [&](uint16_t p) { port = p; }); });
  for (int i = 0; i < 200 && port == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_NE(port.load(), 0) << error;

  // The beacon names the port the emulator listens on.
  const Bytes first = client.Receive(2000);
  const auto beacon = ParseBeacon(first);
  ASSERT_TRUE(beacon) << std::string(first.begin(), first.end());
  EXPECT_EQ(beacon->port, port.load());

  client.SendTo(static_cast<uint16_t>(port.load()),
                Rref(20, 42, "sim/flightmodel/weight/m_fuel_total"));
  client.SendTo(static_cast<uint16_t>(port.load()), EncodeRposRequest(20));
  bool gotValue = false;
  bool gotPosition = false;
  for (int i = 0; i < 50 && !(gotValue && gotPosition); ++i) {
    const Bytes d = client.Receive(1000);
    if (const auto values = ParseRrefReply(d)) {
      ASSERT_EQ(values->size(), 1U);
      EXPECT_EQ((*values)[0].index, 42);
      EXPECT_EQ((*values)[0].value, 2000.0F);
      gotValue = true;
    }
    if (const auto p = ParseRpos(d)) {
      EXPECT_EQ(p->latDeg, 45.5);
      gotPosition = true;
    }
  }
  EXPECT_TRUE(gotValue);
  EXPECT_TRUE(gotPosition);
  stop = true;
  server.join();
  EXPECT_EQ(end, ServeEnd::kStopped) << error;
}

// The beacon on the loopback multicast group, where a bridge looks for it.
TEST(XpemuServer, BeaconReachesTheLoopbackMulticastGroup) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(kBeaconPort);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0) << std::strerror(errno);
  ip_mreq join{};
  ::inet_pton(AF_INET, kBeaconGroup, &join.imr_multiaddr);
  join.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join), 0)
      << std::strerror(errno);

  EmulatorOptions eleven;
  eleven.version = 11;
  Emulator emu(nullptr, eleven);
  ServeOptions options;
  options.port = 0;
  options.beaconMulticast = true;
  std::atomic<bool> stop{false};
  std::atomic<int> port{0};
  std::thread server([&] { Serve(emu, options, stop, nullptr, [&](uint16_t p) { port = p; }); });
  // Other beacons may share the group on a test machine: look for ours.
  bool found = false;
  for (int i = 0; i < 20 && !found; ++i) {
    const auto beacon = ParseBeacon(Client::ReceiveOn(fd, 1500));
    found = beacon && port != 0 && beacon->port == port && beacon->version / 10000 == 11;
  }
  stop = true;
  server.join();
  ::close(fd);
  EXPECT_TRUE(found);
}

}  // namespace
