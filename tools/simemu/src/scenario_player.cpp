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
  const SimValues values = m_scenario.ValuesAt(seconds);
  // The module latched 0x030C on every frame in the air, not only when
  // the player last ran: on the ground it holds the rate of the last frame
  // in the air, which a flare moves away from the last exchange's value.
  if (values.onGround && values.landingOffsets) {
    if (const auto frame = m_scenario.LastAirborneFrame(seconds)) {
      WriteTouchdownLatch(m_scenario.ValuesAt(*frame), m_module);
    }
  }
  WriteRawOffsets(values, m_module);
  ModuleFaults faults = m_module.GetFaults();
  const bool restarting = m_scenario.FaultActive(LinkFaultKind::kRestart, seconds);
  faults.stopAnswering = m_scenario.FaultActive(LinkFaultKind::kStopAnswering, seconds);
  faults.dropConnection =
      restarting || m_scenario.FaultActive(LinkFaultKind::kDropConnection, seconds);
  faults.refuseConnections = restarting || m_scenario.FaultActive(LinkFaultKind::kRefuse, seconds);
  m_module.SetFaults(faults);
}

}  // namespace fr::simemu
