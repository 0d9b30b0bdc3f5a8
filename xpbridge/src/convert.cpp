#include "xpbridge/convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace fr::xpbridge {
namespace {

constexpr double kPoundsPerKg = 2.20462262185;
constexpr double kHpaPerInHg = 33.8638866667;
constexpr double kMetresPerStatuteMile = 1609.344;
constexpr double kMetresPerFoot = 0.3048;
constexpr double kKnotsPerMs = 3600.0 / 1852.0;
constexpr double kTwoTo32 = 4294967296.0;
constexpr double kLatDegreesPerUnit = 90.0 / 10001750.0;
constexpr double kLonDegreesPerUnit = 360.0 / kTwoTo32;
constexpr double kSecondsPerDay = 86400.0;
// A raw value this little above a whole step counts as that step: a
// millionth of the value, at least 1e-6 and at most a tenth of a step.
constexpr double kRelativeNoise = 1e-6;
constexpr double kMaxNoise = 0.1;

// |physical| x rawPerUnit rounded up to the next whole raw step, with the
// sign of physical, saturated to [-limit, limit]. NaN gives 0.
int64_t RawUp(double physical, double rawPerUnit, int64_t limit) {
  if (!std::isfinite(physical)) return 0;
  const double raw = std::fabs(physical) * rawPerUnit;
  const double noise = std::clamp(raw * kRelativeNoise, kRelativeNoise, kMaxNoise);
  const double up = std::ceil(std::max(0.0, raw - noise));
  const int64_t magnitude = up >= static_cast<double>(limit) ? limit : static_cast<int64_t>(up);
  return physical < 0 ? -magnitude : magnitude;
}

int32_t RawUp32(double physical, double rawPerUnit) {
  return static_cast<int32_t>(RawUp(physical, rawPerUnit, std::numeric_limits<int32_t>::max()));
}

// Non-negative 16-bit values (pressures, distances, heights).
uint16_t RawUp16(double physical, double rawPerUnit) {
  return static_cast<uint16_t>(std::clamp<int64_t>(RawUp(physical, rawPerUnit, 0xFFFF), 0, 0xFFFF));
}

uint16_t Nearest16(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<uint16_t>(std::clamp<double>(std::round(value), 0.0, 65535.0));
}

double Wrap360(double degrees) {
  if (!std::isfinite(degrees)) return 0.0;
  const double wrapped = std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0);
  return wrapped >= 360.0 ? 0.0 : wrapped;
}

// -180 (excluded) to 180 degrees.
double Wrap180(double degrees) {
  const double wrapped = Wrap360(degrees);
  return wrapped > 180.0 ? wrapped - 360.0 : wrapped;
}

// An angle as a fraction of a full turn over `steps` raw steps, rounded up.
uint64_t AngleRaw(double degrees, double steps) {
  const int64_t raw = RawUp(Wrap360(degrees), steps / 360.0, static_cast<int64_t>(steps));
  return raw >= static_cast<int64_t>(steps) ? 0 : static_cast<uint64_t>(raw);
}

Position64 Encode(double degrees, double degreesPerUnit) {
  if (!std::isfinite(degrees)) return {};
  const double units = degrees / degreesPerUnit;
  const double whole = std::round(units);
  // The reader adds the remainder to a non-negative whole part and
  // subtracts it from a negative one.
  const double fraction = whole >= 0.0 ? units - whole : whole - units;
  const double low = std::clamp(std::round(fraction * kTwoTo32), -2147483648.0, 2147483647.0);
  return {static_cast<int32_t>(low), static_cast<int32_t>(whole)};
}

int DaysInYear(int year) {
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return leap ? 366 : 365;
}

struct Layer {
  double baseM;
  double coverOktas;
};

// The cloud layers that make a ceiling (broken or overcast), lowest first.
std::vector<Layer> CeilingLayers(const XPlaneValues& v) {
  std::vector<Layer> layers;
  for (std::size_t i = 0; i < 3; ++i) {
    if (v.weatherSet >= 12) {
      double cover = v.wx12.cloudCoverage[i];
      if (!std::isfinite(cover)) continue;
      if (cover > 1.0) cover /= 100.0;  // a percentage
      const double oktas = std::clamp(cover, 0.0, 1.0) * 8.0;
      // Broken: 5 oktas and more.
      if (oktas >= 5.0 - 1e-6) layers.push_back({v.wx12.cloudBaseM[i], oktas});
    } else {
      const double type = std::round(v.wx11.cloudType[i]);
      if (type == 3.0) layers.push_back({v.wx11.cloudBaseM[i], 6.0});
      if (type == 4.0 || type == 5.0) layers.push_back({v.wx11.cloudBaseM[i], 8.0});
    }
  }
  std::stable_sort(layers.begin(), layers.end(),
                   [](const Layer& a, const Layer& b) { return a.baseM < b.baseM; });
  return layers;
}

uint16_t CoverRaw(double oktas) {
  return static_cast<uint16_t>(std::lround(std::clamp(oktas, 0.0, 8.0) / 8.0 * 65535.0));
}

