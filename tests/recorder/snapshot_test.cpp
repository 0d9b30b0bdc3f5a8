/*
 * Tests how ReadSnapshot turns the raw bytes of a simulated offset area into the fields of a
 * SimSnapshot, and how it drives the link while doing so. Each case writes raw values into the
 * FakeLink area with Set8/Set16/Set32/SetText, calls ReadSnapshot, and compares the converted
 * fields. The link also records every queued read (offset, size, destination and what the
 * destination held before), counts exchanges and can refuse reads or fail exchanges. That lets the
 * later tests check the order and size of reads, that destinations are reset before queueing, and
 * what a failed tick leaves in the snapshot.
 */
#include "recorder/snapshot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "fake_link.h"

namespace fr::recorder {
namespace {

using test::FakeLink;

// Offsets of the simulator's area used below.
constexpr uint32_t kSimRate = 0x0C1A;
constexpr uint32_t kHourZ = 0x023B;
constexpr uint32_t kMinZ = 0x023C;
constexpr uint32_t kDayOfYear = 0x023E;
constexpr uint32_t kYear = 0x0240;
constexpr uint32_t kIAS = 0x02BC;
constexpr uint32_t kTrueHeading = 0x0580;
constexpr uint32_t kMagVar = 0x02A0;
constexpr uint32_t kStallWarn = 0x036C;
constexpr uint32_t kOvspdWarn = 0x036D;
constexpr uint32_t kFuel = 0x126C;
constexpr uint32_t kZFW = 0x3BFC;
constexpr uint32_t kVS = 0x02C8;
constexpr uint32_t kTitle = 0x3D00;
constexpr uint32_t kAltMSL = 0x0574;
constexpr uint32_t kRadioAlt = 0x31E4;
constexpr uint32_t kAltimeter = 0x3324;
constexpr uint32_t kUnits = 0x0C18;
constexpr uint32_t kOAT = 0x0E8C;
constexpr uint32_t kWdKts = 0x0E90;
constexpr uint32_t kWdDeg = 0x0E92;
constexpr uint32_t kQNH = 0x0EC6;
constexpr uint32_t kBaro = 0x0330;
constexpr uint32_t kVisi = 0x0E8A;
constexpr uint32_t kLayerABase = 0x0EA4;
constexpr uint32_t kLayerACover = 0x0EA6;
constexpr uint32_t kLayerBBase = 0x0E9C;
constexpr uint32_t kLayerBCover = 0x0E9E;
constexpr uint32_t kLatLow = 0x0560;
constexpr uint32_t kLatHigh = 0x0564;
constexpr uint32_t kLonLow = 0x0568;
constexpr uint32_t kLonHigh = 0x056C;
constexpr uint32_t kNotReady = 0x3364;
constexpr uint32_t kInMenu = 0x3365;
constexpr uint32_t kEng1 = 0x0894;
constexpr uint32_t kEng4 = 0x0A5C;

// Gives the two's-complement bit pattern of a signed value, so negative raw values can be stored
// in Poke::value and written back as 32, 16 or 8 bits.
constexpr uint32_t Raw(int32_t value) {
  return static_cast<uint32_t>(value);
}

// One raw write into the link's area; Apply uses only the low size bytes of value.
struct Poke {
  uint32_t offset;
  // Apply writes nothing for any other size, so a mistyped size makes the case silently read a
  // cleared offset.
  uint32_t size;  // 1, 2 or 4
  uint32_t value;
};

class SnapshotTest : public ::testing::Test {
 protected:
  // Every test on the fixture starts with an opened link; ASSERT stops the test if opening fails.
  void SetUp() override {
    uint32_t result = 99;
    ASSERT_TRUE(link_.FSUIPC_Open(0, &result));
  }

  // Writes the pokes in order, so a later poke to the same offset overwrites an earlier one; the
  // landing tests rely on this to set defaults first.
  void Apply(const std::vector<Poke>& pokes) {
    for (const Poke& p : pokes) {
      if (p.size == 1) link_.Set8(p.offset, static_cast<uint8_t>(p.value));
      if (p.size == 2) link_.Set16(p.offset, static_cast<uint16_t>(p.value));
      if (p.size == 4) link_.Set32(p.offset, p.value);
    }
  }

  // Uses EXPECT rather than ASSERT so a failed read is reported but the snapshot is still returned
  // and compared.
  SimSnapshot ReadOk() {
    SimSnapshot snapshot;
    EXPECT_TRUE(ReadSnapshot(link_, snapshot));
    return snapshot;
  }

