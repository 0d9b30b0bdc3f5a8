#include "simemu/scenario_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "modserver/module.h"
#include "recorder/snapshot.h"
#include "simemu/in_process_transport.h"
#include "simemu/scenario.h"
#include "simemu/sim_values.h"
#include "simlink/fsuipc_client.h"

namespace fr::simemu {
namespace {

template <class T>
T Raw(const Module& module, uint32_t offset) {
  return module.Get<T>(offset);
}

// Raw values worked out by hand from the offsets' units (kt x 128,
// m/s x 256, lb, lb x 256, 2^32 or 65536 per turn, hPa x 16, statute miles
// x 100, degC x 256, coverage 0-65535), not from the code under test.
TEST(RawOffsets, KnownPhysicalValuesGiveTheirRawForm) {
  SimValues v;
  v.iasKt = 140;          // 140 x 128
  v.vsFpm = -1500;        // -1500 ft/min = -7.62 m/s; x 256 = -1950.72, away from 0
  v.fuelKg = 600;         // 1322.77 lb, rounded up
  v.zfwKg = 1500;         // 3306.93 lb x 256 = 846575.4, rounded up
  v.trueHeadingDeg = 90;  // a quarter turn of 2^32
  v.magVarDeg = -10;      // 350 deg of 65536: 63715.6, rounded up = 0xF8E4
  v.oatC = -7.5;          // -1920 as 16 bits
  v.qnhHpa = 1013.25;     // x 16
  v.baroHpa = 1018;       // x 16
  v.visibilityM = 9999;   // 6.2131 miles x 100, rounded up
  v.radioAltFt = 50;      // 15.24 m x 65536 = 998768.6, rounded up
  v.altMslFt = 3000;      // 914.4 m, rounded up
  v.altimeterFt = 2990;   // feet as they are
  v.windDeg = 270;        // 3/4 of 65536
  v.windKt = 15;
  v.cloudA = {900, 6};   // 6/8 of 65535 = 49151.25
  v.cloudB = {1200, 4};  // 32767.5 -> 32768: exactly half, no ceiling
  v.simRate = 0.5;
  v.latDeg = 45.5;  // whole units of 90/10001750 deg: 5056440.28
  v.lonDeg = -90;   // units of 360/2^32: -2^30 exactly
  v.title = "Ventora Test Twin";
  v.engines = {true, false, true, false};
  v.onGround = false;
  v.crashDetect = true;

  Module module;
  WriteRawOffsets(v, module);
  EXPECT_EQ(Raw<int32_t>(module, 0x02BC), 17920);
  EXPECT_EQ(Raw<int32_t>(module, 0x02C8), -1951);
  EXPECT_EQ(Raw<int32_t>(module, 0x126C), 1323);
  EXPECT_EQ(Raw<int32_t>(module, 0x3BFC), 846576);
  EXPECT_EQ(Raw<uint32_t>(module, 0x0580), 0x40000000U);
  EXPECT_EQ(Raw<uint16_t>(module, 0x02A0), 0xF8E4);
  EXPECT_EQ(Raw<uint16_t>(module, 0x0E8C), 0xF880);
  EXPECT_EQ(Raw<uint16_t>(module, 0x0EC6), 16212);
  EXPECT_EQ(Raw<uint16_t>(module, 0x0330), 16288);
  EXPECT_EQ(Raw<uint16_t>(module, 0x0E8A), 622);
  EXPECT_EQ(Raw<int32_t>(module, 0x31E4), 998769);
  EXPECT_EQ(Raw<int32_t>(module, 0x0574), 915);
  EXPECT_EQ(Raw<int32_t>(module, 0x3324), 2990);
  EXPECT_EQ(Raw<uint16_t>(module, 0x0C18), 0);
  EXPECT_EQ(Raw<uint16_t>(module, 0x0E92), 49152);
  EXPECT_EQ(Raw<uint16_t>(module, 0x0E90), 15);
  EXPECT_EQ(Raw<uint16_t>(module, 0x0EA4), 900);
  EXPECT_EQ(Raw<uint16_t>(module, 0x0EA6), 49151);
  EXPECT_EQ(Raw<uint16_t>(module, 0x0E9C), 1200);
  EXPECT_EQ(Raw<uint16_t>(module, 0x0E9E), 32768);
  EXPECT_EQ(Raw<uint16_t>(module, 0x0C1A), 128);
  EXPECT_EQ(Raw<int32_t>(module, 0x0564), 5056440);
  EXPECT_EQ(Raw<int32_t>(module, 0x056C), -1073741824);
  EXPECT_EQ(Raw<int32_t>(module, 0x0568), 0);
  EXPECT_EQ(Raw<uint16_t>(module, 0x0366), 0);
  EXPECT_EQ(Raw<uint8_t>(module, 0x0832), 1);
  EXPECT_EQ(Raw<uint16_t>(module, 0x0894), 1);
  EXPECT_EQ(Raw<uint16_t>(module, 0x092C), 0);
  char title[257] = {};
  module.Peek(0x3D00, title, 256);
  EXPECT_STREQ(title, "Ventora Test Twin");
}

// The emulator's raw values read back through the real client and the
// recorder's own conversions: whole physical values come back unchanged.
TEST(RawOffsets, RecorderReadsBackWholeValues) {
  struct Case {
    double ias, vs, fuel, zfw, radio, altimeter, heading, magVar, oat, qnh, visibility;
    double lat, lon;
    int expectHdg;
  };
  const Case cases[] = {
      {140, 800, 600, 1500, 50, 1220, 180, 2, 15, 1018, 9999, 45.725, 5.081, 178},
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 1013, 0, 0, 0, 0},
      {280, -1500, 9000, 52000, 99, 8000, 90, -10, -7, 980, 5000, -33.9461, 151.1772, 100},
      {251, -1, 123, 45678, 100, 10000, 359, 0, 30, 1050, 800, 89.9999, -179.9999, 359},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ias);
    SimValues v;
    v.iasKt = c.ias;
    v.vsFpm = c.vs;
    v.fuelKg = c.fuel;
    v.zfwKg = c.zfw;
    v.radioAltFt = c.radio;
    v.altimeterFt = c.altimeter;
    v.trueHeadingDeg = c.heading;
    v.magVarDeg = c.magVar;
    v.oatC = c.oat;
    v.qnhHpa = c.qnh;
    v.visibilityM = c.visibility;
    v.latDeg = c.lat;
    v.lonDeg = c.lon;
    v.cloudA = {600, 7};

