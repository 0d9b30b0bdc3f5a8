#include "simemu/scenario_player.h"

namespace fr::simemu {

ScenarioPlayer::ScenarioPlayer(const Scenario& scenario, Module& module)
    : m_scenario(scenario), m_module(module) {
  if (scenario.simCode || scenario.xplane) {
    ModuleConfig config = module.GetConfig();
    if (scenario.simCode) config.simCode = *scenario.simCode;
    if (scenario.xplane) config.xplane = *scenario.xplane;
    module.Configure(config);
  }
}

void ScenarioPlayer::ApplyAt(double seconds) {
  WriteRawOffsets(m_scenario.ValuesAt(seconds), m_module);
  ModuleFaults faults = m_module.GetFaults();
  const bool restarting = m_scenario.FaultActive(LinkFaultKind::kRestart, seconds);
  faults.stopAnswering = m_scenario.FaultActive(LinkFaultKind::kStopAnswering, seconds);
  faults.dropConnection =
      restarting || m_scenario.FaultActive(LinkFaultKind::kDropConnection, seconds);
  faults.refuseConnections = restarting || m_scenario.FaultActive(LinkFaultKind::kRefuse, seconds);
  m_module.SetFaults(faults);
}

}  // namespace fr::simemu
