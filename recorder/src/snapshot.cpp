// One tick of simulator values: the report's 44 reads and the landing
// analysis's 5, one exchange, the conversions.
#include "recorder/snapshot.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "report/text.h"

namespace fr::recorder {
namespace {

// A 1- or 2-byte read fills the low bytes of its 32-bit destination, which
// only gives the value itself on a little-endian host.
static_assert(std::endian::native == std::endian::little,
              "the raw destinations rely on a little-endian host");

// The raw destinations of one tick, one 32-bit word per read. The title goes
// straight into the snapshot's 257-byte buffer. Not-ready and in-menu start
// at 1 so that a read the module leaves unanswered never reads as "ready".
struct RawValues {
  uint32_t simRate = 0;
  uint32_t hourZ = 0;
  uint32_t minZ = 0;
  uint32_t dayOfYear = 0;
  uint32_t year = 0;
  uint32_t slew = 0;
  uint32_t ias = 0;
  uint32_t trueHeading = 0;
  uint32_t magVar = 0;
  uint32_t pause = 0;
  uint32_t onGround = 0;
  uint32_t stallWarn = 0;
  uint32_t ovspdWarn = 0;
  uint32_t crashDetect = 0;
  uint32_t crashed = 0;
  uint32_t fuel = 0;
  uint32_t fuelUnlim = 0;
  uint32_t zfw = 0;
  uint32_t vs = 0;
  uint32_t altMSL = 0;
  uint32_t radioAlt = 0;
  uint32_t altimeter = 0;
  uint32_t units = 0;
  uint32_t oat = 0;
  uint32_t wdKts = 0;
  uint32_t wdDeg = 0;
  uint32_t qnh = 0;
  uint32_t baro = 0;
  uint32_t visi = 0;
  uint32_t layerABase = 0;
  uint32_t layerACover = 0;
  uint32_t layerBBase = 0;
  uint32_t layerBCover = 0;
  uint32_t latLow = 0;
  uint32_t latHigh = 0;
  uint32_t lonLow = 0;
  uint32_t lonHigh = 0;
  uint32_t notReady = 1;
  uint32_t inMenu = 1;
  uint32_t eng1Comb = 0;
  uint32_t eng2Comb = 0;
  uint32_t eng3Comb = 0;
  uint32_t eng4Comb = 0;
  // The landing analysis's reads.
  uint32_t touchdownVs = 0;
  uint32_t gForce = 0;
  uint32_t pitch = 0;
  uint32_t bank = 0;
  uint32_t groundSpeed = 0;
};

struct ReadEntry {
  uint32_t offset;
  uint32_t size;
  uint32_t RawValues::*destination;  // nullptr: the title buffer
};

constexpr uint32_t kTitleSize = 256;

// The reads in queue order.
constexpr std::array<ReadEntry, 44> kReads = {{
    {0x0C1A, 2, &RawValues::simRate},    {0x023B, 1, &RawValues::hourZ},
    {0x023C, 1, &RawValues::minZ},       {0x023E, 2, &RawValues::dayOfYear},
    {0x0240, 2, &RawValues::year},       {0x05DC, 2, &RawValues::slew},
    {0x02BC, 4, &RawValues::ias},        {0x0580, 4, &RawValues::trueHeading},
    {0x02A0, 2, &RawValues::magVar},     {0x0264, 2, &RawValues::pause},
    {0x0366, 2, &RawValues::onGround},   {0x036C, 1, &RawValues::stallWarn},
    {0x036D, 1, &RawValues::ovspdWarn},  {0x0832, 1, &RawValues::crashDetect},
    {0x0840, 2, &RawValues::crashed},    {0x126C, 4, &RawValues::fuel},
    {0x123F, 1, &RawValues::fuelUnlim},  {0x3BFC, 4, &RawValues::zfw},
    {0x02C8, 4, &RawValues::vs},         {0x3D00, kTitleSize, nullptr},
    {0x0574, 4, &RawValues::altMSL},     {0x31E4, 4, &RawValues::radioAlt},
    {0x3324, 4, &RawValues::altimeter},  {0x0C18, 2, &RawValues::units},
    {0x0E8C, 2, &RawValues::oat},        {0x0E90, 2, &RawValues::wdKts},
    {0x0E92, 2, &RawValues::wdDeg},      {0x0EC6, 2, &RawValues::qnh},
    {0x0330, 2, &RawValues::baro},       {0x0E8A, 2, &RawValues::visi},
    {0x0EA4, 2, &RawValues::layerABase}, {0x0EA6, 2, &RawValues::layerACover},
    {0x0E9C, 2, &RawValues::layerBBase}, {0x0E9E, 2, &RawValues::layerBCover},
    {0x0560, 4, &RawValues::latLow},     {0x0564, 4, &RawValues::latHigh},
    {0x0568, 4, &RawValues::lonLow},     {0x056C, 4, &RawValues::lonHigh},
    {0x3364, 1, &RawValues::notReady},   {0x3365, 1, &RawValues::inMenu},
    {0x0894, 2, &RawValues::eng1Comb},   {0x092C, 2, &RawValues::eng2Comb},
    {0x09C4, 2, &RawValues::eng3Comb},   {0x0A5C, 2, &RawValues::eng4Comb},
}};

constexpr uint32_t DataBytes() {
  uint32_t total = 0;
  for (const ReadEntry& read : kReads) total += read.size;
  return total;
}
static_assert(DataBytes() == 358, "the snapshot carries 358 bytes of data");

// The landing analysis's reads, queued after the report's in the same
// exchange. Units in the FSUIPC offset documents (docs/landing.md).
constexpr std::array<ReadEntry, 5> kLandingReads = {{
    {0x030C, 4, &RawValues::touchdownVs},
    {0x11BA, 2, &RawValues::gForce},
    {0x0578, 4, &RawValues::pitch},
    {0x057C, 4, &RawValues::bank},
    {0x02B4, 4, &RawValues::groundSpeed},
}};
static_assert(kTitleSize < std::tuple_size_v<decltype(SimSnapshot::chAcftTitle)>,
              "the title buffer keeps a terminating zero byte");

constexpr double kFeetPerMetre = 3.28084;
constexpr double kPoundsPerKg = 2.20462;
constexpr double kZfwDivisor = 564.38272;                  // 256 x 2.20462
constexpr double kVsFactor = 0.768946875;                  // 60 x 3.28084 / 256
constexpr double kRadioAltFactor = 5.00616455078125e-05;   // 3.28084 / 65536
constexpr double kDegreesPer2p32 = 8.381903171539307e-08;  // 360 / 2^32
constexpr double kDegreesPer2p16 = 0.0054931640625;        // 360 / 65536
constexpr double kLatUnit = 8.998425275576774e-06;         // 90 / 10001750
constexpr double kStatuteMileMetresPer100 = 16.09344;
constexpr double kTwoPowMinus32 = 2.3283064365386963e-10;
constexpr double kKnotsPerMetrePerSecond = 1.9438444924406048;
constexpr int32_t kMaxVisibility = 9999;
constexpr int32_t kNoCeiling = 9999;
constexpr uint32_t kCoverageThreshold = 32768;

// Drops the fraction (toward zero). A value outside the int32 range cannot
// be represented and would be undefined behaviour; it saturates instead.
int32_t Truncate(double value) {
  constexpr double kMin = static_cast<double>(std::numeric_limits<int32_t>::min());
  constexpr double kMax = static_cast<double>(std::numeric_limits<int32_t>::max());
  if (!(value > kMin - 1.0)) return std::numeric_limits<int32_t>::min();
  if (!(value < kMax + 1.0)) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

int32_t Signed(uint32_t raw) {
  return static_cast<int32_t>(raw);
}

// A position from the two signed halves of a 64-bit value, in degrees.
double FullPosition(uint32_t low, uint32_t high, double unit) {
  const double fraction = static_cast<double>(Signed(low)) * kTwoPowMinus32;
  const double whole = static_cast<double>(Signed(high));
  const double units = whole >= 0.0 ? whole + fraction : whole - fraction;
  return units * unit;
}

// The same rounded to 4 decimals (halves away from zero).
double Position(uint32_t low, uint32_t high, double unit) {
  return std::round(FullPosition(low, high, unit) * 10000.0) / 10000.0;
}

int32_t Heading(uint32_t trueRaw, uint32_t variationRaw) {
  int32_t heading = Truncate(static_cast<double>(trueRaw) * kDegreesPer2p32);
  const int32_t variation = Truncate(static_cast<double>(variationRaw) * kDegreesPer2p16);
  if (variation > 179) heading += 360;
  // H - V spans -359..719; readers of the report expect a compass heading.
  return ((heading - variation) % 360 + 360) % 360;
}

int32_t Ceiling(const RawValues& raw) {
  if (raw.layerACover > kCoverageThreshold) {
    return Truncate(static_cast<double>(raw.layerABase) * kFeetPerMetre);
  }
  if (raw.layerBCover > kCoverageThreshold) {
    return Truncate(static_cast<double>(raw.layerBBase) * kFeetPerMetre);
  }
  return kNoCeiling;
}

int32_t Temperature(uint32_t raw) {
  const int32_t upper = static_cast<int32_t>((raw & 0xFFFFU) / 256U);
  return upper >= 128 ? upper - 256 : upper;
}

void Convert(const RawValues& raw, SimSnapshot& s) {
  s.fSimRatio = static_cast<float>(raw.simRate) * 0.00390625F;
  s.iHourZ = Signed(raw.hourZ);
  s.iMinZ = Signed(raw.minZ);
  s.iDayOfYear = Signed(raw.dayOfYear);
  s.iYear = Signed(raw.year);
  s.iSlew = Signed(raw.slew);
  s.iIAS = Signed(raw.ias) / 128;
  s.iHDG = Heading(raw.trueHeading, raw.magVar);
  s.iPause = Signed(raw.pause);
  s.iOnGround = Signed(raw.onGround);
  s.iStallWarn = Signed(raw.stallWarn);
  s.iOvspdWarn = Signed(raw.ovspdWarn);
  s.iCrashDetect = Signed(raw.crashDetect);
  s.iCrashed = Signed(raw.crashed);
  s.iFuel = Truncate(static_cast<double>(Signed(raw.fuel)) / kPoundsPerKg);
  s.iFuelUnlim = Signed(raw.fuelUnlim);
  s.iZFW = Truncate(static_cast<double>(Signed(raw.zfw)) / kZfwDivisor);
  s.iVS = Truncate(static_cast<double>(Signed(raw.vs)) * kVsFactor);
  s.iAltMSL = Truncate(static_cast<double>(Signed(raw.altMSL)) * kFeetPerMetre);
  s.siRadioAlt = Truncate(static_cast<double>(Signed(raw.radioAlt)) * kRadioAltFactor);
  s.iUnits = Signed(raw.units);
  s.iAltimeter = s.iUnits == 2
                     ? Truncate(static_cast<double>(Signed(raw.altimeter)) * kFeetPerMetre)
                     : Signed(raw.altimeter);
  s.iOAT = Temperature(raw.oat);
  s.iWdKts = Signed(raw.wdKts);
  s.iWdDeg = Truncate(static_cast<double>(raw.wdDeg) * kDegreesPer2p16);
  s.iQNH = Signed(raw.qnh) / 16;
  s.iBaro = Signed(raw.baro) / 16;
  const int32_t visibility = Truncate(static_cast<double>(raw.visi) * kStatuteMileMetresPer100);
  s.iVisi = visibility > kMaxVisibility ? kMaxVisibility : visibility;
  s.iCldCeiling = Ceiling(raw);
  s.dLat = Position(raw.latLow, raw.latHigh, kLatUnit);
  s.dLon = Position(raw.lonLow, raw.lonHigh, kDegreesPer2p32);
  s.iNotReady = Signed(raw.notReady);
  s.iInMenu = Signed(raw.inMenu);
  s.iEng1Comb = Signed(raw.eng1Comb);
  s.iEng2Comb = Signed(raw.eng2Comb);
  s.iEng3Comb = Signed(raw.eng3Comb);
  s.iEng4Comb = Signed(raw.eng4Comb);
  s.sClkZ = ClockText(s.iHourZ, s.iMinZ);

  // The landing analysis's values, in full precision.
  s.iTouchdownVsRaw = Signed(raw.touchdownVs);
  s.iGForceRaw = static_cast<int16_t>(raw.gForce & 0xFFFFU);
  // The module's signs are nose down and left wing down positive.
  s.dPitchDeg = -static_cast<double>(Signed(raw.pitch)) * kDegreesPer2p32;
  s.dBankDeg = -static_cast<double>(Signed(raw.bank)) * kDegreesPer2p32;
  s.dGroundSpeedKt = static_cast<double>(raw.groundSpeed) / 65536.0 * kKnotsPerMetrePerSecond;
  s.dVSFpm = static_cast<double>(Signed(raw.vs)) * kVsFactor;
  s.dRadioAltFt = static_cast<double>(Signed(raw.radioAlt)) * kRadioAltFactor;
  s.dLatFull = FullPosition(raw.latLow, raw.latHigh, kLatUnit);
  s.dLonFull = FullPosition(raw.lonLow, raw.lonHigh, kDegreesPer2p32);
}

}  // namespace

std::string SimSnapshot::AircraftTitle() const {
  const std::string_view bytes(chAcftTitle.data(), chAcftTitle.size());
  // Newer simulators hand the module UTF-8 titles, older ones the ANSI
  // code page; the module passes the bytes on without saying which.
  const std::size_t end = bytes.find('\0');
  // No zero byte before the end of the read: the module may have cut a long
  // title, perhaps inside a character.
  return report::ModuleTextToUtf8(bytes.substr(0, end), end >= kTitleSize);
}

bool ReadSnapshot(simlink::Link& link, SimSnapshot& snapshot, bool landingReads) {
  // Nothing of an earlier tick may survive, not even after a failure.
  snapshot = SimSnapshot{};
  RawValues raw;

  uint32_t result = 0;
  for (const ReadEntry& read : kReads) {
    void* destination = read.destination != nullptr
                            ? static_cast<void*>(&(raw.*read.destination))
                            : static_cast<void*>(snapshot.chAcftTitle.data());
    if (!link.FSUIPC_Read(read.offset, read.size, destination, &result)) return false;
  }
  for (const ReadEntry& read : kLandingReads) {
    if (!landingReads) break;
    if (!link.FSUIPC_Read(read.offset, read.size, &(raw.*read.destination), &result)) {
      return false;
    }
  }
  if (!link.FSUIPC_Process(&result)) return false;

  Convert(raw, snapshot);
  return true;
}

}  // namespace fr::recorder