    Module module;
    WriteRawOffsets(v, module);
    InProcessTransport transport(module, [](uint32_t) {});
    simlink::FsuipcClient client(transport);
    uint32_t result = 0;
    ASSERT_TRUE(client.FSUIPC_Open(0, &result)) << result;
    recorder::SimSnapshot snap;
    ASSERT_TRUE(recorder::ReadSnapshot(client, snap));
    EXPECT_EQ(snap.iIAS, c.ias);
    EXPECT_EQ(snap.iVS, c.vs == -1 ? -1 : c.vs);
    EXPECT_EQ(snap.iFuel, c.fuel);
    EXPECT_EQ(snap.iZFW, c.zfw);
    EXPECT_EQ(snap.siRadioAlt, c.radio);
    EXPECT_EQ(snap.iAltimeter, c.altimeter);
    EXPECT_EQ(snap.iHDG, c.expectHdg);
    EXPECT_EQ(snap.iOAT, c.oat);
    EXPECT_EQ(snap.iQNH, c.qnh);
    // Visibility steps by 0.01 mile (16.09 m): rounded up, it reads back
    // at most one step above (and 9999 at most).
    EXPECT_GE(snap.iVisi, c.visibility);
    EXPECT_LE(snap.iVisi, std::min(c.visibility + 16.1, 9999.0));
    EXPECT_DOUBLE_EQ(snap.dLat, c.lat);
    EXPECT_DOUBLE_EQ(snap.dLon, c.lon);
    EXPECT_EQ(snap.iCldCeiling, 1968);  // 600 m x 3.28084, layer A at 7 oktas
    client.FSUIPC_Close();
  }
}