  FakeLink link_;
};

// ---------------------------------------------------------------------------
// Integer conversions, one raw situation per row.

struct IntCase {
  const char* name;
  std::vector<Poke> pokes;
  // Pointer to the int32_t member under test, so one table can check many different fields.
  int32_t SimSnapshot::*field;
  int32_t expected;
};

TEST_F(SnapshotTest, IntegerConversions) {
  // Used to show that the altitude conversion saturates instead of wrapping when metres times the
  // feet factor leaves the int32 range.
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // Worked examples from the rows: IAS 12799 / 128 = 99.99 truncates to 99; VS 256 is 1 m/s and
  // gives 196 fpm; base 1000 m of a covering layer gives 3280 ft; OAT 0xF880 is -7.5 and floors to
  // -8; fuel 10000 lb gives 4535 kg; ZFW 564 / 256 = 2.2 lb is just under 1 kg and gives 0; wind
  // 65535 of 65536 is 359.99 deg and gives 359; QNH drops the sixteenths of a hPa.
  const std::vector<IntCase> cases = {
      {"IAS 12799 -> 99", {{kIAS, 4, 12799}}, &SimSnapshot::iIAS, 99},
      {"IAS 12800 -> 100", {{kIAS, 4, 12800}}, &SimSnapshot::iIAS, 100},
      {"IAS negative divides toward zero", {{kIAS, 4, Raw(-129)}}, &SimSnapshot::iIAS, -1},
      {"VS -1 -> 0", {{kVS, 4, Raw(-1)}}, &SimSnapshot::iVS, 0},
      {"VS -2 -> -1", {{kVS, 4, Raw(-2)}}, &SimSnapshot::iVS, -1},
      {"VS 1 m/s", {{kVS, 4, 256}}, &SimSnapshot::iVS, 196},
      {"VS -10 m/s", {{kVS, 4, Raw(-2560)}}, &SimSnapshot::iVS, -1968},
      {"visibility 621", {{kVisi, 2, 621}}, &SimSnapshot::iVisi, 9994},
      {"visibility 622 capped", {{kVisi, 2, 622}}, &SimSnapshot::iVisi, 9999},
      {"visibility max capped", {{kVisi, 2, 65535}}, &SimSnapshot::iVisi, 9999},
      {"no layer: no ceiling", {}, &SimSnapshot::iCldCeiling, 9999},
      {"coverage A 32768 is no ceiling",
       {{kLayerABase, 2, 1000}, {kLayerACover, 2, 32768}},
       &SimSnapshot::iCldCeiling,
       9999},
      {"coverage A 32769 makes a ceiling",
       {{kLayerABase, 2, 1000}, {kLayerACover, 2, 32769}},
       &SimSnapshot::iCldCeiling,
       3280},
      {"coverage B 32768 is no ceiling",
       {{kLayerBBase, 2, 500}, {kLayerBCover, 2, 32768}},
       &SimSnapshot::iCldCeiling,
       9999},
      {"layer B alone",
       {{kLayerBBase, 2, 500}, {kLayerBCover, 2, 32769}},
       &SimSnapshot::iCldCeiling,
       1640},
      {"layer A wins over B",
       {{kLayerABase, 2, 1000},
        {kLayerACover, 2, 65535},
        {kLayerBBase, 2, 500},
        {kLayerBCover, 2, 65535}},
       &SimSnapshot::iCldCeiling,
       3280},
      {"A at 32768 lets B through",
       {{kLayerABase, 2, 1000},
        {kLayerACover, 2, 32768},
        {kLayerBBase, 2, 500},
        {kLayerBCover, 2, 40000}},
       &SimSnapshot::iCldCeiling,
       1640},
      {"OAT 0x0F00", {{kOAT, 2, 0x0F00}}, &SimSnapshot::iOAT, 15},
      {"OAT 0xF880 rounds down", {{kOAT, 2, 0xF880}}, &SimSnapshot::iOAT, -8},
      {"OAT 0x0080", {{kOAT, 2, 0x0080}}, &SimSnapshot::iOAT, 0},
      {"OAT lowest", {{kOAT, 2, 0x8000}}, &SimSnapshot::iOAT, -128},
      {"OAT highest", {{kOAT, 2, 0x7FFF}}, &SimSnapshot::iOAT, 127},
      {"altimeter metres with units 2",
       {{kUnits, 2, 2}, {kAltimeter, 4, 1000}},
       &SimSnapshot::iAltimeter,
       3280},
      {"altimeter negative metres",
       {{kUnits, 2, 2}, {kAltimeter, 4, Raw(-10)}},
       &SimSnapshot::iAltimeter,
       -32},
      {"altimeter feet with units 0",
       {{kUnits, 2, 0}, {kAltimeter, 4, 1000}},
       &SimSnapshot::iAltimeter,
       1000},
      {"altimeter feet with units 1",
       {{kUnits, 2, 1}, {kAltimeter, 4, 1000}},
       &SimSnapshot::iAltimeter,
       1000},
      {"altimeter feet with units 3",
       {{kUnits, 2, 3}, {kAltimeter, 4, Raw(-1000)}},
       &SimSnapshot::iAltimeter,
       -1000},
      {"units kept", {{kUnits, 2, 2}}, &SimSnapshot::iUnits, 2},
      {"fuel lb -> kg", {{kFuel, 4, 10000}}, &SimSnapshot::iFuel, 4535},
      {"fuel negative toward zero", {{kFuel, 4, Raw(-10000)}}, &SimSnapshot::iFuel, -4535},
      {"ZFW lb x 256 -> kg", {{kZFW, 4, 25600000}}, &SimSnapshot::iZFW, 45359},
      {"ZFW just under 1 kg", {{kZFW, 4, 564}}, &SimSnapshot::iZFW, 0},
      {"radio altitude 100 m", {{kRadioAlt, 4, 100 * 65536}}, &SimSnapshot::siRadioAlt, 328},
      {"radio altitude -10 m", {{kRadioAlt, 4, Raw(-10 * 65536)}}, &SimSnapshot::siRadioAlt, -32},
      {"altitude MSL 1000 m", {{kAltMSL, 4, 1000}}, &SimSnapshot::iAltMSL, 3280},
      {"altitude MSL -10 m", {{kAltMSL, 4, Raw(-10)}}, &SimSnapshot::iAltMSL, -32},
      {"altitude MSL beyond int32 saturates",
       {{kAltMSL, 4, Raw(kMax)}},
       &SimSnapshot::iAltMSL,
       kMax},
      {"altitude MSL below int32 saturates",
       {{kAltMSL, 4, Raw(kMin)}},
       &SimSnapshot::iAltMSL,
       kMin},
      {"wind direction south", {{kWdDeg, 2, 32768}}, &SimSnapshot::iWdDeg, 180},
      {"wind direction east", {{kWdDeg, 2, 16384}}, &SimSnapshot::iWdDeg, 90},
      {"wind direction just under 360", {{kWdDeg, 2, 65535}}, &SimSnapshot::iWdDeg, 359},
      {"wind speed kept", {{kWdKts, 2, 25}}, &SimSnapshot::iWdKts, 25},
      {"QNH", {{kQNH, 2, 1013 * 16}}, &SimSnapshot::iQNH, 1013},
      {"QNH drops remainder", {{kQNH, 2, 1013 * 16 + 15}}, &SimSnapshot::iQNH, 1013},
      {"baro setting", {{kBaro, 2, 1025 * 16 + 8}}, &SimSnapshot::iBaro, 1025},
      {"UTC hour", {{kHourZ, 1, 23}}, &SimSnapshot::iHourZ, 23},
      {"UTC minute", {{kMinZ, 1, 59}}, &SimSnapshot::iMinZ, 59},
      {"day of year", {{kDayOfYear, 2, 366}}, &SimSnapshot::iDayOfYear, 366},
      {"year", {{kYear, 2, 2024}}, &SimSnapshot::iYear, 2024},
      // A 1-byte offset must not take its neighbour's byte.
      {"stall warning alone",
       {{kStallWarn, 1, 1}, {kOvspdWarn, 1, 0}},
       &SimSnapshot::iOvspdWarn,
       0},
      {"overspeed warning alone",
       {{kStallWarn, 1, 0}, {kOvspdWarn, 1, 0xFF}},
       &SimSnapshot::iOvspdWarn,
       255},
      {"stall warning byte",
       {{kStallWarn, 1, 0xFF}, {kOvspdWarn, 1, 1}},
       &SimSnapshot::iStallWarn,
       255},
      {"ready overwrites the preset",
       {{kNotReady, 1, 0}, {kInMenu, 1, 1}},
       &SimSnapshot::iNotReady,
       0},
      {"out of menu overwrites the preset",
       {{kNotReady, 1, 1}, {kInMenu, 1, 0}},
       &SimSnapshot::iInMenu,
       0},
      {"engine 1", {{kEng1, 2, 1}}, &SimSnapshot::iEng1Comb, 1},
      {"engine 4", {{kEng4, 2, 1}}, &SimSnapshot::iEng4Comb, 1},
      {"engine 4 not engine 1", {{kEng4, 2, 1}}, &SimSnapshot::iEng1Comb, 0},
  };
  // Each row starts from a cleared area, so no poke of an earlier row can supply a value to a
  // later one.
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.name);
    link_.ClearArea();
    // Not-ready and in-menu are set in the area so that a zero in the
    // snapshot comes from the conversion, not from the area.
    link_.Set8(kNotReady, 1);
    link_.Set8(kInMenu, 1);
    Apply(c.pokes);
    const SimSnapshot s = ReadOk();
    // Only the one field named by the row is compared, so a row checks a single conversion even
    // when it writes several offsets.
    EXPECT_EQ(s.*c.field, c.expected);
  }
}