uint8_t Flag(bool value) {
  return value ? 1 : 0;
}

}  // namespace

ClockAndDate ToClockAndDate(double zuluTimeSec, double localTimeSec, int localDateDays,
                            int hostYear) {
  ClockAndDate out;
  double zulu = std::isfinite(zuluTimeSec) ? std::fmod(zuluTimeSec, kSecondsPerDay) : 0.0;
  if (zulu < 0.0) zulu += kSecondsPerDay;
  const auto seconds = static_cast<int>(std::floor(zulu));
  out.hourZ = (seconds / 3600) % 24;
  out.minZ = (seconds / 60) % 60;

  // The local clock is the zulu clock shifted by the zone's offset, taken as
  // the difference of the two clocks brought into -12 h .. +12 h. When the
  // zulu time plus that offset crosses a midnight, the local date is a day
  // off the UTC date.
  double local = std::isfinite(localTimeSec) ? std::fmod(localTimeSec, kSecondsPerDay) : zulu;
  if (local < 0.0) local += kSecondsPerDay;
  double offset = local - zulu;
  if (offset > kSecondsPerDay / 2) offset -= kSecondsPerDay;
  if (offset <= -kSecondsPerDay / 2) offset += kSecondsPerDay;
  const auto carry = static_cast<int>(std::floor((zulu + offset) / kSecondsPerDay));
  int day = std::clamp(localDateDays, 0, DaysInYear(hostYear) - 1) + 1 - carry;
  int year = hostYear;
  if (day < 1) {
    year -= 1;
    day += DaysInYear(year);
  } else if (day > DaysInYear(year)) {
    day -= DaysInYear(year);
    year += 1;
  }
  out.dayOfYear = day;
  out.year = year;
  return out;
}

Position64 EncodeLatitude(double degrees) {
  return Encode(std::clamp(degrees, -90.0, 90.0), kLatDegreesPerUnit);
}

Position64 EncodeLongitude(double degrees) {
  // 180 E cannot be held (2^31 units): it is the same meridian as 180 W.
  double wrapped = std::fmod(degrees + 180.0, 360.0);
  if (wrapped < 0.0) wrapped += 360.0;
  return Encode(wrapped - 180.0, kLonDegreesPerUnit);
}

RawReads ToRawReads(const XPlaneValues& v) {
  RawReads r;
  r.simRate = Nearest16(v.simSpeed * v.groundSpeedFactor * 256.0);
  const ClockAndDate clock =
      ToClockAndDate(v.zuluTimeSec, v.localTimeSec, v.localDateDays, v.hostYear);
  r.hourZ = static_cast<uint8_t>(clock.hourZ);
  r.minZ = static_cast<uint8_t>(clock.minZ);
  r.dayOfYear = static_cast<uint16_t>(clock.dayOfYear);
  r.year = static_cast<uint16_t>(std::clamp(clock.year, 0, 0xFFFF));
  r.slew = 0;  // X-Plane has no slew mode
  r.ias = RawUp32(v.iasKt, 128.0);
  r.trueHeading = static_cast<uint32_t>(AngleRaw(v.trueHeadingDeg, kTwoTo32));
  // East variation is positive: true = magnetic + variation.
  r.magVar = static_cast<uint16_t>(AngleRaw(v.rrefTrueHeadingDeg - v.magHeadingDeg, 65536.0));
  r.pause = Flag(v.paused);
  r.onGround = Flag(v.onGround);
  r.stallWarn = Flag(v.stallWarning);
  r.ovspdWarn = Flag(v.overspeed);
  r.crashDetect = 1;  // X-Plane always detects crashes
  r.crashed = Flag(v.crashed);
  r.fuel = RawUp32(v.fuelKg, kPoundsPerKg);
  r.fuelUnlim = 0;
  r.zfw = RawUp32(v.totalMassKg - v.fuelKg, kPoundsPerKg * 256.0);
  r.vs = RawUp32(v.verticalSpeedMs, 256.0);
  r.touchdownVs = RawUp32(v.touchdownVsMs, 256.0);
  r.normalG = static_cast<int16_t>(RawUp(v.normalG, 624.0, 0x7FFF));
  // FSUIPC's attitude signs are X-Plane's turned over: nose up and a right
  // bank read negative.
  r.pitch = RawUp32(-Wrap180(v.pitchDeg), kTwoTo32 / 360.0);
  r.bank = RawUp32(-Wrap180(v.rollDeg), kTwoTo32 / 360.0);
  r.groundSpeed = static_cast<uint32_t>(RawUp32(std::max(0.0, v.groundSpeedMs), 65536.0));
  std::memcpy(r.title.data(), v.title.data(), std::min<std::size_t>(v.title.size(), 255));
  r.altMSL = RawUp32(v.elevationM, 1.0);
  r.radioAlt = RawUp32(std::max(0.0, v.radioAltFt * kMetresPerFoot), 65536.0);
  r.altimeter = std::isfinite(v.altimeterFt)
                    ? static_cast<int32_t>(std::clamp(std::round(v.altimeterFt), -1e9, 1e9))
                    : 0;
  r.units = 0;  // the altimeter altitude is in feet
  r.baro = RawUp16(v.baroSettingInHg * kHpaPerInHg, 16.0);
  double oatC = 0.0;
  double windKt = 0.0;
  double windDeg = 0.0;
  double qnhHpa = 0.0;
  double visibilityM = 0.0;
  if (v.weatherSet >= 12) {
    oatC = v.wx12.oatC;
    windKt = v.wx12.windMs * kKnotsPerMs;
    windDeg = v.wx12.windDirDeg;
    qnhHpa = v.wx12.qnhPa / 100.0;
    visibilityM = v.wx12.visibilitySm * kMetresPerStatuteMile;
  } else {
    oatC = v.wx11.oatC;
    windKt = v.wx11.windKt;
    windDeg = v.wx11.windDirDeg;
    qnhHpa = v.wx11.qnhInHg * kHpaPerInHg;
    visibilityM = v.wx11.visibilityM;
  }
  r.oat = static_cast<uint16_t>(RawUp(oatC, 256.0, 0x7FFF) & 0xFFFF);
  r.wdKts = Nearest16(windKt);
  r.wdDeg = static_cast<uint16_t>(AngleRaw(windDeg, 65536.0));
  r.qnh = RawUp16(qnhHpa, 16.0);
  r.visi = RawUp16(visibilityM, 100.0 / kMetresPerStatuteMile);
  const std::vector<Layer> ceilings = CeilingLayers(v);
  if (!ceilings.empty()) {
    r.layerABase = RawUp16(std::max(0.0, ceilings[0].baseM), 1.0);
    r.layerACover = CoverRaw(ceilings[0].coverOktas);
  }
  if (ceilings.size() > 1) {
    r.layerBBase = RawUp16(std::max(0.0, ceilings[1].baseM), 1.0);
    r.layerBCover = CoverRaw(ceilings[1].coverOktas);
  }
  const Position64 lat = EncodeLatitude(v.latDeg);
  const Position64 lon = EncodeLongitude(v.lonDeg);
  r.latLow = lat.low;
  r.latHigh = lat.high;
  r.lonLow = lon.low;
  r.lonHigh = lon.high;
  r.notReady = Flag(!v.ready);
  r.inMenu = Flag(!v.ready);
  for (std::size_t i = 0; i < 4; ++i) r.engines[i] = Flag(v.engines[i]);
  return r;
}