// The landing offsets decoded here from their published units, not by the
// code under test: pitch and bank 2^32 per turn with FSUIPC's signs
// (negative = nose up, negative = bank right), ground speed m/s x 65536,
// normal G x 624 in signed 16 bits.
TEST(RawOffsets, LandingValuesRoundTripThroughTheirPublishedUnits) {
  struct Case {
    double pitch, bank, groundSpeed, g;
    int32_t rawPitch, rawBank;
    uint32_t rawGroundSpeed;
    int16_t rawG;
  };
  const Case cases[] = {
      // 3/360 of 2^32 = 35791394.13; 1.5/360 = 17895697.07; 140 kt =
      // 72.0222 m/s x 65536 = 4720048.4; 1.35 x 624 = 842.4: all rounded up.
      {3, 1.5, 140, 1.35, -35791395, -17895698, 4720049, 843},
      // Nose down, left wing down: positive raw; 2.6 G must not read 2.5994.
      {-5, -30, 0, 2.6, 59652324, 357913942, 0, 1623},
      // A quarter turn is exact; negative G stays negative.
      {90, 0, 1, -0.5, -1073741824, 0, 33715, -312},
      {0, -90, 600.5, 1, 0, 1073741824, 20245636, 624},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pitch);
    SimValues v;
    v.pitchDeg = c.pitch;
    v.bankDeg = c.bank;
    v.groundSpeedKt = c.groundSpeed;
    v.normalGForce = c.g;
    Module module;
    WriteRawOffsets(v, module);
    EXPECT_EQ(Raw<int32_t>(module, 0x0578), c.rawPitch);
    EXPECT_EQ(Raw<int32_t>(module, 0x057C), c.rawBank);
    EXPECT_EQ(Raw<uint32_t>(module, 0x02B4), c.rawGroundSpeed);
    EXPECT_EQ(Raw<int16_t>(module, 0x11BA), c.rawG);

    const double pitch = -Raw<int32_t>(module, 0x0578) * 360.0 / 4294967296.0;
    const double bank = -Raw<int32_t>(module, 0x057C) * 360.0 / 4294967296.0;
    const double groundSpeed = Raw<uint32_t>(module, 0x02B4) / 65536.0 * 3600.0 / 1852.0;
    const double g = Raw<int16_t>(module, 0x11BA) / 624.0;
    // Back within one raw step, never short of the value in magnitude.
    EXPECT_NEAR(pitch, c.pitch, 360.0 / 4294967296.0);
    EXPECT_GE(std::fabs(pitch), std::fabs(c.pitch));
    EXPECT_NEAR(bank, c.bank, 360.0 / 4294967296.0);
    EXPECT_GE(std::fabs(bank), std::fabs(c.bank));
    EXPECT_NEAR(groundSpeed, c.groundSpeed, 3600.0 / 1852.0 / 65536.0);
    EXPECT_GE(groundSpeed, c.groundSpeed);
    EXPECT_NEAR(g, c.g, 1.0 / 624.0);
    EXPECT_GE(std::fabs(g), std::fabs(c.g));
  }
}

// What a module keeps where it does not update: 0x030C on the ground,
// 0x02B4 in slew; and 0 at 0x030C and 0x11BA when it lacks them.
TEST(RawOffsets, LatchesHoldAndAMissingModuleOffsetAnswersZero) {
  Module module;
  SimValues v;
  v.onGround = false;
  v.vsFpm = -180;  // -234.1 raw, rounded up
  v.groundSpeedKt = 140;
  WriteRawOffsets(v, module);
  EXPECT_EQ(Raw<int32_t>(module, 0x030C), -235);
  EXPECT_EQ(Raw<int32_t>(module, 0x030C), Raw<int32_t>(module, 0x02C8));

  v.onGround = true;
  v.vsFpm = 0;
  v.slew = true;
  v.groundSpeedKt = 0;
  WriteRawOffsets(v, module);
  EXPECT_EQ(Raw<int32_t>(module, 0x02C8), 0);
  EXPECT_EQ(Raw<int32_t>(module, 0x030C), -235);
  EXPECT_EQ(Raw<uint32_t>(module, 0x02B4), 4720049U);

  v.landingOffsets = false;
  v.normalGForce = 1.35;
  WriteRawOffsets(v, module);
  EXPECT_EQ(Raw<int32_t>(module, 0x030C), 0);
  EXPECT_EQ(Raw<int16_t>(module, 0x11BA), 0);
  v.onGround = false;
  v.vsFpm = -500;
  WriteRawOffsets(v, module);
  EXPECT_EQ(Raw<int32_t>(module, 0x030C), 0);
  EXPECT_NE(Raw<int32_t>(module, 0x02C8), 0);
}

