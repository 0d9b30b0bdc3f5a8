// The client against simemu playing a scenario in another process, as the
// recorder meets it: runs only when FR_SIMEMU_SCENARIO names the scenario
// file that simemu was started with (--scenario FILE --loop-forever, and
// FR_SIMEMU_SPEED its --speed). The client watches two loops of the
// scenario and checks that what it reads over the real transport is the
// scenario: the header's simulator code, the title and date, the lift-off
// and the touch-down, and the highest speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "simemu/scenario.h"
#include "simemu/served_module.h"
#include "simemu/sim_values.h"
#include "simlink/fsuipc_client.h"

namespace fr::simlink {
namespace {

TEST(ExternalScenarioTest, TheLinkReadsWhatTheScenarioPlays) {
  const char* path = std::getenv("FR_SIMEMU_SCENARIO");
  if (path == nullptr) GTEST_SKIP() << "no external simemu playing a scenario";
  const char* speedText = std::getenv("FR_SIMEMU_SPEED");
  const double speed = speedText == nullptr ? 1.0 : std::strtod(speedText, nullptr);
  ASSERT_GT(speed, 0.0);
  const simemu::ScenarioResult loaded = simemu::LoadScenarioFile(path);
  ASSERT_TRUE(loaded.ok()) << loaded.message;
  const simemu::Scenario& scenario = loaded.scenario;

  // What the scenario holds, sampled every 0.1 scenario seconds.
  const simemu::SimValues first = scenario.ValuesAt(0);
  double highestIas = 0;
  bool flies = false;
  for (double t = 0; t <= scenario.EndSeconds(); t += 0.1) {
    const simemu::SimValues v = scenario.ValuesAt(t);
    highestIas = std::max(highestIas, v.iasKt);
    flies = flies || !v.onGround;
  }
  ASSERT_TRUE(flies) << "the scenario never leaves the ground";

  auto transport = simemu::MakeDefaultTransport();
  FsuipcClient client(*transport);
  uint32_t result = 99;
  ASSERT_TRUE(client.FSUIPC_Open(0, &result)) << "result " << result;
  EXPECT_EQ(client.FS_Version(), scenario.simCode.value_or(8));

  // Two loops of the scenario in host time, one exchange every 20 ms.
  const auto watch = std::chrono::duration<double>(2 * scenario.EndSeconds() / speed + 1);
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(watch);
  int liftOffs = 0;
  int touchDowns = 0;
  int previousGround = -1;
  int32_t highestIasRaw = 0;
  while (std::chrono::steady_clock::now() < until) {
    uint16_t ground = 0;
    int32_t ias = 0;
    uint16_t day = 0;
    uint16_t year = 0;
    char title[256] = {};
    ASSERT_TRUE(client.FSUIPC_Read(0x0366, 2, &ground, &result));
    ASSERT_TRUE(client.FSUIPC_Read(0x02BC, 4, &ias, &result));
    ASSERT_TRUE(client.FSUIPC_Read(0x023E, 2, &day, &result));
    ASSERT_TRUE(client.FSUIPC_Read(0x0240, 2, &year, &result));
    ASSERT_TRUE(client.FSUIPC_Read(0x3D00, sizeof title, title, &result));
    ASSERT_TRUE(client.FSUIPC_Process(&result)) << "result " << result;
    title[sizeof title - 1] = '\0';
    ASSERT_EQ(std::string(title), first.title);
    ASSERT_EQ(day, first.dayOfYear);
    ASSERT_EQ(year, first.year);
    if (previousGround == 1 && ground == 0) ++liftOffs;
    if (previousGround == 0 && ground == 1) ++touchDowns;
    previousGround = ground;
    highestIasRaw = std::max(highestIasRaw, ias);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  client.FSUIPC_Close();
  EXPECT_GE(liftOffs, 1);
  EXPECT_GE(touchDowns, 1);
  // kt x 128; the module refreshes every 50 ms, so the peak read may lag by
  // one refresh at the scenario's speed.
  EXPECT_LE(highestIasRaw, static_cast<int32_t>(highestIas * 128) + 128);
  EXPECT_GE(highestIasRaw, static_cast<int32_t>(highestIas * 128 * 0.9));
}

}  // namespace
}  // namespace fr::simlink
