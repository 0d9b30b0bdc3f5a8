// The conversions from X-Plane's quantities to the recorder's raw values,
// checked through the recorder's own reading of the offsets: X-Plane values
// -> raw reads -> emulated module -> the recorder's snapshot.
#include "xpbridge/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "modserver/module.h"
#include "recorder/snapshot.h"
#include "simemu/in_process_transport.h"
#include "simlink/fsuipc_client.h"

namespace fr::xpbridge {
namespace {

// Values of a plausible moment of flight; each case changes a few.
XPlaneValues Base() {
  XPlaneValues v;
  v.ready = true;
  v.zuluTimeSec = 9 * 3600 + 5 * 60 + 30;
  v.localTimeSec = v.zuluTimeSec;
  v.localDateDays = 4;
  v.hostYear = 2024;
  v.onGround = false;
  v.iasKt = 140.0;
  v.fuelKg = 2000.0;
  v.totalMassKg = 22000.0;
  v.altimeterFt = 1500.0;
  v.rrefTrueHeadingDeg = 90.0;
  v.magHeadingDeg = 90.0;
  v.trueHeadingDeg = 90.0;
  v.title = "Ventora Test Twin";
  v.latDeg = 45.5;
  v.lonDeg = 6.25;
  v.elevationM = 600.0;
  v.aglM = 300.0;
  v.radioAltFt = 984.0;
  return v;
}

recorder::SimSnapshot ReadThroughRecorder(const XPlaneValues& values) {
  modserver::ModuleConfig config;
  config.xplane = true;
  modserver::Module module(config);
  WriteRawReads(ToRawReads(values), [&module](uint32_t offset, const void* data, uint32_t size) {
    module.Poke(offset, data, size);
  });
  simemu::InProcessTransport transport(module, [](uint32_t) {});
  simlink::FsuipcClient client(transport);
  uint32_t result = 0;
  EXPECT_TRUE(client.FSUIPC_Open(0, &result)) << result;
  recorder::SimSnapshot snap;
  EXPECT_TRUE(recorder::ReadSnapshot(client, snap));
  return snap;
}

struct Case {
  const char* name;
  std::function<void(XPlaneValues&)> set;
  std::function<int(const recorder::SimSnapshot&)> read;
  int expected;
};

// Float noise as X-Plane's float32 datarefs carry it.
double F(double value) {
  return static_cast<float>(value);
}

TEST(ConvertTest, EveryReadThroughTheRecordersConversions) {
  using S = recorder::SimSnapshot;
  const std::vector<Case> cases = {
      {"IAS whole", [](XPlaneValues& v) { v.iasKt = 140.0; }, [](const S& s) { return s.iIAS; },
       140},
      {"IAS fraction truncates", [](XPlaneValues& v) { v.iasKt = F(139.6); },
       [](const S& s) { return s.iIAS; }, 139},
      {"IAS a float below whole", [](XPlaneValues& v) { v.iasKt = 139.99999; },
       [](const S& s) { return s.iIAS; }, 140},
      {"VS -500 ft/min from m/s",
       [](XPlaneValues& v) { v.verticalSpeedMs = F(-500 * 0.3048 / 60); },
       [](const S& s) { return s.iVS; }, -500},
      {"VS +1200 ft/min", [](XPlaneValues& v) { v.verticalSpeedMs = F(1200 * 0.3048 / 60); },
       [](const S& s) { return s.iVS; }, 1200},
      {"fuel kg", [](XPlaneValues& v) { v.fuelKg = F(2345.0); }, [](const S& s) { return s.iFuel; },
       2345},
      {"ZFW = total - fuel",
       [](XPlaneValues& v) {
         v.totalMassKg = F(61000.0);
         v.fuelKg = F(9000.0);
       },
       [](const S& s) { return s.iZFW; }, 52000},
      {"elevation m -> ft", [](XPlaneValues& v) { v.elevationM = 3048.0; },
       [](const S& s) { return s.iAltMSL; }, 10000},
      {"below sea level", [](XPlaneValues& v) { v.elevationM = -30.48; },
       [](const S& s) { return s.iAltMSL; }, -101},
      {"radio altimeter as radio altitude", [](XPlaneValues& v) { v.radioAltFt = F(100.0); },
       [](const S& s) { return s.siRadioAlt; }, 100},
      {"on the runway 0, whatever the centre of gravity's height",
       [](XPlaneValues& v) {
         v.radioAltFt = 0.0;
         v.aglM = 2.4;
       },
       [](const S& s) { return s.siRadioAlt; }, 0},
      {"negative radio altitude reads 0", [](XPlaneValues& v) { v.radioAltFt = -1.3; },
       [](const S& s) { return s.siRadioAlt; }, 0},
      {"altimeter ft", [](XPlaneValues& v) { v.altimeterFt = F(4321.4); },
       [](const S& s) { return s.iAltimeter; }, 4321},
      {"heading, no variation", [](XPlaneValues& v) { v.trueHeadingDeg = 271.0; },
       [](const S& s) { return s.iHDG; }, 271},
      {"heading, 3 deg west",
       [](XPlaneValues& v) {
         v.trueHeadingDeg = 90.0;
         v.rrefTrueHeadingDeg = 90.0;
         v.magHeadingDeg = 93.0;
       },
       [](const S& s) { return s.iHDG; }, 93},
      {"heading, 4 deg east across north",
       [](XPlaneValues& v) {
         v.trueHeadingDeg = 2.0;
         v.rrefTrueHeadingDeg = 2.0;
         v.magHeadingDeg = 358.0;
       },
       [](const S& s) { return s.iHDG; }, 358},
      {"sim rate x2", [](XPlaneValues& v) { v.simSpeed = 2; },
       [](const S& s) { return static_cast<int>(s.fSimRatio * 100); }, 200},
      {"sim rate with ground-speed x4",
       [](XPlaneValues& v) {
         v.simSpeed = 1;
         v.groundSpeedFactor = 4;
       },
       [](const S& s) { return static_cast<int>(s.fSimRatio * 100); }, 400},
      {"hour Z", [](XPlaneValues&) {}, [](const S& s) { return s.iHourZ; }, 9},
      {"minute Z", [](XPlaneValues&) {}, [](const S& s) { return s.iMinZ; }, 5},
      {"day of year, 1-based", [](XPlaneValues&) {}, [](const S& s) { return s.iDayOfYear; }, 5},
      {"year from the host", [](XPlaneValues&) {}, [](const S& s) { return s.iYear; }, 2024},
      {"paused", [](XPlaneValues& v) { v.paused = true; }, [](const S& s) { return s.iPause; }, 1},
      {"on ground", [](XPlaneValues& v) { v.onGround = true; },
       [](const S& s) { return s.iOnGround; }, 1},
      {"stall warning", [](XPlaneValues& v) { v.stallWarning = true; },
       [](const S& s) { return s.iStallWarn; }, 1},
      {"overspeed", [](XPlaneValues& v) { v.overspeed = true; },
       [](const S& s) { return s.iOvspdWarn; }, 1},
      {"crashed", [](XPlaneValues& v) { v.crashed = true; }, [](const S& s) { return s.iCrashed; },
       1},
      {"engine 3 burning",
       [](XPlaneValues& v) {
         v.engines = {false, false, true, false};
       },
       [](const S& s) {
         return s.iEng1Comb * 1000 + s.iEng2Comb * 100 + s.iEng3Comb * 10 + s.iEng4Comb;
       },
       10},
      {"ready", [](XPlaneValues&) {}, [](const S& s) { return s.iNotReady * 10 + s.iInMenu; }, 0},
      {"not ready reads not ready and in menu", [](XPlaneValues& v) { v.ready = false; },
       [](const S& s) { return s.iNotReady * 10 + s.iInMenu; }, 11},
      {"no slew", [](XPlaneValues&) {}, [](const S& s) { return s.iSlew; }, 0},
      {"crash detection on", [](XPlaneValues&) {}, [](const S& s) { return s.iCrashDetect; }, 1},
      {"no unlimited fuel", [](XPlaneValues&) {}, [](const S& s) { return s.iFuelUnlim; }, 0},
      {"altimeter in feet", [](XPlaneValues&) {}, [](const S& s) { return s.iUnits; }, 0},
      {"barometer setting inHg", [](XPlaneValues& v) { v.baroSettingInHg = F(29.92); },
       [](const S& s) { return s.iBaro; }, 1013},
      {"barometer setting 1002 hPa",
       [](XPlaneValues& v) { v.baroSettingInHg = F(1002 / 33.8638866667); },
       [](const S& s) { return s.iBaro; }, 1002},
  };
  for (const Case& c : cases) {
    XPlaneValues v = Base();
    c.set(v);
    EXPECT_EQ(c.read(ReadThroughRecorder(v)), c.expected) << c.name;
  }
}

TEST(ConvertTest, BothWeatherSets) {
  using S = recorder::SimSnapshot;
  const auto xp11 = [](XPlaneValues& v) { v.weatherSet = 11; };
  const auto xp12 = [](XPlaneValues& v) { v.weatherSet = 12; };
  const std::vector<Case> cases = {
      {"11 QNH inHg",
       [&](XPlaneValues& v) {
         xp11(v);
         v.wx11.qnhInHg = F(29.92);
       },
       [](const S& s) { return s.iQNH; }, 1013},
      {"11 QNH 995 hPa",
       [&](XPlaneValues& v) {
         xp11(v);
         v.wx11.qnhInHg = F(995 / 33.8638866667);
       },
       [](const S& s) { return s.iQNH; }, 995},
      {"12 QNH Pa",
       [&](XPlaneValues& v) {
         xp12(v);
         v.wx12.qnhPa = F(101325.0);
       },
       [](const S& s) { return s.iQNH; }, 1013},
      {"12 QNH 995 hPa",
       [&](XPlaneValues& v) {
         xp12(v);
         v.wx12.qnhPa = F(99500.0);
       },
       [](const S& s) { return s.iQNH; }, 995},
      {"11 OAT",
       [&](XPlaneValues& v) {
         xp11(v);
         v.wx11.oatC = F(15.0);
       },
       [](const S& s) { return s.iOAT; }, 15},
      {"11 OAT below zero",
       [&](XPlaneValues& v) {
         xp11(v);
         v.wx11.oatC = F(-7.0);
       },
       [](const S& s) { return s.iOAT; }, -7},
      {"12 OAT",
       [&](XPlaneValues& v) {
         xp12(v);
         v.wx12.oatC = F(-21.0);
       },
       [](const S& s) { return s.iOAT; }, -21},
      {"11 wind kt",
       [&](XPlaneValues& v) {
         xp11(v);
         v.wx11.windKt = F(12.4);
       },
       [](const S& s) { return s.iWdKts; }, 12},
      {"12 wind m/s -> kt",
       [&](XPlaneValues& v) {
         xp12(v);
         v.wx12.windMs = F(12 * 1852.0 / 3600);
       },
       [](const S& s) { return s.iWdKts; }, 12},
      {"11 wind direction",
       [&](XPlaneValues& v) {
         xp11(v);
         v.wx11.windDirDeg = 270.0;
       },
       [](const S& s) { return s.iWdDeg; }, 270},
      {"12 wind direction",
       [&](XPlaneValues& v) {
         xp12(v);
         v.wx12.windDirDeg = 45.0;
       },
       [](const S& s) { return s.iWdDeg; }, 45},
      {"11 visibility m",
       [&](XPlaneValues& v) {
         xp11(v);
         v.wx11.visibilityM = 4000.0;
       },
       [](const S& s) { return s.iVisi; }, 4007},
      {"11 visibility capped",
       [&](XPlaneValues& v) {
         xp11(v);
         v.wx11.visibilityM = 40000.0;
       },
       [](const S& s) { return s.iVisi; }, 9999},
      {"12 visibility sm",
       [&](XPlaneValues& v) {
         xp12(v);
         v.wx12.visibilitySm = 2.5;
       },
       [](const S& s) { return s.iVisi; }, 4023},
      {"11 no cloud: no ceiling", [&](XPlaneValues& v) { xp11(v); },
       [](const S& s) { return s.iCldCeiling; }, 9999},
      {"11 scattered is no ceiling",
       [&](XPlaneValues& v) {
         xp11(v);
         v.wx11.cloudType = {2, 0, 0};
         v.wx11.cloudBaseM = {500, 0, 0};
       },
       [](const S& s) { return s.iCldCeiling; }, 9999},
      {"11 lowest broken or overcast layer",
       [&](XPlaneValues& v) {
         xp11(v);
         v.wx11.cloudType = {2, 4, 3};
         v.wx11.cloudBaseM = {300, 1500, 900};
       },
       [](const S& s) { return s.iCldCeiling; }, 2952},
      {"12 coverage ratio 0.75",
       [&](XPlaneValues& v) {
         xp12(v);
         v.wx12.cloudCoverage = {F(0.3), F(0.75), 1.0};
         v.wx12.cloudBaseM = {200, 600, 2000};
       },
       [](const S& s) { return s.iCldCeiling; }, 1968},
      {"12 coverage as percent",
       [&](XPlaneValues& v) {
         xp12(v);
         v.wx12.cloudCoverage = {0, 0, 100.0};
         v.wx12.cloudBaseM = {0, 0, 1000};
       },
       [](const S& s) { return s.iCldCeiling; }, 3280},
      {"12 half cover is no ceiling",
       [&](XPlaneValues& v) {
         xp12(v);
         v.wx12.cloudCoverage = {0.5, 0, 0};
         v.wx12.cloudBaseM = {400, 0, 0};
       },
       [](const S& s) { return s.iCldCeiling; }, 9999},
      {"the other set is ignored",
       [&](XPlaneValues& v) {
         xp12(v);
         v.wx11.qnhInHg = 28.0;
         v.wx12.qnhPa = 102000;
       },
       [](const S& s) { return s.iQNH; }, 1020},
  };
  for (const Case& c : cases) {
    XPlaneValues v = Base();
    c.set(v);
    EXPECT_EQ(c.read(ReadThroughRecorder(v)), c.expected) << c.name;
  }
}

TEST(ConvertTest, TitleAndPositionThroughTheRecorder) {
  XPlaneValues v = Base();
  v.title = "Cessna Skyhawk G1000 \xE9";  // bytes as X-Plane gives them
  v.latDeg = -33.94612345;
  v.lonDeg = 151.17734567;
  const recorder::SimSnapshot s = ReadThroughRecorder(v);
  EXPECT_EQ(s.AircraftTitle(), "Cessna Skyhawk G1000 \xC3\xA9");
  EXPECT_DOUBLE_EQ(s.dLat, -33.9461);
  EXPECT_DOUBLE_EQ(s.dLon, 151.1773);

  v.title = std::string(300, 'A');  // at most 255 bytes and the terminating zero
  EXPECT_EQ(ReadThroughRecorder(v).AircraftTitle(), std::string(255, 'A'));
}

// The recorder's decoding of the 64-bit form, without its 4-decimal rounding.
double Decode(Position64 p, double degreesPerUnit) {
  const double fraction = static_cast<double>(p.low) * 2.3283064365386963e-10;
  const double whole = static_cast<double>(p.high);
  return (whole >= 0.0 ? whole + fraction : whole - fraction) * degreesPerUnit;
}

TEST(ConvertTest, PositionRoundTripWithin1e9Degrees) {
  constexpr double kLatUnit = 90.0 / 10001750.0;
  constexpr double kLonUnit = 360.0 / 4294967296.0;
  const std::vector<double> latitudes = {0.0,           1e-12,          -1e-12,       kLatUnit / 2,
                                         -kLatUnit / 2, kLatUnit * 1.5, 45.123456789, -45.123456789,
                                         -33.94612345,  89.999999999,   90.0,         -90.0,
                                         51.47,         -0.0000001};
  for (const double lat : latitudes) {
    EXPECT_NEAR(Decode(EncodeLatitude(lat), kLatUnit), lat, 1e-9) << lat;
  }
  const std::vector<double> longitudes = {0.0,           1e-12,        -1e-12,         kLonUnit / 2,
                                          -kLonUnit / 2, 6.25,         -73.1234567891, 151.17734567,
                                          179.9999999,   -179.9999999, -180.0,         -0.0000001};
  for (const double lon : longitudes) {
    EXPECT_NEAR(Decode(EncodeLongitude(lon), kLonUnit), lon, 1e-9) << lon;
  }
  // 180 E is the 180 W meridian (2^31 units would not fit the high half).
  EXPECT_NEAR(Decode(EncodeLongitude(180.0), kLonUnit), -180.0, 1e-9);
  // A sweep across the globe in odd steps.
  for (double lat = -90.0; lat <= 90.0; lat += 0.7071067811) {
    ASSERT_NEAR(Decode(EncodeLatitude(lat), kLatUnit), lat, 1e-9) << lat;
  }
  for (double lon = -180.0; lon < 180.0; lon += 1.4142135623) {
    ASSERT_NEAR(Decode(EncodeLongitude(lon), kLonUnit), lon, 1e-9) << lon;
  }
}

TEST(ConvertTest, ClockAndUtcDateFromTheLocalDate) {
  struct DateCase {
    const char* name;
    double zulu;
    double local;
    int localDays;
    int hostYear;
    ClockAndDate expected;
  };
  constexpr double h = 3600.0;
  const std::vector<DateCase> cases = {
      {"same day, UTC", 9 * h + 5 * 60 + 59, 9 * h + 5 * 60 + 59, 4, 2024, {9, 5, 5, 2024}},
      {"west, local evening is UTC next day", 4 * h, 23 * h, 40, 2023, {4, 0, 42, 2023}},
      {"east, local early morning is UTC previous day", 22 * h, 1 * h, 40, 2023, {22, 0, 40, 2023}},
      {"east, same day", 10 * h, 13 * h, 40, 2023, {10, 0, 41, 2023}},
      {"UTC already next year", 1 * h, 20 * h, 364, 2023, {1, 0, 1, 2024}},
      {"leap year keeps 31 December", 1 * h, 20 * h, 364, 2024, {1, 0, 366, 2024}},
      {"UTC still previous year", 23 * h, 2 * h, 0, 2024, {23, 0, 365, 2023}},
      {"zulu wraps at midnight", 86400.0 + 30, 30, 9, 2024, {0, 0, 10, 2024}},
      {"last second of the day", 86399.9, 86399.9, 9, 2024, {23, 59, 10, 2024}},
      {"local clock past 24 h", 1 * h, 86400.0 + 1 * h, 9, 2024, {1, 0, 10, 2024}},
      {"a date out of range is held in the year", 12 * h, 12 * h, 4000, 2023, {12, 0, 365, 2023}},
      {"a negative date likewise", 12 * h, 12 * h, -7, 2023, {12, 0, 1, 2023}},
  };
  for (const DateCase& c : cases) {
    const ClockAndDate got = ToClockAndDate(c.zulu, c.local, c.localDays, c.hostYear);
    EXPECT_EQ(got.hourZ, c.expected.hourZ) << c.name;
    EXPECT_EQ(got.minZ, c.expected.minZ) << c.name;
    EXPECT_EQ(got.dayOfYear, c.expected.dayOfYear) << c.name;
    EXPECT_EQ(got.year, c.expected.year) << c.name;
  }
}

TEST(ConvertTest, RawValuesOfTheUnavailableReadsAndHostileInputs) {
  XPlaneValues v = Base();
  v.iasKt = std::nan("");
  v.latDeg = std::nan("");
  v.verticalSpeedMs = 1e30;
  v.elevationM = -1e30;
  const RawReads raw = ToRawReads(v);
  EXPECT_EQ(raw.ias, 0);
  EXPECT_EQ(raw.latLow, 0);
  EXPECT_EQ(raw.latHigh, 0);
  EXPECT_EQ(raw.vs, INT32_MAX);
  EXPECT_EQ(raw.altMSL, -INT32_MAX);
  EXPECT_EQ(raw.slew, 0);
  EXPECT_EQ(raw.crashDetect, 1);
  EXPECT_EQ(raw.fuelUnlim, 0);
  EXPECT_EQ(raw.units, 0);
}

// The landing's reads, as the recorder's link reads them from the module
// (0 where X-Plane has nothing: 0 means "not available").
struct LandingRaw {
  int32_t touchdownVs = 0;   // 0x030C
  int16_t normalG = 0;       // 0x11BA
  int32_t pitch = 0;         // 0x0578
  int32_t bank = 0;          // 0x057C
  uint32_t groundSpeed = 0;  // 0x02B4
};
LandingRaw ReadLandingThroughTheLink(const XPlaneValues& values) {
  modserver::ModuleConfig config;
  config.xplane = true;
  modserver::Module module(config);
  WriteRawReads(ToRawReads(values), [&module](uint32_t offset, const void* data, uint32_t size) {
    module.Poke(offset, data, size);
  });
  simemu::InProcessTransport transport(module, [](uint32_t) {});
  simlink::FsuipcClient client(transport);
  uint32_t result = 0;
  EXPECT_TRUE(client.FSUIPC_Open(0, &result)) << result;
  LandingRaw raw;
  EXPECT_TRUE(client.FSUIPC_Read(0x030C, 4, &raw.touchdownVs, &result));
  EXPECT_TRUE(client.FSUIPC_Read(0x11BA, 2, &raw.normalG, &result));
  EXPECT_TRUE(client.FSUIPC_Read(0x0578, 4, &raw.pitch, &result));
  EXPECT_TRUE(client.FSUIPC_Read(0x057C, 4, &raw.bank, &result));
  EXPECT_TRUE(client.FSUIPC_Read(0x02B4, 4, &raw.groundSpeed, &result));
  EXPECT_TRUE(client.FSUIPC_Process(&result)) << result;
  return raw;
}

// Normal G x 624 in 16 signed bits, rounded up in magnitude so that a
// whole tenth read through float noise reads back; saturated, NaN as 0.
TEST(ConvertTest, NormalGAsSigned16BitsOf1Over624) {
  struct Case {
    double g;
    int16_t raw;
  };
  const std::vector<Case> cases = {
      {1.0, 624},
      {static_cast<float>(1.0), 624},
      {2.6, 1623},  // 1622.4: 2.6 G and more must read as 2.6 G and more
      {static_cast<double>(2.6F), 1623},
      {1.85, 1155},  // 1154.4
      {-0.5, -312},
      {0.0, 0},
      {60.0, 32767},
      {-60.0, -32767},
      {std::nan(""), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.g);
    XPlaneValues v = Base();
    v.normalG = c.g;
    EXPECT_EQ(ReadLandingThroughTheLink(v).normalG, c.raw);
  }
}

// Attitude and ground speed: FSUIPC's signs are X-Plane's turned over
// (nose up and a right bank read negative); degrees x 2^32 / 360 signed;
// ground speed m/s x 65536; the touch-down rate as 0x02C8.
TEST(ConvertTest, AttitudeGroundSpeedAndTouchdownRate) {
  struct Case {
    const char* what;
    double pitchDeg;
    double rollDeg;
    double groundSpeedMs;
    double touchdownVsMs;
    LandingRaw raw;
  };
  const std::vector<Case> cases = {
      {"level, at rest", 0.0, 0.0, 0.0, 0.0, {0, 0, 0, 0, 0}},
      {"nose up 5, bank right 10",
       5.0,
       10.0,
       60.0,
       -2.1336,
       {-547, 0, -59652324, -119304648, 3932160}},
      {"nose down 2.5, bank left 30", -2.5, -30.0, 0.5, 1.0, {256, 0, 29826162, 357913942, 32768}},
      {"bank past 180 wraps", 0.0, 350.0, 12.25, 0.0, {0, 0, 0, 119304648, 802816}},
      {"a negative ground speed reads 0", 0.0, 0.0, -3.0, 0.0, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XPlaneValues v = Base();
    v.pitchDeg = c.pitchDeg;
    v.rollDeg = c.rollDeg;
    v.groundSpeedMs = c.groundSpeedMs;
    v.touchdownVsMs = c.touchdownVsMs;
    const LandingRaw raw = ReadLandingThroughTheLink(v);
    EXPECT_EQ(raw.touchdownVs, c.raw.touchdownVs);
    EXPECT_EQ(raw.normalG, 0) << "no G given: not available";
    EXPECT_EQ(raw.pitch, c.raw.pitch);
    EXPECT_EQ(raw.bank, c.raw.bank);
    EXPECT_EQ(raw.groundSpeed, c.raw.groundSpeed);
  }
}

}  // namespace
}  // namespace fr::xpbridge