// What real modules send beside the offset documents, through the player:
// with paused_rate_zero the rate reads 0 while paused (and only then); a
// reload empties the title for its seconds, the title set later in the
// reload included; the title's bytes go out as the file holds them (UTF-8
// here).
TEST(ScenarioPlayer, PausedRateZeroAndReloads) {
  const std::string utf8Title = "Ventora Twin \xE2\x80\x93 H\xC3\xA9l\xC3\xA8ne";
  struct Case {
    std::string header;
    double seconds;
    uint16_t rate;
    uint16_t paused;
    std::string title;
  };
  const std::string habits = "paused_rate_zero 1\n";
  const Case cases[] = {
      {"", 1, 512, 0, utf8Title},
      {"", 11, 512, 1, utf8Title},  // a module as documented: the rate while paused
      {habits, 1, 512, 0, utf8Title},
      {habits, 10, 0, 1, utf8Title},
      {habits, 14.9, 0, 1, utf8Title},
      {habits, 15, 512, 0, utf8Title},
      {habits, 20, 512, 0, ""},  // the reload's first moment
      {habits, 21.4, 512, 0, ""},
      {habits, 21.5, 512, 0, "Ventora Jet"},  // set at 21, read once the reload is over
      {"paused_rate_zero 0\n", 11, 512, 1, utf8Title},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header + std::to_string(c.seconds));
    const ScenarioResult r = ParseScenario(c.header + "at 0\n title " + utf8Title +
                                           "\n sim_rate 2\nat 10\n paused 1\nat 15\n paused 0\n"
                                           "at 20\n reload 1.5\nat 21\n title Ventora Jet\n");
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_DOUBLE_EQ(r.scenario.EndSeconds(), 21.5);
    Module module;
    ScenarioPlayer player(r.scenario, module);
    player.ApplyAt(c.seconds);
    EXPECT_EQ(Raw<uint16_t>(module, 0x0C1A), c.rate);
    EXPECT_EQ(Raw<uint16_t>(module, 0x0264), c.paused);
    char title[256];
    module.Peek(0x3D00, title, sizeof title);
    EXPECT_EQ(std::string(title, strnlen(title, sizeof title)), c.title);
  }
}

// Lift-off at 10 s; a flare from -600 ft/min at 20 s to -150 at the contact
// (21.5 s); on the ground until a bounce at 30-31 s; a spell in the air at
// 40.01-40.03 s that falls between two frames (40 and 40.0333 s).
const char* const kLatchScenario =
    "at 0\n on_ground 1\n vs 0\n"
    "at 10\n on_ground 0\n vs 600\n"
    "at 20\n vs -600\n"
    "at 21.5\n on_ground 1\n vs -150\n"
    "at 25\n vs 0\n"
    "at 30\n on_ground 0\n vs 300\n"
    "at 31\n on_ground 1\n vs -60\n"
    "at 32\n vs 0\n"
    "at 40.01\n on_ground 0\n"
    "at 40.03\n on_ground 1\n";

TEST(ScenarioPlayer, TouchdownRateLatchesTheLastFrameInTheAir) {
  struct Case {
    double t;
    int32_t latched;
  };
  // Raw m/s x 256 of ft/min, rounded up: -180 -> -235; the last frame before
  // 21.5 s is 21.4667 s, at -160 ft/min -> -209; the last before 31 s is
  // 30.9667 s, at -48 ft/min -> -63.
  const Case cases[] = {
      {5, 0},         // never in the air: nothing latched yet
      {12, 469},      // in the air: a copy of 0x02C8 (360 ft/min)
      {21.4, -235},   // the last tick in the air
      {21.5, -209},   // on the ground: the last frame's rate, not the tick's
      {21.52, -209},  //
      {27, -209},     // held while the vertical speed reads 0
      {30.5, 157},    // the bounce: following again (120 ft/min)
      {31, -63},      // the second contact
      {35, -63},      //
      {45, -63},      // that spell was never a frame: the latch is unchanged
      {21.6, -209},   // worked out from the timeline, not from earlier calls
  };
  const ScenarioResult r = ParseScenario(kLatchScenario);
  ASSERT_TRUE(r.ok()) << r.message;
  Module module;
  ScenarioPlayer player(r.scenario, module);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    player.ApplyAt(c.t);
    EXPECT_EQ(module.Get<int32_t>(0x030C), c.latched);
  }
}

TEST(ScenarioPlayer, WithoutLandingOffsetsBothAnswerZeroThroughout) {
  const ScenarioResult r =
      ParseScenario(std::string("landing_offsets 0\n") + kLatchScenario + "at 50\n normal_g 1.4\n");
  ASSERT_TRUE(r.ok()) << r.message;
  Module module;
  ScenarioPlayer player(r.scenario, module);
  for (const double t : {0.0, 12.0, 21.4, 21.5, 27.0, 30.5, 35.0, 50.0}) {
    SCOPED_TRACE(t);
    player.ApplyAt(t);
    EXPECT_EQ(module.Get<int32_t>(0x030C), 0);
    EXPECT_EQ(module.Get<int16_t>(0x11BA), 0);
  }
  EXPECT_EQ(module.Get<int32_t>(0x02C8), 0);  // at 50 s: 0 ft/min
  player.ApplyAt(12.0);
  EXPECT_EQ(module.Get<int32_t>(0x02C8), 469);  // the rest is served as before
}

