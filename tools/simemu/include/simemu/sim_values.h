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
  // The title's bytes as the simulator hands them over: ASCII, Windows-1252
  // (older simulators) or UTF-8 (newer ones); at most 255 kept; empty while
  // the simulator reloads the aircraft.
  std::string title = "Ventora Test Twin";
  double simRate = 1.0;  // 1.0 = real time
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

  // What a landing is measured by.
  double normalGForce = 1.0;  // normal acceleration in G
  double pitchDeg = 0.0;      // nose up positive
  double bankDeg = 0.0;       // right wing down positive
  double groundSpeedKt = 0.0;
  // False: a module without the touch-down rate and G offsets (XPUIPC, an
  // older FSUIPC), which answers 0 at 0x030C and 0x11BA.
  bool landingOffsets = true;
  // True: a module that serves the simulation rate (0x0C1A) as 0 while the
  // simulator is paused, as X-Plane's own rate reads then (XPUIPC and other
  // modules pass it on; the offset documents know only the rate).
  bool rateZeroWhilePaused = false;
};

// Writes size bytes at offset into an offset area.
using PokeFn = std::function<void(uint32_t offset, const void* bytes, std::size_t size)>;

// Writes every offset a recorder reads each tick, as raw values. Whole
// physical values survive a reader's truncating conversion: scaled raw
// values are rounded up in magnitude, so 140 kt reads back as 140 kt.
//
// Two offsets are latches of the module, not plain values: 0x030C (the
// touch-down vertical speed) is written only in the air and 0x02B4 (ground
// speed) only outside slew, so on the ground the offset area keeps what the
// last write in the air left there. Writing a timeline's values in time
// order therefore leaves the module as the real one would be.
void WriteRawOffsets(const SimValues& values, const PokeFn& poke);
// The same into a module's offset area.
void WriteRawOffsets(const SimValues& values, Module& module);

// Only the touch-down latch 0x030C of one simulator frame: in the air, a
// copy of that frame's 0x02C8; on the ground nothing (the latch holds); 0
// for a module without the offset.
void WriteTouchdownLatch(const SimValues& frame, const PokeFn& poke);
void WriteTouchdownLatch(const SimValues& frame, Module& module);

}  // namespace fr::simemu
