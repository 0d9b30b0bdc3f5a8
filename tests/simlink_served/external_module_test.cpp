// The client against a module served by another process (simemu), as a
// simulator's module is. Runs only when FR_SIMEMU_EXTERNAL is set (by
// scripts/wine-tests.sh, which starts simemu and several of these clients
// at once); FR_CLIENT_SLOT (0-15) gives each client its own offsets and
// FR_SIMEMU_SIM_CODE the simulator code simemu was started with.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "simemu/served_module.h"
#include "simlink/fsuipc_client.h"

namespace fr::simlink {
namespace {

uint32_t EnvNumber(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  return text == nullptr ? fallback : static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
}

TEST(ExternalModuleTest, EachClientProcessGetsItsOwnAnswers) {
  if (std::getenv("FR_SIMEMU_EXTERNAL") == nullptr) {
    GTEST_SKIP() << "no external simemu (set FR_SIMEMU_EXTERNAL)";
  }
  const uint32_t slot = EnvNumber("FR_CLIENT_SLOT", 0) % 16;
  const uint32_t simCode = EnvNumber("FR_SIMEMU_SIM_CODE", 0);
  auto transport = simemu::MakeDefaultTransport();
  FsuipcClient client(*transport);
  uint32_t result = 99;
  ASSERT_TRUE(client.FSUIPC_Open(0, &result)) << "result " << result;
  if (simCode != 0) {
    EXPECT_EQ(client.FS_Version(), simCode);
  }

  // Each exchange writes a value unique to this client and pass into this
  // client's offsets and reads it back with the module's version; another
  // client doing the same at the same time must not disturb it.
  const uint32_t offset = 0x4000 + slot * 0x100;
  for (uint32_t pass = 0; pass < 2000; ++pass) {
    SCOPED_TRACE(pass);
    const uint32_t written = (slot << 24) | (pass * 2654435761U >> 8);
    uint32_t back = 0;
    uint32_t version = 0;
    ASSERT_TRUE(client.FSUIPC_Write(offset, 4, &written, &result));
    ASSERT_TRUE(client.FSUIPC_Read(offset, 4, &back, &result));
    ASSERT_TRUE(client.FSUIPC_Read(0x3304, 4, &version, &result));
    ASSERT_TRUE(client.FSUIPC_Process(&result)) << "result " << result;
    ASSERT_EQ(back, written);
    ASSERT_EQ(version, client.ModuleVersion());
  }
  client.FSUIPC_Close();
}

}  // namespace
}  // namespace fr::simlink
