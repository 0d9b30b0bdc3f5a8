// The simulator as a test script sees it: the emulator's physical values
// (kt, ft, ft/min, kg, degrees, flags, title, rate, UTC clock; converted to
// raw offsets by the emulator itself, independently of the recorder) plus
// the module's switches that a flight test drives.
#pragma once

#include <cstdint>

#include "simemu/sim_values.h"

namespace fr::testsupport {

struct SimValues : simemu::SimValues {
  // The module: whether a simulator answers at all, whether exchanges fail,
  // and what it says of itself when the link opens.
  bool simulatorRunning = true;
  bool exchangeFails = false;
  uint32_t fsVersion = 12;
  uint32_t xpuipcVersion = 0;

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

using simemu::PokeFn;

// Writes every value the recorder reads, as raw offset values.
inline void WriteRawOffsets(const SimValues& values, const PokeFn& poke) {
  simemu::WriteRawOffsets(values, poke);
}

}  // namespace fr::testsupport
