// The IPC client against the emulator over this platform's real transport:
// handshake, data both ways through the shared block, limits, names and the
// failures a real transport can produce.
#include "served_link.h"

#include <chrono>
#include <cstring>
#include <vector>

namespace fr::simlink::served_test {
namespace {

using modserver::Module;

TEST_F(ServedLinkTest, OpensThroughEitherWindowClass) {
  struct Case {
    const char* name;
    bool uipcMain;
    uint16_t simCode;
  };
  const Case cases[] = {{"both windows", true, 8}, {"FS98MAIN only", false, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Module::Config config;
    config.serveUipcMain = c.uipcMain;
    config.simCode = c.simCode;
    config.moduleVersion = 0x40000000;
    Serve(config);
    OpenOrFail();
    EXPECT_EQ(client->FS_Version(), c.simCode);
    EXPECT_EQ(client->ModuleVersion(), 0x40000000U);
    // Both versions came in the first exchange: no second one, and the
    // library version was written exactly once.
    EXPECT_EQ(module().Exchanges(), 1U);
    EXPECT_EQ(module().LibVersionWrites(), 1U);
    EXPECT_EQ(module().LastLibVersion(), 2002);
    client->FSUIPC_Close();
    TearDown();
  }
}

TEST_F(ServedLinkTest, FailedVersionCheckNamesTheWindowClass) {
  struct Case {
    const char* name;
    bool uipcMain;
    uint32_t expected;
  };
  const Case cases[] = {{"through UIPCMAIN", true, result::kVersionFailedUipcMain},
                        {"through FS98MAIN", false, result::kVersionFailedFs98Main}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Module::Config config;
    config.serveUipcMain = c.uipcMain;
    Serve(config);
    Module::Faults faults;
    faults.versionTooOld = true;
    module().SetFaults(faults);
    uint32_t result = 0;
    EXPECT_FALSE(client->FSUIPC_Open(0, &result));
    EXPECT_EQ(result, c.expected);
    EXPECT_FALSE(client->IsOpen());
    // Both (wrong) versions arrived at once: one exchange, then the check.
    EXPECT_EQ(module().Exchanges(), 1U);
    TearDown();
  }
}

TEST_F(ServedLinkTest, NoModuleWindowAcquiresNothing) {
  Serve({}, /*start=*/false);
  uint32_t result = 0;
  EXPECT_FALSE(client->FSUIPC_Open(0, &result));
  EXPECT_EQ(result, result::kNoModule);
  EXPECT_FALSE(client->IsOpen());
  EXPECT_EQ(client->OpenAttempts(), 0);
}

TEST_F(ServedLinkTest, OpenOnAnOpenLinkLeavesItWorking) {
  Serve();
  OpenOrFail();
  uint32_t result = 0;
  EXPECT_FALSE(client->FSUIPC_Open(0, &result));
  EXPECT_EQ(result, result::kAlreadyOpen);
  module().Set<uint32_t>(0x0238, 0x00112233);
  uint32_t value = 0;
  ASSERT_TRUE(client->FSUIPC_Read(0x0238, 4, &value, &result));
  ASSERT_TRUE(client->FSUIPC_Process(&result)) << result;
  EXPECT_EQ(value, 0x00112233U);
}

TEST_F(ServedLinkTest, DataCrossesTheSharedBlockBothWays) {
  Serve();
  OpenOrFail();
  module().Set<uint8_t>(0x0264, 0x5A);
  module().Set<uint32_t>(0x0560, 0xDEADBEEF);
  module().Set<uint64_t>(0x0568, 0x0123456789ABCDEFULL);
  module().Set<uint16_t>(0x0BC8, 0x7FFF);

  uint8_t oneByte = 0;
  uint32_t word = 0;
  uint64_t wide = 0;
  uint8_t untouched[4] = {1, 2, 3, 4};
  uint16_t overlapped = 0;
  const uint32_t written = 0xCAFEF00D;
  uint32_t result = 0;
  // The 1-byte read puts every later record at an odd position.
  ASSERT_TRUE(client->FSUIPC_Read(0x0264, 1, &oneByte, &result));
  ASSERT_TRUE(client->FSUIPC_Read(0x0560, 4, &word, &result));
  ASSERT_TRUE(client->FSUIPC_Read(0x0568, 8, &wide, &result));
  ASSERT_TRUE(client->FSUIPC_Read(0x0560, 0, untouched, &result));
  ASSERT_TRUE(client->FSUIPC_Write(0x0D0C, 4, &written, &result));
  // Two reads into one destination: the later record wins.
  ASSERT_TRUE(client->FSUIPC_Read(0x0560, 2, &overlapped, &result));
  ASSERT_TRUE(client->FSUIPC_Read(0x0BC8, 2, &overlapped, &result));
  ASSERT_TRUE(client->FSUIPC_Process(&result)) << result;

  EXPECT_EQ(oneByte, 0x5A);
  EXPECT_EQ(word, 0xDEADBEEFU);
  EXPECT_EQ(wide, 0x0123456789ABCDEFULL);
  EXPECT_EQ(untouched[0], 1);
  EXPECT_EQ(untouched[3], 4);
  EXPECT_EQ(overlapped, 0x7FFF);
  EXPECT_EQ(module().Get<uint32_t>(0x0D0C), written);
}

TEST_F(ServedLinkTest, LargestRecordsFitAndOneByteMoreDoesNot) {
  Serve();
  OpenOrFail();
  std::vector<uint8_t> pattern(32496);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 3);
  uint32_t result = 0;

  // The largest write carries every byte into the module's area (clear of
  // the handshake offsets, which the module keeps).
  EXPECT_FALSE(client->FSUIPC_Write(0x8000, 32497, pattern.data(), &result));
  EXPECT_EQ(result, result::kTooBig);
  ASSERT_TRUE(client->FSUIPC_Write(0x8000, 32496, pattern.data(), &result));
  ASSERT_TRUE(client->FSUIPC_Process(&result)) << result;
  std::vector<uint8_t> area(pattern.size());
  module().Peek(0x8000, area.data(), static_cast<uint32_t>(area.size()));
  EXPECT_EQ(area, pattern);

  // The largest read brings them back.
  std::vector<uint8_t> back(32493, 0);
  EXPECT_FALSE(client->FSUIPC_Read(0x8000, 32493, back.data(), &result));
  EXPECT_EQ(result, result::kTooBig);
  ASSERT_TRUE(client->FSUIPC_Read(0x8000, 32492, back.data(), &result));
  ASSERT_TRUE(client->FSUIPC_Process(&result)) << result;
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 32492, pattern.begin()));
  EXPECT_EQ(back[32492], 0);
}

