// A module that stops answering: every one of the nine sends times out and
// the exchange fails with 11 within the bound of 9 x (2000 + 100) ms. Kept
// apart (label "slow") because it takes about 19 s.
#include <chrono>

#include "served_link.h"

namespace fr::simlink::served_test {
namespace {

TEST_F(ServedLinkTest, SilentModuleTimesOutWithinTheBound) {
  Serve();
  OpenOrFail();
  modserver::Module::Faults faults;
  faults.stopAnswering = true;
  module().SetFaults(faults);
  const uint32_t before = module().Exchanges();

  uint32_t value = 0, result = 0;
  ASSERT_TRUE(client->FSUIPC_Read(0x3304, 4, &value, &result));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client->FSUIPC_Process(&result));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result, result::kTimedOut);
  EXPECT_GE(took, std::chrono::milliseconds(9 * 2000));
  EXPECT_LE(took, std::chrono::milliseconds(9 * 2100 + 1000));
  EXPECT_EQ(value, 0U);
  EXPECT_FALSE(client->FSUIPC_Process(&result));
  EXPECT_EQ(result, result::kNothingQueued);

  // The module answers again: the same link works without a new open.
  module().SetFaults({});
  module().Set<uint32_t>(0x0560, 77);
  ASSERT_TRUE(client->FSUIPC_Read(0x0560, 4, &value, &result));
  EXPECT_TRUE(client->FSUIPC_Process(&result)) << result;
  EXPECT_EQ(value, 77U);
  EXPECT_GE(module().Exchanges() - before, 1U);
}

}  // namespace
}  // namespace fr::simlink::served_test