// Heading: true heading (2^32 = 360 deg) minus magnetic variation
// (65536 = 360 deg), brought into 0-359.
TEST_F(SnapshotTest, MagneticHeading) {
  // Variation is a 16-bit value read as signed, so 0xF8E4 (350 deg unsigned) means 10 deg west and
  // is added to true heading: 90 - (-10) = 100.
  struct Case {
    const char* name;
    uint32_t trueRaw;
    uint32_t variationRaw;
    int32_t expected;
  };
  // A quarter of 2^32, so exactly 90 deg of true heading.
  constexpr uint32_t k90 = 0x40000000U;
  constexpr uint32_t k5 = 59652324U;      // 5.00000004 deg
  constexpr uint32_t k355 = 4235314973U;  // 355.00000004 deg
  constexpr uint32_t kWest10 = 0xF8E4;    // 350 deg
  constexpr uint32_t kEast10 = 1821;      // 10.003 deg
  // Wrapped cases: 5 - 10 = -5 becomes 355, and 355 + 10 = 365 becomes 5. Variation is truncated
  // to whole degrees before subtracting, as the 181 row shows.
  const Case cases[] = {
      {"90 true, 10 west", k90, kWest10, 100},
      {"90 true, 10 east", k90, kEast10, 80},
      {"5 true, 10 east wraps below 0", k5, kEast10, 355},
      {"355 true, 10 west wraps above 359", k355, kWest10, 5},
      {"0 true, 10 east", 0, kEast10, 350},
      {"north, no variation", 0, 0, 0},
      {"just under 360, no variation", 0xFFFFFFFFU, 0, 359},
      {"variation of exactly 180", 0, 32768, 180},
      {"variation 179 is east", 0, 32760, 181},  // 179.956 -> 179: 0 - 179
  };
  // The area is cleared each time so only these two offsets feed the heading.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link_.ClearArea();
    link_.Set32(kTrueHeading, c.trueRaw);
    link_.Set16(kMagVar, static_cast<uint16_t>(c.variationRaw));
    EXPECT_EQ(ReadOk().iHDG, c.expected);
  }
}