TEST_F(ServedLinkTest, SharedBlockBearsTheNameOfEachAttempt) {
  Serve();
  // Ten attempts: the tenth block is named with "A".
  for (int i = 0; i < 9; ++i) {
    OpenOrFail();
    client->FSUIPC_Close();
  }
  OpenOrFail();
  ASSERT_EQ(client->OpenAttempts(), 10);
  const std::string name = BlockName(transport->ProcessId(), 10);
  ASSERT_NE(name.find(":A"), std::string::npos);
  auto other = served->MakeTransport();
  bool existed = false;
  Handle h = other->CreateMapping(name.c_str(), kSharedMemorySize, &existed);
  EXPECT_TRUE(existed) << name << " is not the open block's name";
  if (h != 0) other->CloseMapping(h);
}

TEST_F(ServedLinkTest, TakenNameFailsAndTheNextOpenMovesOn) {
  Serve();
  const std::string taken = BlockName(transport->ProcessId(), client->OpenAttempts() + 1);
  auto squatter = served->MakeTransport();
  bool existed = true;
  Handle held = squatter->CreateMapping(taken.c_str(), kSharedMemorySize, &existed);
  ASSERT_NE(held, 0);
  ASSERT_FALSE(existed);

  uint32_t result = 0;
  EXPECT_FALSE(client->FSUIPC_Open(0, &result));
  EXPECT_EQ(result, result::kCreateMappingFailed);
  EXPECT_FALSE(client->IsOpen());
  // The next attempt uses the next name while the squatter still holds its one.
  OpenOrFail();
  EXPECT_EQ(client->OpenAttempts(), 2);
  squatter->CloseMapping(held);
}

