#include <algorithm>
#include <cmath>
#include <cstring>

#include "virtual_time/sim_values.h"

namespace fr::testsupport {

namespace {

// Physical constants of the inverse conversions (not the recorder's own).
constexpr double kMetresPerFoot = 0.3048;
constexpr double kPoundsPerKilogram = 2.20462262;
constexpr double kMetresPerStatuteMile = 1609.344;
constexpr double kTwoTo32 = 4294967296.0;

void Put(const PokeFn& poke, uint32_t offset, uint32_t value, std::size_t size) {
  uint8_t bytes[4];
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  poke(offset, bytes, size);
}
void Put8(const PokeFn& poke, uint32_t offset, long value) {
  Put(poke, offset, static_cast<uint32_t>(value), 1);
}
void Put16(const PokeFn& poke, uint32_t offset, long value) {
  Put(poke, offset, static_cast<uint32_t>(value), 2);
}
void Put32(const PokeFn& poke, uint32_t offset, long long value) {
  Put(poke, offset, static_cast<uint32_t>(value), 4);
}

// The smallest raw magnitude whose value, scaled and truncated, gives back
// the whole physical value: rounding up keeps integer targets exact.
long long RawUp(double physical, double rawPerUnit) {
  const double raw = std::ceil(std::fabs(physical) * rawPerUnit - 1e-9);
  return physical < 0 ? -static_cast<long long>(raw) : static_cast<long long>(raw);
}

long Angle16(double degrees) {
  const double wrapped = std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0);
  return std::lround(std::ceil(wrapped / 360.0 * 65536.0 - 1e-9)) & 0xFFFF;
}

// A position as the two signed 32-bit halves of a 64-bit fixed-point value:
// whole units in the high half, the remaining fraction of a unit in the low
// half, taken with the sign the reader applies (added for a non-negative
// whole part, subtracted for a negative one).
void PutPosition(const PokeFn& poke, uint32_t lowOffset, double degrees, double degreesPerUnit) {
  const double units = degrees / degreesPerUnit;
  const double whole = std::round(units);
  const double fraction = whole >= 0 ? units - whole : whole - units;
  Put32(poke, lowOffset, std::llround(fraction * kTwoTo32));
  Put32(poke, lowOffset + 4, static_cast<long long>(whole));
}

}  // namespace

void WriteRawOffsets(const SimValues& v, const PokeFn& poke) {
  Put16(poke, 0x0C1A, std::lround(v.simRate * 256.0));
  Put8(poke, 0x023B, v.hourZ);
  Put8(poke, 0x023C, v.minZ);
  Put16(poke, 0x023E, v.dayOfYear);
  Put16(poke, 0x0240, v.year);
  Put16(poke, 0x05DC, v.slew ? 1 : 0);
  Put32(poke, 0x02BC, RawUp(v.iasKt, 128.0));
  Put32(
      poke, 0x0580,
      std::llround(std::ceil(
          std::fmod(std::fmod(v.trueHeadingDeg, 360.0) + 360.0, 360.0) / 360.0 * kTwoTo32 - 1e-6)));
  Put16(poke, 0x02A0, Angle16(v.magVarDeg));
  Put16(poke, 0x0264, v.paused ? 1 : 0);
  Put16(poke, 0x0366, v.onGround ? 1 : 0);
  Put8(poke, 0x036C, v.stallWarning ? 1 : 0);
  Put8(poke, 0x036D, v.overspeedWarning ? 1 : 0);
  Put8(poke, 0x0832, v.crashDetect ? 1 : 0);
  Put16(poke, 0x0840, v.crashed ? 1 : 0);
  Put32(poke, 0x126C, RawUp(v.fuelKg, kPoundsPerKilogram));
  Put8(poke, 0x123F, v.unlimitedFuel ? 1 : 0);
  Put32(poke, 0x3BFC, RawUp(v.zfwKg, kPoundsPerKilogram * 256.0));
  // ft/min -> m/s x 256.
  Put32(poke, 0x02C8, RawUp(v.vsFpm, kMetresPerFoot / 60.0 * 256.0));
  char title[256] = {};
  std::memcpy(title, v.title.data(), std::min<std::size_t>(v.title.size(), sizeof title));
  poke(0x3D00, title, sizeof title);
  Put32(poke, 0x0574, std::llround(v.altMslFt * kMetresPerFoot));
  Put32(poke, 0x31E4, RawUp(v.radioAltFt, kMetresPerFoot * 65536.0));
  Put32(poke, 0x3324, std::llround(v.altimeterFt));
  Put16(poke, 0x0C18, 0);  // units: altimeter in feet
  Put16(poke, 0x0E8C, std::lround(v.oatC * 256.0) & 0xFFFF);
  Put16(poke, 0x0E90, std::lround(v.windKt));
  Put16(poke, 0x0E92, Angle16(v.windDeg));
  Put16(poke, 0x0EC6, std::lround(v.qnhHpa * 16.0));
  Put16(poke, 0x0330, std::lround(v.baroHpa * 16.0));
  Put16(poke, 0x0E8A, RawUp(v.visibilityM, 100.0 / kMetresPerStatuteMile));
  Put16(poke, 0x0EA4, 0);
  Put16(poke, 0x0EA6, 0);
  Put16(poke, 0x0E9C, 0);
  Put16(poke, 0x0E9E, 0);
  PutPosition(poke, 0x0560, v.latDeg, 90.0 / 10001750.0);
  PutPosition(poke, 0x0568, v.lonDeg, 360.0 / kTwoTo32);
  Put8(poke, 0x3364, v.notReady ? 1 : 0);
  Put8(poke, 0x3365, v.inMenu ? 1 : 0);
  Put16(poke, 0x0894, v.engines[0] ? 1 : 0);
  Put16(poke, 0x092C, v.engines[1] ? 1 : 0);
  Put16(poke, 0x09C4, v.engines[2] ? 1 : 0);
  Put16(poke, 0x0A5C, v.engines[3] ? 1 : 0);
}

}  // namespace fr::testsupport