// The rate is the raw 16-bit value divided by 256, so 256 is normal speed; 65535 and 0 check the
// ends of the range without rounding.
TEST_F(SnapshotTest, SimulationRateInFloat) {
  struct Case {
    uint16_t raw;
    float expected;
  };
  const Case cases[] = {
      {128, 0.5F}, {256, 1.0F}, {512, 2.0F}, {1, 0.00390625F}, {65535, 255.99609375F}, {0, 0.0F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    link_.Set16(kSimRate, c.raw);
    // Exact float equality holds because every expected value is a multiple of 1/256 and fits a
    // float exactly.
    EXPECT_EQ(ReadOk().fSimRatio, c.expected);
  }
}

// Latitude and longitude from a signed low half (fraction) and a signed
// high half, rounded to 4 decimals.
TEST_F(SnapshotTest, Position) {
  // The low half is a signed fraction of one unit of the high half, added to the high half's
  // magnitude. A positive fraction moves the result away from zero on either side; -0.5 pulls it
  // toward zero, so 6 units become 5.5 and -6 become -5.5, both rounding to 0.0000.
  struct Case {
    const char* name;
    int32_t low;
    int32_t high;
    double expectedLat;  // the halves at 0x0560/0x0564
    double expectedLon;  // the same halves at 0x0568/0x056C
  };
  constexpr int32_t kLowHalf = std::numeric_limits<int32_t>::min();  // -0.5 as a signed fraction
  // The same halves feed both axes with different scales: 1 << 30 is 90 deg of longitude but
  // 9661.9856 on the latitude scale, which shows that neither axis is range-limited.
  const Case cases[] = {
      {"45.5 north", 0, 5056440, 45.5, 0.4238},
      {"45.5 north with a quarter unit", 1 << 30, 5056440, 45.5, 0.4238},
      {"45.5 south", 0, -5056440, -45.5, -0.4238},
      {"45.5 south, fraction moves away from zero", 1 << 30, -5056440, -45.5, -0.4238},
      {"equator", 0, 0, 0.0, 0.0},
      // 6 units are 0.000054 deg: rounds up to 0.0001. A low half of
      // 0x80000000 is -0.5 (signed), which leaves 5.5 units, 0.0000495 deg.
      {"6 units", 0, 6, 0.0001, 0.0},
      {"signed low half pulls toward zero", kLowHalf, 6, 0.0, 0.0},
      {"signed low half on a negative high half", kLowHalf, -6, 0.0, 0.0},
      {"-6 units", 0, -6, -0.0001, 0.0},
      {"90 east", 0, 1 << 30, 9661.9856, 90.0},
      {"73.5 west", 0, -876889156, -7890.6215, -73.5},
      {"180 west", 0, std::numeric_limits<int32_t>::min(), -19323.9711, -180.0},
  };
  // Latitude and longitude get identical raw halves, so each row checks both scales from one
  // input.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link_.ClearArea();
    link_.Set32(kLatLow, Raw(c.low));
    link_.Set32(kLatHigh, Raw(c.high));
    link_.Set32(kLonLow, Raw(c.low));
    link_.Set32(kLonHigh, Raw(c.high));
    const SimSnapshot s = ReadOk();
    EXPECT_DOUBLE_EQ(s.dLat, c.expectedLat);
    EXPECT_DOUBLE_EQ(s.dLon, c.expectedLon);
  }
}

