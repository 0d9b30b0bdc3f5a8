#include <algorithm>
#include <cmath>
#include <cstring>

#include "modserver/module.h"
#include "simemu/sim_values.h"

namespace fr::simemu {

namespace {

// Unit constants of the offsets (SI definitions, not a reader's rounded ones).
constexpr double kMetresPerFoot = 0.3048;
constexpr double kPoundsPerKilogram = 2.20462262185;
constexpr double kMetresPerStatuteMile = 1609.344;
constexpr double kMetresPerNauticalMile = 1852.0;
constexpr double kTwoTo32 = 4294967296.0;
// A raw value this close above a whole number counts as that number, so
// that floating-point noise in the scaling does not add a raw step.
constexpr double kNoise = 1e-6;

void Put(const PokeFn& poke, uint32_t offset, uint32_t value, std::size_t size) {
  uint8_t bytes[4];
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  poke(offset, bytes, size);
}
void Put8(const PokeFn& poke, uint32_t offset, long long value) {
  Put(poke, offset, static_cast<uint32_t>(value), 1);
}
void Put16(const PokeFn& poke, uint32_t offset, long long value) {
  Put(poke, offset, static_cast<uint32_t>(value), 2);
}
void Put32(const PokeFn& poke, uint32_t offset, long long value) {
  Put(poke, offset, static_cast<uint32_t>(value), 4);
}

long long Clamp(long long value, long long low, long long high) {
  return std::min(std::max(value, low), high);
}

// The smallest raw magnitude that scales back to at least |physical|:
// rounding up keeps whole physical values whole after truncation.
long long RawUp(double physical, double rawPerUnit) {
  const double raw = std::ceil(std::fabs(physical) * rawPerUnit - kNoise);
  const long long magnitude = static_cast<long long>(std::min(raw, 2147483647.0));
  return physical < 0 ? -magnitude : magnitude;
}

double Wrap360(double degrees) {
  const double wrapped = std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0);
  return wrapped >= 360.0 ? 0.0 : wrapped;
}

// An angle as a fraction of a full turn over `steps` raw steps, rounded up.
long long AngleRaw(double degrees, double steps) {
  const long long raw =
      static_cast<long long>(std::ceil(Wrap360(degrees) / 360.0 * steps - kNoise));
  return raw >= static_cast<long long>(steps) ? 0 : raw;
}

// A signed angle (-180 to 180) in 2^32 steps per turn, rounded up in
// magnitude like the other scaled values.
long long SignedAngleRaw(double degrees) {
  const double wrapped = Wrap360(degrees + 180.0) - 180.0;
  return Clamp(RawUp(wrapped, kTwoTo32 / 360.0), -0x80000000LL, 0x7FFFFFFF);
}

// ft/min -> m/s x 256, the unit of 0x02C8 and 0x030C.
long long VerticalSpeedRaw(double fpm) {
  return RawUp(fpm, kMetresPerFoot / 60.0 * 256.0);
}

// A position as the two signed 32-bit halves of a 64-bit fixed-point value:
// the nearest whole unit in the high half and the signed remainder, as a
// fraction of 2^32, in the low half. A reader adds the remainder to a
// non-negative whole part and subtracts it from a negative one.
void PutPosition(const PokeFn& poke, uint32_t lowOffset, double degrees, double degreesPerUnit) {
  const double units = degrees / degreesPerUnit;
  const double whole = std::round(units);
  const double fraction = whole >= 0 ? units - whole : whole - units;
  Put32(poke, lowOffset, Clamp(std::llround(fraction * kTwoTo32), -0x80000000LL, 0x7FFFFFFF));
  Put32(poke, lowOffset + 4, static_cast<long long>(whole));
}

void PutCloud(const PokeFn& poke, uint32_t baseOffset, uint32_t coverOffset,
              const CloudLayer& layer) {
  Put16(poke, baseOffset, Clamp(std::llround(layer.baseM), 0, 0xFFFF));
  const double oktas = std::clamp(layer.coverOktas, 0.0, 8.0);
  Put16(poke, coverOffset, Clamp(std::llround(oktas / 8.0 * 65535.0), 0, 0xFFFF));
}

}  // namespace

