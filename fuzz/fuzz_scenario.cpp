// The emulator's scenario parser (simemu::ParseScenario) on arbitrary text,
// then, for a scenario it accepts, the timeline queries the player makes:
// values at the start, at keyframes, between them, past the end and at
// awkward times, and every fault kind. Checks: no crash, no undefined
// behaviour (an out-of-range float-to-integer conversion is one), a
// refusal names its line, an accepted scenario stays within the limits;
// the raw offsets are written from every value the queries give.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "fuzz_check.h"
#include "simemu/scenario.h"
#include "simemu/sim_values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fr::simemu::ScenarioResult result = fr::simemu::ParseScenario(text);
  if (!result.ok()) {
    FUZZ_CHECK(!result.message.empty());
    if (result.code == fr::simemu::ScenarioErrorCode::kSyntax) FUZZ_CHECK(result.line >= 1);
    return 0;
  }
  const fr::simemu::Scenario& s = result.scenario;
  FUZZ_CHECK(s.keyframes.size() <= fr::simemu::kScenarioMaxKeyframes);
  const double end = s.EndSeconds();
  FUZZ_CHECK(std::isfinite(end));
  double times[] = {
      -1.0, 0.0, end, end + 1.0, end * 0.5, 1e9, std::numeric_limits<double>::quiet_NaN()};
  // The raw offsets the player pokes into the module, from every value.
  const fr::simemu::PokeFn poke = [](uint32_t, const void*, std::size_t) {};
  for (const double t : times) {
    fr::simemu::WriteRawOffsets(s.ValuesAt(t), poke);
    for (const auto kind :
         {fr::simemu::LinkFaultKind::kStopAnswering, fr::simemu::LinkFaultKind::kDropConnection,
          fr::simemu::LinkFaultKind::kRestart, fr::simemu::LinkFaultKind::kRefuse}) {
      (void)s.FaultActive(kind, t);
    }
  }
  for (const double k : s.keyframes) {
    fr::simemu::WriteRawOffsets(s.ValuesAt(k), poke);
    fr::simemu::WriteRawOffsets(s.ValuesAt(k + 0.25), poke);
  }
  return 0;
}