void WriteRawReads(const RawReads& r, const PokeFn& poke) {
  const auto put = [&poke](uint32_t offset, const auto& value) {
    poke(offset, &value, static_cast<uint32_t>(sizeof value));
  };
  put(0x0C1A, r.simRate);
  put(0x023B, r.hourZ);
  put(0x023C, r.minZ);
  put(0x023E, r.dayOfYear);
  put(0x0240, r.year);
  put(0x05DC, r.slew);
  put(0x02BC, r.ias);
  put(0x0580, r.trueHeading);
  put(0x02A0, r.magVar);
  put(0x0264, r.pause);
  put(0x0366, r.onGround);
  put(0x036C, r.stallWarn);
  put(0x036D, r.ovspdWarn);
  put(0x0832, r.crashDetect);
  put(0x0840, r.crashed);
  put(0x126C, r.fuel);
  put(0x123F, r.fuelUnlim);
  put(0x3BFC, r.zfw);
  put(0x02C8, r.vs);
  put(0x030C, r.touchdownVs);
  put(0x11BA, r.normalG);
  put(0x0578, r.pitch);
  put(0x057C, r.bank);
  put(0x02B4, r.groundSpeed);
  poke(0x3D00, r.title.data(), static_cast<uint32_t>(r.title.size()));
  put(0x0574, r.altMSL);
  put(0x31E4, r.radioAlt);
  put(0x3324, r.altimeter);
  put(0x0C18, r.units);
  put(0x0E8C, r.oat);
  put(0x0E90, r.wdKts);
  put(0x0E92, r.wdDeg);
  put(0x0EC6, r.qnh);
  put(0x0330, r.baro);
  put(0x0E8A, r.visi);
  put(0x0EA4, r.layerABase);
  put(0x0EA6, r.layerACover);
  put(0x0E9C, r.layerBBase);
  put(0x0E9E, r.layerBCover);
  // Both halves of both positions in one write: 0x0560-0x056F.
  const int32_t position[4] = {r.latLow, r.latHigh, r.lonLow, r.lonHigh};
  poke(0x0560, position, sizeof position);
  put(0x3364, r.notReady);
  put(0x3365, r.inMenu);
  put(0x0894, r.engines[0]);
  put(0x092C, r.engines[1]);
  put(0x09C4, r.engines[2]);
  put(0x0A5C, r.engines[3]);
}

}  // namespace fr::xpbridge