// The clock text is hour and minute, each padded to two digits, followed by Z: 9 and 5 give 0905Z.
TEST_F(SnapshotTest, ClockTextFollowsSimulatorTime) {
  link_.Set8(kHourZ, 9);
  link_.Set8(kMinZ, 5);
  EXPECT_EQ(ReadOk().sClkZ, "0905Z");
}

// ---------------------------------------------------------------------------
// Aircraft title.

TEST_F(SnapshotTest, TitleOfFullLengthKeepsAll256Bytes) {
  // Exactly the 256 bytes that are read; the next poke sits just past them.
  link_.SetText(kTitle, std::string(256, 'A'));
  link_.SetText(kTitle + 256, "overflow");  // beyond the read: must not appear
  const SimSnapshot s = ReadOk();
  // The snapshot keeps a terminator after the 256 title bytes, so a full-length title still ends
  // inside the array.
  EXPECT_EQ(s.chAcftTitle[256], '\0');
  EXPECT_EQ(s.AircraftTitle(), std::string(256, 'A'));
}

// Older simulators hand the module titles in the ANSI code page, newer ones
// in UTF-8; the module passes the bytes on as they are.
TEST_F(SnapshotTest, TitleIsDecodedAsUtf8OrWindows1252) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // A title that is valid UTF-8 is kept as is. Otherwise every byte is taken as Windows-1252 and
  // re-encoded, so 0xE9 becomes C3 A9 and 0x80 becomes the euro sign E2 82 AC. Overlong forms and
  // encoded surrogates count as not UTF-8. The title ends at the first zero byte, before any
  // check.
  const Case cases[] = {
      {"e acute", "Caf\xE9 Express", "Caf\xC3\xA9 Express"},
      {"euro sign", "\x80 Air", "\xE2\x82\xAC Air"},
      {"ends at the first zero byte", std::string("A320\0hidden", 11), "A320"},
      {"empty", "", ""},
      {"plain ASCII", "Ventora Test Twin", "Ventora Test Twin"},
      // What a newer simulator sends: kept as it is, not "â€“ HÃ©lÃ¨ne".
      {"UTF-8 en dash and accents", "A320neo \xE2\x80\x93 H\xC3\xA9l\xC3\xA8ne",
       "A320neo \xE2\x80\x93 H\xC3\xA9l\xC3\xA8ne"},
      {"UTF-8 four-byte sequence", "Ventora \xF0\x9F\x9B\xA9", "Ventora \xF0\x9F\x9B\xA9"},
      // One byte that is not UTF-8 makes the whole title ANSI.
      {"UTF-8 beside a lone Windows-1252 accent", "H\xC3\xA9l\xC3\xA8ne Caf\xE9",
       "H\xC3\x83\xC2\xA9l\xC3\x83\xC2\xA8ne Caf\xC3\xA9"},
      {"lead byte without its continuation", "Caf\xC3 Air", "Caf\xC3\x83 Air"},
      {"overlong form", "A\xC0\x80", "A\xC3\x80\xE2\x82\xAC"},
      {"encoded surrogate", "A\xED\xA0\x80", "A\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
      {"sequence cut by the zero byte", std::string("Caf\xC3\0\xA9", 6), "Caf\xC3\x83"},
      // The aircraft reloading: the first byte is 0, the old title's other
      // bytes still behind it.
      {"reload: first byte 0", std::string("\0entora Test Twin", 17), ""},
      // A UTF-8 title longer than the 256 bytes read, cut inside its last
      // character: the whole characters stay UTF-8.
      {"long UTF-8 title cut inside a character",
       std::string(253, 'A') + "\xC3\xA9\xC3\xA9", std::string(253, 'A') + "\xC3\xA9"},
      {"long UTF-8 title cut inside a three-byte character",
       std::string(252, 'A') + "\xC3\xA9\xE2\x80\x93", std::string(252, 'A') + "\xC3\xA9"},
      // Cut inside a character but shorter than the field: not cut by the
      // module, so not UTF-8.
      {"short text ending in a lead byte", "Caf\xC3\xA9 \xC3", "Caf\xC3\x83\xC2\xA9 \xC3\x83"},
  };
  // Clearing first means bytes left by a longer earlier title cannot show after a shorter one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link_.ClearArea();
    link_.SetText(kTitle, c.bytes);
    EXPECT_EQ(ReadOk().AircraftTitle(), c.expected);
  }
}

