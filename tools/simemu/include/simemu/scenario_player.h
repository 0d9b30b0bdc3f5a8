// Plays a scenario into an emulated module: the values at a time as raw
// offsets, and the fault switches. The caller supplies the time, so the same
// player serves tests under virtual time and the simemu program in real time.
//
// Thread: one thread calls ApplyAt; the module may be served from others.
#pragma once

#include "modserver/module.h"
#include "simemu/scenario.h"

namespace fr::simemu {
// The module itself is the module server's (modserver/).
using modserver::Module;
using modserver::ModuleConfig;
using modserver::ModuleFaults;

class ScenarioPlayer {
 public:
  // Neither is owned; both must outlive the player. Applies the scenario's
  // header (simulator code, X-Plane) to the module's configuration.
  ScenarioPlayer(const Scenario& scenario, Module& module);

  // Writes the values at `seconds` since the start into the module's offset
  // area and sets its fault switches (the other switches are left alone).
  // Times may come in any order: the touch-down latch (0x030C) is worked
  // out from the timeline's frames, not from earlier calls.
  void ApplyAt(double seconds);

  [[nodiscard]] double EndSeconds() const { return m_scenario.EndSeconds(); }

 private:
  const Scenario& m_scenario;
  Module& m_module;
};

}  // namespace fr::simemu