TEST_F(ServedLinkTest, FailedExchangesLeaveAnEmptyQueue) {
  struct Case {
    const char* name;
    Module::Faults faults;
    bool stopServer;
    uint32_t expected;
  };
  Module::Faults badReply;
  badReply.replyValue = 2;
  const Case cases[] = {
      {"reply value other than 1", badReply, false, result::kBadReply},
      {"module gone", {}, true, result::kSendFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve();
    OpenOrFail();
    module().SetFaults(c.faults);
    if (c.stopServer) served->Stop();
    uint32_t value = 0;
    uint32_t result = 0;
    ASSERT_TRUE(client->FSUIPC_Read(0x3304, 4, &value, &result));
    EXPECT_FALSE(client->FSUIPC_Process(&result));
    EXPECT_EQ(result, c.expected);
    EXPECT_FALSE(client->FSUIPC_Process(&result));
    EXPECT_EQ(result, result::kNothingQueued);
    client->FSUIPC_Close();
    TearDown();
  }
}

TEST_F(ServedLinkTest, NothingQueuedSendsNoMessage) {
  Serve();
  OpenOrFail();
  const uint32_t before = module().Exchanges();
  uint32_t result = 0;
  EXPECT_FALSE(client->FSUIPC_Process(&result));
  EXPECT_EQ(result, result::kNothingQueued);
  EXPECT_EQ(module().Exchanges(), before);
}

TEST_F(ServedLinkTest, UnknownRecordIdEndsTheScanQuietly) {
  Serve();
  OpenOrFail();
  module().Set<uint32_t>(0x0560, 11);
  module().Set<uint32_t>(0x0564, 22);
  module().Set<uint32_t>(0x0568, 33);
  Module::Faults faults;
  faults.corruptIdOfRecord = 1;
  module().SetFaults(faults);
  uint32_t a = 0, b = 0, c = 0, result = 0;
  ASSERT_TRUE(client->FSUIPC_Read(0x0560, 4, &a, &result));
  ASSERT_TRUE(client->FSUIPC_Read(0x0564, 4, &b, &result));
  ASSERT_TRUE(client->FSUIPC_Read(0x0568, 4, &c, &result));
  EXPECT_TRUE(client->FSUIPC_Process(&result));
  EXPECT_EQ(result, result::kOk);
  EXPECT_EQ(a, 11U);
  EXPECT_EQ(b, 0U);
  EXPECT_EQ(c, 0U);
}

TEST_F(ServedLinkTest, LateAnswerWithinTheTimeOutSucceeds) {
  Serve();
  OpenOrFail();
  module().Set<uint32_t>(0x0560, 4242);
  Module::Faults faults;
  faults.answerLateMs = 300;
  module().SetFaults(faults);
  uint32_t value = 0, result = 0;
  ASSERT_TRUE(client->FSUIPC_Read(0x0560, 4, &value, &result));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client->FSUIPC_Process(&result)) << result;
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(value, 4242U);
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::milliseconds(2000));
}

TEST_F(ServedLinkTest, CloseTwiceIsHarmless) {
  Serve();
  OpenOrFail();
  client->FSUIPC_Close();
  client->FSUIPC_Close();
  uint32_t value = 0, result = 0;
  EXPECT_FALSE(client->FSUIPC_Read(0x3304, 4, &value, &result));
  EXPECT_EQ(result, result::kNotOpen);
  // The module's windows are still there for the next open.
  OpenOrFail();
}

}  // namespace
}  // namespace fr::simlink::served_test