// A module that serves no weather answers 0 at every weather offset: the
// snapshot reads 0 degrees C, calm from 0, QNH and setting 0 hPa, visibility
// 0 m and no ceiling, and the airport blocks take these as they are.
TEST_F(SnapshotTest, NoWeatherReadsAsZeros) {
  // Writes 0 to both layer bases and both coverages too; a coverage of 0 is not above 32768 and so
  // gives no ceiling.
  for (const uint32_t offset : {kOAT, kWdKts, kWdDeg, kQNH, kBaro, kVisi, kLayerABase, kLayerACover,
                                kLayerBBase, kLayerBCover}) {
    link_.Set16(offset, 0);
  }
  const SimSnapshot s = ReadOk();
  EXPECT_EQ(s.iOAT, 0);
  EXPECT_EQ(s.iWdKts, 0);
  EXPECT_EQ(s.iWdDeg, 0);
  EXPECT_EQ(s.iQNH, 0);
  EXPECT_EQ(s.iBaro, 0);
  EXPECT_EQ(s.iVisi, 0);
  // 9999 is the no-ceiling value, the same as in the integer table.
  EXPECT_EQ(s.iCldCeiling, 9999);
}

// ---------------------------------------------------------------------------
// What the link sees: order, sizes, destinations, one exchange.

struct ExpectedRead {
  uint32_t offset;
  uint32_t size;
};

// The report's 44 reads in the order they must be queued; the sizes add up to 358 bytes, 256 of
// them the title.
constexpr ExpectedRead kExpectedReads[] = {
    {0x0C1A, 2}, {0x023B, 1}, {0x023C, 1}, {0x023E, 2}, {0x0240, 2}, {0x05DC, 2},   {0x02BC, 4},
    {0x0580, 4}, {0x02A0, 2}, {0x0264, 2}, {0x0366, 2}, {0x036C, 1}, {0x036D, 1},   {0x0832, 1},
    {0x0840, 2}, {0x126C, 4}, {0x123F, 1}, {0x3BFC, 4}, {0x02C8, 4}, {0x3D00, 256}, {0x0574, 4},
    {0x31E4, 4}, {0x3324, 4}, {0x0C18, 2}, {0x0E8C, 2}, {0x0E90, 2}, {0x0E92, 2},   {0x0EC6, 2},
    {0x0330, 2}, {0x0E8A, 2}, {0x0EA4, 2}, {0x0EA6, 2}, {0x0E9C, 2}, {0x0E9E, 2},   {0x0560, 4},
    {0x0564, 4}, {0x0568, 4}, {0x056C, 4}, {0x3364, 1}, {0x3365, 1}, {0x0894, 2},   {0x092C, 2},
    {0x09C4, 2}, {0x0A5C, 2},
};

// The landing analysis's reads come after the report's, in the same
// exchange; without them the exchange is the report's 44 alone.
constexpr ExpectedRead kExpectedLandingReads[] = {
    {0x030C, 4}, {0x11BA, 2}, {0x0578, 4}, {0x057C, 4}, {0x02B4, 4},
};

TEST_F(SnapshotTest, QueuesTheReadsInOrderForOneExchange) {
  // Runs both variants on the same link, so two exchanges are expected in total.
  for (const bool landingReads : {true, false}) {
    SCOPED_TRACE(landingReads ? "with the landing reads" : "without");
    SimSnapshot snapshot;
    ASSERT_TRUE(ReadSnapshot(link_, snapshot, landingReads));
    const auto& reads = link_.LastExchangeReads();
    ASSERT_EQ(reads.size(), landingReads ? 49U : 44U);
    uint32_t dataBytes = 0;
    for (std::size_t i = 0; i < reads.size(); ++i) {
      SCOPED_TRACE("read " + std::to_string(i + 1));
      // Indexes past 44 into the landing table, which only happens when landingReads is true.
      const ExpectedRead& expected = i < 44 ? kExpectedReads[i] : kExpectedLandingReads[i - 44];
      EXPECT_EQ(reads[i].offset, expected.offset);
      EXPECT_EQ(reads[i].size, expected.size);
      // Every read needs its own place in the snapshot; the distinct-address check comes in a
      // later test.
      EXPECT_NE(reads[i].destination, nullptr);
      // Only the report's reads count, so the total is 358 in both variants.
      if (i < 44) dataBytes += reads[i].size;
    }
    EXPECT_EQ(dataBytes, 358U);
  }
  // One exchange per ReadSnapshot call: all reads of a tick go to the link together.
  EXPECT_EQ(link_.ExchangeCount(), 2U);
}