// bounce.scn played at the recorder's pace (a tick every 180 ms): after each
// contact 0x030C holds the rate of the last frame in the air, which is not
// what the last tick in the air read at 0x02C8; it follows again during the
// bounce and holds until the end. The same file without the landing
// offsets answers 0 there.
TEST(ScenarioPlayer, BounceScenarioLatchesEachContact) {
  ScenarioResult loaded = LoadScenarioFile(std::string(FR_SCENARIO_DIR) + "/bounce.scn");
  ASSERT_TRUE(loaded.ok()) << loaded.message;
  struct Case {
    bool landingOffsets;
    int32_t firstContact;   // -192.4 ft/min at 69.3667 s, rounded up
    int32_t secondContact;  // -287.5 ft/min at 71.6667 s
    int16_t firstG;         // 1.35 G
    int16_t secondG;        // 1.2 G
  };
  for (const Case& c : {Case{true, -251, -374, 843, 749}, Case{false, 0, 0, 0, 0}}) {
    SCOPED_TRACE(c.landingOffsets);
    Scenario scenario = loaded.scenario;
    if (!c.landingOffsets) scenario.landingOffsets = false;
    Module module;
    ScenarioPlayer player(scenario, module);
    bool wasOnGround = true;
    int contacts = 0;
    int32_t lastAirborneTickVs = 0;
    int32_t latched = 0;
    int16_t contactG = 0;
    for (double t = 0; t <= scenario.EndSeconds(); t += 0.18) {
      player.ApplyAt(t);
      const bool onGround = module.Get<uint16_t>(0x0366) != 0;
      const int32_t touchdown = module.Get<int32_t>(0x030C);
      if (!onGround) {
        if (c.landingOffsets && t > 8) {
          EXPECT_EQ(touchdown, module.Get<int32_t>(0x02C8)) << t;
        }
        lastAirborneTickVs = module.Get<int32_t>(0x02C8);
      } else if (!wasOnGround) {
        ++contacts;
        latched = touchdown;
        contactG = module.Get<int16_t>(0x11BA);
        EXPECT_EQ(latched, contacts == 1 ? c.firstContact : c.secondContact);
        EXPECT_EQ(contactG, contacts == 1 ? c.firstG : c.secondG);
        if (c.landingOffsets) EXPECT_NE(latched, lastAirborneTickVs);
      } else if (contacts > 0) {
        EXPECT_EQ(touchdown, latched) << t;
      }
      wasOnGround = onGround;
    }
    EXPECT_EQ(contacts, 2);
    EXPECT_EQ(module.Get<int32_t>(0x030C), c.secondContact);
    // Level, stopped: pitch, bank and ground speed back to 0.
    EXPECT_EQ(module.Get<int32_t>(0x0578), 0);
    EXPECT_EQ(module.Get<uint32_t>(0x02B4), 0U);
  }
}

TEST(ScenarioPlayer, AppliesValuesAndFaultSwitchesAtTheGivenTime) {
  const ScenarioResult r = ParseScenario(
      "sim_code 12\n"
      "at 0\n ias 100\nat 10\n ias 200\n stop_answering 5\nat 20\n restart 3\n"
      "at 30\n drop_connection 2\n refuse 1\n");
  ASSERT_TRUE(r.ok()) << r.message;
  Module module;
  ModuleFaults preset;
  preset.answerLateMs = 7;  // a switch the scenario does not own stays as it is
  module.SetFaults(preset);
  ScenarioPlayer player(r.scenario, module);
  EXPECT_EQ(module.GetConfig().simCode, 12);

  struct Case {
    double t;
    int32_t rawIas;
    bool stop, drop, refuse;
  };
  const Case cases[] = {
      {0, 12800, false, false, false},   {5, 19200, false, false, false},
      {10, 25600, true, false, false},   {14.9, 25600, true, false, false},
      {15, 25600, false, false, false},  {20, 25600, false, true, true},
      {23, 25600, false, false, false},  {30.5, 25600, false, true, true},
      {31.5, 25600, false, true, false}, {32, 25600, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    player.ApplyAt(c.t);
    EXPECT_EQ(module.Get<int32_t>(0x02BC), c.rawIas);
    const ModuleFaults f = module.GetFaults();
    EXPECT_EQ(f.stopAnswering, c.stop);
    EXPECT_EQ(f.dropConnection, c.drop);
    EXPECT_EQ(f.refuseConnections, c.refuse);
    EXPECT_EQ(f.answerLateMs, 7U);
  }
}

}  // namespace
}  // namespace fr::simemu
