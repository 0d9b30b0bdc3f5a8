#include "simemu/scenario_player.h"

#include <gtest/gtest.h>

#include <algorithm>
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