// The landing values, from the units of the offset documents: the module's
// signs (nose down, left wing down positive) turned round, G sign-extended
// from 16 bits, 0 kept as "not given".
TEST_F(SnapshotTest, LandingValues) {
  // Angles use 2^32 = 360 deg with the sign turned round: raw -35791394 is 3/360 of 2^32 and reads
  // as 3 deg nose up. Speeds are in 1/65536 m/s, so 70 * 65536 gives 70 * 3600 / 1852 = 136.069
  // kt.
  struct Case {
    const char* name;
    std::vector<Poke> pokes;
    double SimSnapshot::*field;
    double expected;
    double tolerance;
  };
  // Unlike the integer fields, these doubles keep fractions: VS raw -1 is -1/256 m/s, about -0.769
  // fpm, where iVS truncates it to 0.
  const std::vector<Case> cases = {
      {"pitch 3 degrees nose up",
       {{0x0578, 4, Raw(-35791394)}},
       &SimSnapshot::dPitchDeg,
       3.0,
       1e-6},
      {"pitch 2 degrees nose down", {{0x0578, 4, 23860929}}, &SimSnapshot::dPitchDeg, -2.0, 1e-6},
      {"bank 10 degrees right", {{0x057C, 4, Raw(-119304647)}}, &SimSnapshot::dBankDeg, 10.0, 1e-6},
      {"bank 1.5 degrees left", {{0x057C, 4, 17895697}}, &SimSnapshot::dBankDeg, -1.5, 1e-6},
      {"ground speed 70 m/s",
       {{0x02B4, 4, 70 * 65536}},
       &SimSnapshot::dGroundSpeedKt,
       136.069114,
       1e-5},
      {"vertical speed keeps its fraction",
       {{kVS, 4, Raw(-1)}},
       &SimSnapshot::dVSFpm,
       -0.768946875,
       1e-9},
      {"radio altitude keeps its fraction",
       {{0x31E4, 4, 65536 / 2}},
       &SimSnapshot::dRadioAltFt,
       1.64042,
       1e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Zeroes the five landing inputs first, so a row sees only its own poke even though the area
    // is not cleared between rows.
    Apply({{0x0578, 4, 0}, {0x057C, 4, 0}, {0x02B4, 4, 0}, {kVS, 4, 0}, {0x31E4, 4, 0}});
    Apply(c.pokes);
    const SimSnapshot snapshot = ReadOk();
    EXPECT_NEAR(snapshot.*c.field, c.expected, c.tolerance);
  }
}

// The touchdown word is kept raw as 32 bits; G is 16 bits and sign-extended, so 0xFE00 reads as
// -512 rather than 65024.
TEST_F(SnapshotTest, LandingRawWords) {
  struct Case {
    const char* name;
    std::vector<Poke> pokes;
    int32_t touchdown;
    int32_t g;
  };
  const std::vector<Case> cases = {
      {"not given: both 0", {}, 0, 0},
      {"-1.5 m/s latched, 1.4 G", {{0x030C, 4, Raw(-384)}, {0x11BA, 2, 874}}, -384, 874},
      {"negative G sign-extended", {{0x11BA, 2, 0xFE00}}, 0, -512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both words are reset before each row because the area is not cleared here.
    Apply({{0x030C, 4, 0}, {0x11BA, 2, 0}});
    Apply(c.pokes);
    const SimSnapshot snapshot = ReadOk();
    EXPECT_EQ(snapshot.iTouchdownVsRaw, c.touchdown);
    EXPECT_EQ(snapshot.iGForceRaw, c.g);
  }
}

// Two reads: the first fills the snapshot with values derived from 0xFF bytes. The second shows
// that each destination is set to 0 before it is queued, or to 1 for the not-ready and in-menu
// flags.
TEST_F(SnapshotTest, DestinationsAreClearedBeforeQueueing) {
  // A previous tick leaves every byte of the area at 0xFF behind.
  for (uint32_t offset = 0; offset < FakeLink::kAreaSize; ++offset) link_.Set8(offset, 0xFF);
  SimSnapshot snapshot;
  ASSERT_TRUE(ReadSnapshot(link_, snapshot));
  ASSERT_TRUE(ReadSnapshot(link_, snapshot));
  const auto& reads = link_.LastExchangeReads();
  // The report's 44 and the landing analysis's 5.
  ASSERT_EQ(reads.size(), 49U);
  for (std::size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE("read " + std::to_string(i + 1));
    // These two flags are preset to 1 so that an unanswered read leaves the simulator marked not
    // ready.
    const bool presetToOne = reads[i].offset == kNotReady || reads[i].offset == kInMenu;
    EXPECT_EQ(reads[i].destinationBefore, presetToOne ? 1U : 0U);
  }
  // No two reads share a destination.
  for (std::size_t i = 0; i < reads.size(); ++i) {
    for (std::size_t j = i + 1; j < reads.size(); ++j) {
      EXPECT_NE(reads[i].destination, reads[j].destination) << i + 1 << " and " << j + 1;
    }
  }
}

// A full tick with values everywhere, so that a failing tick after it shows
// whether anything survives.
class SnapshotFailureTest : public SnapshotTest {
 protected:
  // Non-zero values in many fields, so a later failed tick shows any value that survives.
  void FillArea() {
    Apply({{kIAS, 4, 250 * 128},
           {kNotReady, 1, 0},
           {kInMenu, 1, 0},
           {kHourZ, 1, 14},
           {kMinZ, 1, 30},
           {kFuel, 4, 5000},
           {kLatHigh, 4, 5056440},
           {kSimRate, 2, 256},
           {kEng1, 2, 1},
           {kLayerACover, 2, 40000},
           {kLayerABase, 2, 300}});
    link_.SetText(kTitle, "Previous aircraft");
  }

  // The state a failed tick must leave: numbers 0, both flags 1, no ceiling, empty clock and
  // title.
  static void ExpectCleared(const SimSnapshot& s) {
    EXPECT_EQ(s.iNotReady, 1);
    EXPECT_EQ(s.iInMenu, 1);
    EXPECT_EQ(s.iIAS, 0);
    EXPECT_EQ(s.iHourZ, 0);
    EXPECT_EQ(s.iFuel, 0);
    EXPECT_EQ(s.iEng1Comb, 0);
    EXPECT_EQ(s.fSimRatio, 0.0F);
    EXPECT_EQ(s.dLat, 0.0);
    EXPECT_EQ(s.iCldCeiling, 9999);
    EXPECT_EQ(s.sClkZ, "");
    EXPECT_EQ(s.AircraftTitle(), "");
  }
};

TEST_F(SnapshotFailureTest, RefusedReadStopsQueueingWithoutExchange) {
  // Refusals at the first read, at a middle read and at the last report read; queueing stops at
  // the refused read and nothing is exchanged.
  for (uint32_t refused : {1U, 20U, 44U}) {
    SCOPED_TRACE("refused read " + std::to_string(refused));
    // A new link per case gives read and exchange counters that start at zero.
    FakeLink link;
    uint32_t result = 0;
    ASSERT_TRUE(link.FSUIPC_Open(0, &result));
    link.RefuseReadNumber(refused);
    SimSnapshot snapshot;
    EXPECT_FALSE(ReadSnapshot(link, snapshot));
    EXPECT_EQ(link.ReadCalls(), refused);
    EXPECT_EQ(link.ExchangeCount(), 0U);
    ExpectCleared(snapshot);
  }
}

// On a closed link the first queued read already fails, so no further reads are tried.
TEST_F(SnapshotFailureTest, ClosedLinkFailsAtTheFirstRead) {
  link_.FSUIPC_Close();
  SimSnapshot snapshot;
  EXPECT_FALSE(ReadSnapshot(link_, snapshot));
  EXPECT_EQ(link_.ReadCalls(), 1U);
  EXPECT_EQ(link_.ExchangeCount(), 0U);
}

TEST_F(SnapshotFailureTest, FailedTickLeavesNothingOfThePreviousOne) {
  struct Case {
    const char* name;
    bool refuseQueue;
  };
  // One case fails at queueing and the other at the exchange; both must leave the cleared state,
  // not the previous tick's values.
  for (const Case c : {Case{"exchange fails", false}, Case{"queueing fails", true}}) {
    SCOPED_TRACE(c.name);
    // The fixture's link_ only stages the filled bytes; this link gets them copied in and carries
    // the counters and failure settings for the case.
    FakeLink link;
    uint32_t result = 0;
    ASSERT_TRUE(link.FSUIPC_Open(0, &result));
    link_.ClearArea();
    FillArea();
    // Copy the filled area into this case's link.
    for (uint32_t offset = 0; offset < FakeLink::kAreaSize; ++offset) {
      link.Set8(offset, link_.Get8(offset));
    }
    SimSnapshot snapshot;
    // A good first tick, so the failing second tick has values that could survive.
    ASSERT_TRUE(ReadSnapshot(link, snapshot));
    ASSERT_EQ(snapshot.iNotReady, 0);
    ASSERT_EQ(snapshot.iIAS, 250);
    ASSERT_EQ(snapshot.AircraftTitle(), "Previous aircraft");

    if (c.refuseQueue) {
      link.RefuseReadNumber(44 + 30);
    } else {
      link.FailExchanges(11);
    }
    EXPECT_FALSE(ReadSnapshot(link, snapshot));
    // A refused read stops before any exchange, so only the first tick's exchange counts; a failed
    // exchange is still counted.
    EXPECT_EQ(link.ExchangeCount(), c.refuseQueue ? 1U : 2U);
    ExpectCleared(snapshot);
  }
}

// A reply whose scan ends early leaves the later reads unanswered: the
// not-ready and in-menu presets then keep the simulator "not ready".
TEST_F(SnapshotFailureTest, UnansweredReadsKeepNotReadyAndInMenuSet) {
  FillArea();
  // Read 38 is the last longitude half, so the two flags and the engine words go unanswered and
  // keep their cleared presets.
  link_.AnswerOnlyFirstReads(38);  // up to the longitude, not the flags
  const SimSnapshot s = ReadOk();
  EXPECT_EQ(s.iIAS, 250);
  EXPECT_EQ(s.iNotReady, 1);
  EXPECT_EQ(s.iInMenu, 1);
  EXPECT_EQ(s.iEng1Comb, 0);
}

}  // namespace
}  // namespace fr::recorder
