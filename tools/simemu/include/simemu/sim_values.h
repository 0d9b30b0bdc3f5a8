// The simulator's state in physical units, and its raw offset form: what a
// real simulator-side module would hold at the offsets a recorder reads.
// The inverse conversions here are the emulator's own, written from the
// offsets' published units, independent of any client's conversions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "modserver/module.h"

namespace fr::simemu {
// The module itself is the module server's (modserver/).
using modserver::Module;

// A cloud layer: base above sea level in metres, coverage in oktas (0-8).
struct CloudLayer {
  double baseM = 0.0;
  double coverOktas = 0.0;
};

struct SimValues {
  std::string title = "Ventora Test Twin";  // ASCII / Windows-1252 bytes, at most 255 kept
  double simRate = 1.0;                     // 1.0 = real time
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
  std::array<bool, 4> engines{true, true, true, true};  // combustion, engines 1-4

  double iasKt = 0.0;
  double vsFpm = 0.0;  // negative when descending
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
  double latDeg = 45.5;  // north positive
  double lonDeg = 6.25;  // east positive
  CloudLayer cloudA;
  CloudLayer cloudB;
};

// Writes size bytes at offset into an offset area.
using PokeFn = std::function<void(uint32_t offset, const void* bytes, std::size_t size)>;

// Writes every offset a recorder reads each tick, as raw values. Whole
// physical values survive a reader's truncating conversion: scaled raw
// values are rounded up in magnitude, so 140 kt reads back as 140 kt.
void WriteRawOffsets(const SimValues& values, const PokeFn& poke);
// The same into a module's offset area.
void WriteRawOffsets(const SimValues& values, Module& module);

}  // namespace fr::simemu
