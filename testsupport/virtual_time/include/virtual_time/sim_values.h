// The simulator as a test script sees it: physical values (kt, ft, ft/min,
// kg, degrees, flags, title, rate, UTC clock) and the module's switches.
// WriteRawOffsets turns them into the raw FSUIPC offset values with its own
// inverse conversions, written independently of the recorder's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace fr::testsupport {

struct SimValues {
  // The module: whether a simulator answers at all, whether exchanges fail,
  // and what it says of itself when the link opens.
  bool simulatorRunning = true;
  bool exchangeFails = false;
  uint32_t fsVersion = 12;
  uint32_t xpuipcVersion = 0;

  std::string title = "Ventora Test Twin";  // ASCII / Windows-1252 bytes
  double simRate = 1.0;
  int hourZ = 9;
  int minZ = 5;
  int dayOfYear = 5;
  int year = 2024;

  bool notReady = false;
  bool inMenu = false;
  bool paused = false;
  bool slew = false;
  bool onGround = true;
  bool crashed = false;
  bool crashDetect = true;
  bool unlimitedFuel = false;
  bool stallWarning = false;
  bool overspeedWarning = false;
  std::array<bool, 4> engines{true, true, true, true};

  double iasKt = 0.0;
  double vsFpm = 0.0;
  double radioAltFt = 0.0;
  double altMslFt = 0.0;
  double altimeterFt = 0.0;  // indicated altitude, written in feet
  double fuelKg = 2000.0;
  double zfwKg = 20000.0;
  double trueHeadingDeg = 90.0;
  double magVarDeg = 0.0;  // east positive
  double oatC = 15.0;
  double windKt = 0.0;
  double windDeg = 0.0;
  double qnhHpa = 1013.0;
  double baroHpa = 1013.0;
  double visibilityM = 9999.0;
  double latDeg = 45.5;
  double lonDeg = 6.25;

  // Airborne below 100 ft with crash detection on: the lift-off state.
  void LiftOff(double radioAlt = 50.0) {
    onGround = false;
    radioAltFt = radioAlt;
    altimeterFt = radioAlt;
    altMslFt = radioAlt;
    iasKt = 140.0;
    vsFpm = 800.0;
  }
};

// Writes size bytes at offset into an offset area.
using PokeFn = std::function<void(uint32_t offset, const void* bytes, std::size_t size)>;

// Writes every value the recorder reads, as raw offset values.
void WriteRawOffsets(const SimValues& values, const PokeFn& poke);

}  // namespace fr::testsupport