void WriteRawOffsets(const SimValues& v, const PokeFn& poke) {
  // "Simulation rate *256 (i.e. 256=1x)" (FSUIPC offset lists); X-Plane's
  // sim_speed is "0 = paused", and some modules pass that 0 on.
  const double rate = v.paused && v.rateZeroWhilePaused ? 0.0 : v.simRate;
  Put16(poke, 0x0C1A, Clamp(std::llround(rate * 256.0), 0, 0xFFFF));
  Put8(poke, 0x023B, Clamp(v.hourZ, 0, 0xFF));
  Put8(poke, 0x023C, Clamp(v.minZ, 0, 0xFF));
  Put16(poke, 0x023E, Clamp(v.dayOfYear, 0, 0xFFFF));
  Put16(poke, 0x0240, Clamp(v.year, 0, 0xFFFF));
  Put16(poke, 0x05DC, v.slew ? 1 : 0);
  Put32(poke, 0x02BC, RawUp(v.iasKt, 128.0));
  Put32(poke, 0x0580, AngleRaw(v.trueHeadingDeg, kTwoTo32));
  Put16(poke, 0x02A0, AngleRaw(v.magVarDeg, 65536.0));
  Put16(poke, 0x0264, v.paused ? 1 : 0);
  Put16(poke, 0x0366, v.onGround ? 1 : 0);
  Put8(poke, 0x036C, v.stallWarning ? 1 : 0);
  Put8(poke, 0x036D, v.overspeedWarning ? 1 : 0);
  Put8(poke, 0x0832, v.crashDetect ? 1 : 0);
  Put16(poke, 0x0840, v.crashed ? 1 : 0);
  Put32(poke, 0x126C, RawUp(v.fuelKg, kPoundsPerKilogram));
  Put8(poke, 0x123F, v.unlimitedFuel ? 1 : 0);
  Put32(poke, 0x3BFC, RawUp(v.zfwKg, kPoundsPerKilogram * 256.0));
  Put32(poke, 0x02C8, VerticalSpeedRaw(v.vsFpm));
  WriteTouchdownLatch(v, poke);
  // "G Force: units unknown, but /624 seems to give quite sensible values"
  // (FSUIPC offset lists); signed 16 bits. Rounded up in magnitude so that
  // 2.6 G does not read back as 2.5994.
  Put16(poke, 0x11BA, v.landingOffsets ? Clamp(RawUp(v.normalGForce, 624.0), -32768, 32767) : 0);
  // Pitch and bank: 2^32 per turn, "-ve = pitch up", "-ve = bank right"
  // (FSUIPC offset lists), the opposite of the physical values' signs.
  Put32(poke, 0x0578, SignedAngleRaw(-v.pitchDeg));
  Put32(poke, 0x057C, SignedAngleRaw(-v.bankDeg));
  // "GS: Ground Speed, as 65536*metres/sec. Not updated in Slew mode"
  // (FSUIPC offset lists): in slew the last value stays.
  if (!v.slew) {
    Put32(poke, 0x02B4,
          RawUp(std::max(0.0, v.groundSpeedKt), kMetresPerNauticalMile / 3600.0 * 65536.0));
  }
  char title[256] = {};
  std::memcpy(title, v.title.data(), std::min<std::size_t>(v.title.size(), sizeof title - 1));
  poke(0x3D00, title, sizeof title);
  // Whole metres: rounded up in magnitude so whole feet do not lose a foot
  // more than the metre step costs.
  Put32(poke, 0x0574, RawUp(v.altMslFt, kMetresPerFoot));
  Put32(poke, 0x31E4, RawUp(v.radioAltFt, kMetresPerFoot * 65536.0));
  Put32(poke, 0x3324, std::llround(v.altimeterFt));
  Put16(poke, 0x0C18, 0);  // units setting: the altimeter altitude is in feet
  Put16(poke, 0x0E8C, std::llround(v.oatC * 256.0) & 0xFFFF);
  Put16(poke, 0x0E90, Clamp(std::llround(v.windKt), 0, 0xFFFF));
  Put16(poke, 0x0E92, AngleRaw(v.windDeg, 65536.0));
  Put16(poke, 0x0EC6, Clamp(std::llround(v.qnhHpa * 16.0), 0, 0xFFFF));
  Put16(poke, 0x0330, Clamp(std::llround(v.baroHpa * 16.0), 0, 0xFFFF));
  Put16(poke, 0x0E8A, Clamp(RawUp(v.visibilityM, 100.0 / kMetresPerStatuteMile), 0, 0xFFFF));
  PutCloud(poke, 0x0EA4, 0x0EA6, v.cloudA);
  PutCloud(poke, 0x0E9C, 0x0E9E, v.cloudB);
  PutPosition(poke, 0x0560, v.latDeg, 90.0 / 10001750.0);
  PutPosition(poke, 0x0568, v.lonDeg, 360.0 / kTwoTo32);
  Put8(poke, 0x3364, v.notReady ? 1 : 0);
  Put8(poke, 0x3365, v.inMenu ? 1 : 0);
  Put16(poke, 0x0894, v.engines[0] ? 1 : 0);
  Put16(poke, 0x092C, v.engines[1] ? 1 : 0);
  Put16(poke, 0x09C4, v.engines[2] ? 1 : 0);
  Put16(poke, 0x0A5C, v.engines[3] ? 1 : 0);
}

void WriteTouchdownLatch(const SimValues& frame, const PokeFn& poke) {
  // "Vertical speed, copy of 02C8 whilst airborne, not updated whilst the
  // 'on ground' flag (0366) is set" (FSUIPC offset lists): a bounce updates
  // it again. A module without it answers 0.
  if (!frame.landingOffsets) {
    Put32(poke, 0x030C, 0);
  } else if (!frame.onGround) {
    Put32(poke, 0x030C, VerticalSpeedRaw(frame.vsFpm));
  }
}

void WriteTouchdownLatch(const SimValues& frame, Module& module) {
  WriteTouchdownLatch(frame, [&module](uint32_t offset, const void* bytes, std::size_t size) {
    module.Poke(offset, bytes, static_cast<uint32_t>(size));
  });
}

void WriteRawOffsets(const SimValues& values, Module& module) {
  WriteRawOffsets(values, [&module](uint32_t offset, const void* bytes, std::size_t size) {
    module.Poke(offset, bytes, static_cast<uint32_t>(size));
  });
}

}  // namespace fr::simemu
