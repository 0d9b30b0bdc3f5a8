// From X-Plane's quantities to the raw values the recorder reads at its 44
// offsets and at the landing's five (touch-down rate, normal G, pitch, bank,
// ground speed): the inverse of the recorder's conversions, one raw value
// per read.
//
// Scaled values are rounded up in magnitude to the next raw step (a raw
// value within a millionth above a whole step counts as that step), so that
// a whole physical value read through float noise survives the recorder's
// truncation: 140 kt reads back as 140 kt, -500 ft/min as -500 ft/min.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace fr::xpbridge {

// The latest values from X-Plane, in X-Plane's units.
struct XPlaneValues {
  bool ready = false;  // every subscription fresh and the title published

  // Time and date.
  double simSpeed = 1.0;           // sim/time/sim_speed
  double groundSpeedFactor = 1.0;  // sim/time/ground_speed
  double zuluTimeSec = 0.0;
  double localTimeSec = 0.0;
  int localDateDays = 0;  // 0 = 1 January
  int hostYear = 2024;    // X-Plane has no year: the host's UTC year

  // Flight.
  bool paused = false;
  bool onGround = true;
  bool stallWarning = false;
  bool overspeed = false;
  bool crashed = false;
  std::array<bool, 4> engines{};  // burning fuel, engines 1-4
  double iasKt = 0.0;
  double verticalSpeedMs = 0.0;
  // The vertical speed of the latest sample in the air, held on the ground
  // (0 before the first): the touch-down rate.
  double touchdownVsMs = 0.0;
  double normalG = 0.0;  // g_nrml; 0 when X-Plane does not have it
  double groundSpeedMs = 0.0;
  double fuelKg = 0.0;
  double totalMassKg = 0.0;
  double altimeterFt = 0.0;
  double baroSettingInHg = 29.92;
  double rrefTrueHeadingDeg = 0.0;  // psi and mag_psi, read together
  double magHeadingDeg = 0.0;
  std::string title;  // the published title's bytes (at most 255 kept)

  // RPOS.
  double latDeg = 0.0;
  double lonDeg = 0.0;
  double elevationM = 0.0;
  double aglM = 0.0;  // the centre of gravity's height above ground
  double trueHeadingDeg = 0.0;
  double pitchDeg = 0.0;  // X-Plane's signs: nose up positive
  double rollDeg = 0.0;   // right wing down positive
  // The radio altitude: the radio altimeter, 0 with the wheels on the ground.
  double radioAltFt = 0.0;

  // Weather: the set of the X-Plane version in use (11 or 12).
  int weatherSet = 11;
  struct Weather11 {
    double qnhInHg = 29.92;
    double oatC = 15.0;
    double windKt = 0.0;      // at the aircraft
    double windDirDeg = 0.0;  // true
    double visibilityM = 10000.0;
    std::array<double, 3> cloudBaseM{};
    std::array<double, 3> cloudType{};  // 3 broken, 4 overcast, 5 stratus
  } wx11;
  struct Weather12 {
    double qnhPa = 101325.0;
    double oatC = 15.0;
    double windMs = 0.0;
    double windDirDeg = 0.0;
    double visibilitySm = 10.0;
    std::array<double, 3> cloudBaseM{};
    std::array<double, 3> cloudCoverage{};  // 0-1 (a value above 1 is read as percent)
  } wx12;
};

// The raw value of each of the recorder's reads, named after its offset's
// meaning; each holds the bytes the read takes (1, 2 or 4 of them).
struct RawReads {
  uint16_t simRate = 0;               // 0x0C1A
  uint8_t hourZ = 0;                  // 0x023B
  uint8_t minZ = 0;                   // 0x023C
  uint16_t dayOfYear = 0;             // 0x023E
  uint16_t year = 0;                  // 0x0240
  uint16_t slew = 0;                  // 0x05DC
  int32_t ias = 0;                    // 0x02BC
  uint32_t trueHeading = 0;           // 0x0580
  uint16_t magVar = 0;                // 0x02A0
  uint16_t pause = 0;                 // 0x0264
  uint16_t onGround = 0;              // 0x0366
  uint8_t stallWarn = 0;              // 0x036C
  uint8_t ovspdWarn = 0;              // 0x036D
  uint8_t crashDetect = 0;            // 0x0832
  uint16_t crashed = 0;               // 0x0840
  int32_t fuel = 0;                   // 0x126C
  uint8_t fuelUnlim = 0;              // 0x123F
  int32_t zfw = 0;                    // 0x3BFC
  int32_t vs = 0;                     // 0x02C8
  int32_t touchdownVs = 0;            // 0x030C
  int16_t normalG = 0;                // 0x11BA
  int32_t pitch = 0;                  // 0x0578
  int32_t bank = 0;                   // 0x057C
  uint32_t groundSpeed = 0;           // 0x02B4
  std::array<char, 256> title{};      // 0x3D00
  int32_t altMSL = 0;                 // 0x0574
  int32_t radioAlt = 0;               // 0x31E4
  int32_t altimeter = 0;              // 0x3324
  uint16_t units = 0;                 // 0x0C18
  uint16_t oat = 0;                   // 0x0E8C
  uint16_t wdKts = 0;                 // 0x0E90
  uint16_t wdDeg = 0;                 // 0x0E92
  uint16_t qnh = 0;                   // 0x0EC6
  uint16_t baro = 0;                  // 0x0330
  uint16_t visi = 0;                  // 0x0E8A
  uint16_t layerABase = 0;            // 0x0EA4
  uint16_t layerACover = 0;           // 0x0EA6
  uint16_t layerBBase = 0;            // 0x0E9C
  uint16_t layerBCover = 0;           // 0x0E9E
  int32_t latLow = 0;                 // 0x0560
  int32_t latHigh = 0;                // 0x0564
  int32_t lonLow = 0;                 // 0x0568
  int32_t lonHigh = 0;                // 0x056C
  uint8_t notReady = 1;               // 0x3364
  uint8_t inMenu = 1;                 // 0x3365
  std::array<uint16_t, 4> engines{};  // 0x0894, 0x092C, 0x09C4, 0x0A5C
};

[[nodiscard]] RawReads ToRawReads(const XPlaneValues& values);

// The pieces, for the tests and the documentation.
struct ClockAndDate {
  int hourZ = 0;
  int minZ = 0;
  int dayOfYear = 1;  // 1 = 1 January (UTC)
  int year = 0;
};
// The UTC clock from the zulu seconds, and the UTC date from X-Plane's local
// date shifted by the difference between the local and the zulu clocks.
[[nodiscard]] ClockAndDate ToClockAndDate(double zuluTimeSec, double localTimeSec,
                                          int localDateDays, int hostYear);

// A position in the 64-bit form: the nearest whole unit in the high half,
// the signed remainder (a fraction of 2^32, subtracted from a negative whole
// part) in the low half. Latitude units are 90 / 10001750 degrees, longitude
// units 360 / 2^32 degrees.
struct Position64 {
  int32_t low = 0;
  int32_t high = 0;
};
[[nodiscard]] Position64 EncodeLatitude(double degrees);
[[nodiscard]] Position64 EncodeLongitude(double degrees);

// Writes every read's raw bytes at its offset through `poke`.
using PokeFn = std::function<void(uint32_t offset, const void* data, uint32_t size)>;
void WriteRawReads(const RawReads& raw, const PokeFn& poke);

}  // namespace fr::xpbridge
