// The emulated module's answers, the in-process transport under virtual
// time, and the client's reply scan against arbitrary block contents.
#include "modserver/module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "simemu/in_process_transport.h"
#include "simlink/fsuipc_client.h"

namespace fr::simemu {
namespace {

// The module is the module server's; the in-process transport is the
// emulator's.
using modserver::kBlockSize;
using modserver::kXpuipcVersionWord;
using modserver::Module;
using modserver::ModuleConfig;
using modserver::ModuleFaults;

// Little-endian record builder for a 32768-byte block.
class BlockBuilder {
 public:
  BlockBuilder() : m_block(kBlockSize, 0) {}
  BlockBuilder& Read(uint32_t offset, uint32_t size, uint32_t destination = 0x55) {
    Put(1);
    Put(offset);
    Put(size);
    Put(destination);
    m_at += size;
    return *this;
  }
  BlockBuilder& Write(uint32_t offset, std::vector<uint8_t> data) {
    Put(2);
    Put(offset);
    Put(static_cast<uint32_t>(data.size()));
    std::memcpy(&m_block[m_at], data.data(), data.size());
    m_at += data.size();
    return *this;
  }
  BlockBuilder& Raw(uint32_t word) {
    Put(word);
    return *this;
  }
  uint8_t* Data() { return m_block.data(); }
  [[nodiscard]] uint32_t Word(size_t at) const {
    uint32_t v = 0;
    std::memcpy(&v, &m_block[at], 4);
    return v;
  }
  [[nodiscard]] uint8_t Byte(size_t at) const { return m_block[at]; }

 private:
  void Put(uint32_t v) {
    std::memcpy(&m_block[m_at], &v, 4);
    m_at += 4;
  }
  std::vector<uint8_t> m_block;
  size_t m_at = 0;
};

TEST(ModuleAnswer, FillsReadsAppliesWritesAndLeavesHeadersAlone) {
  Module module;
  module.Set<uint32_t>(0x1000, 0x04030201);
  BlockBuilder b;
  b.Read(0x1000, 4, 0x77).Write(0x1002, {0xAA, 0xBB}).Read(0x1000, 4, 0x78);
  EXPECT_EQ(module.Answer(b.Data(), kBlockSize), 1U);
  EXPECT_EQ(b.Word(0), 1U);
  EXPECT_EQ(b.Word(8), 4U);
  EXPECT_EQ(b.Word(12), 0x77U);
  EXPECT_EQ(b.Word(16), 0x04030201U);  // answered before the write
  EXPECT_EQ(b.Word(20), 2U);
  EXPECT_EQ(b.Word(50), 0xBBAA0201U);  // answered after it
  EXPECT_EQ(b.Word(46), 0x78U);
  EXPECT_EQ(module.Get<uint32_t>(0x1000), 0xBBAA0201U);
}

TEST(ModuleAnswer, OffsetsPastTheAreaAreClippedNeverOverflowed) {
  Module module;
  module.Set<uint16_t>(0xFFFE, 0x2211);
  BlockBuilder b;
  b.Write(0xFFFF, {0x33, 0x44, 0x55}).Read(0xFFFE, 6).Read(0xFFFFFFF0, 4);
  std::memset(b.Data() + 15 + 16, 0xEE, 6);
  std::memset(b.Data() + 15 + 16 + 6 + 16, 0xEE, 4);
  EXPECT_EQ(module.Answer(b.Data(), kBlockSize), 1U);
  const uint8_t expected[6] = {0x11, 0x33, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b.Data() + 15 + 16, expected, 6), 0);
  EXPECT_EQ(b.Word(15 + 16 + 6 + 16), 0U);
}

TEST(ModuleAnswer, RecordsThatRunPastTheBlockStopTheScanWithReply0) {
  struct Case {
    const char* name;
    size_t blockSize;
    std::function<void(BlockBuilder&)> build;
  };
  const Case cases[] = {
      {"data past the block", kBlockSize, [](BlockBuilder& b) { b.Read(0x1000, 0x8000); }},
      {"huge size", kBlockSize, [](BlockBuilder& b) { b.Read(0x1000, 0xFFFFFFF0); }},
      {"write past a small block", 64,
       [](BlockBuilder& b) { b.Read(0x1000, 4).Raw(2).Raw(0).Raw(40); }},
      {"header past a small block", 24, [](BlockBuilder& b) { b.Read(0x1000, 4).Raw(1); }},
      {"no terminator in a small block", 20, [](BlockBuilder& b) { b.Read(0x1000, 4); }},
      {"unknown id", kBlockSize, [](BlockBuilder& b) { b.Read(0x1000, 4).Raw(9); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Module module;
    module.Set<uint32_t>(0x1000, 0x01020304);
    BlockBuilder b;
    c.build(b);
    EXPECT_EQ(module.Answer(b.Data(), c.blockSize), 0U);
  }
}

TEST(ModuleAnswer, HandshakeOffsetsAndTheLibraryVersionWrite) {
  ModuleConfig config;
  config.moduleVersion = 0x40000000;
  config.simCode = 13;
  config.xplane = true;
  Module module(config);
  BlockBuilder b;
  b.Write(0x330A, {0xD2, 0x07}).Read(0x3304, 4).Read(0x3308, 4).Read(0x6F03, 8);
  EXPECT_EQ(module.Answer(b.Data(), kBlockSize), 1U);
  EXPECT_EQ(b.Word(14 + 16), 0x40000000U);
  EXPECT_EQ(b.Word(14 + 20 + 16), 0xFADE000DU);  // the write did not clobber the pattern
  EXPECT_EQ(b.Word(14 + 40 + 16), kXpuipcVersionWord);
  EXPECT_EQ(module.LibVersionWrites(), 1U);
  EXPECT_EQ(module.LastLibVersion(), 2002);
}

// The client over the in-process transport, with time counted, not slept.
class InProcessLinkTest : public ::testing::Test {
 protected:
  Module module;
  uint64_t virtualMs = 0;
  InProcessTransport transport{module, [this](uint32_t ms) { virtualMs += ms; }};
  simlink::FsuipcClient client{transport};
};

TEST_F(InProcessLinkTest, ExchangeOutcomesAndTheirCostInVirtualTime) {
  struct Case {
    const char* name;
    ModuleFaults faults;
    uint32_t expectedResult;
    uint64_t expectedMs;
    uint32_t expectedSends;
  };
  ModuleFaults silent;
  silent.stopAnswering = true;
  ModuleFaults dropped;
  dropped.dropConnection = true;
  ModuleFaults late;
  late.answerLateMs = 500;
  ModuleFaults tooLate;
  tooLate.answerLateMs = 2000;
  ModuleFaults badReply;
  badReply.replyValue = 3;
  const Case cases[] = {
      {"answered", {}, simlink::result::kOk, 0, 1},
      {"late but in time", late, simlink::result::kOk, 500, 1},
      {"silent module", silent, simlink::result::kTimedOut, 9 * 2100, 9},
      {"too late", tooLate, simlink::result::kTimedOut, 9 * 2100, 9},
      {"connection dropped", dropped, simlink::result::kSendFailed, 9 * 100, 9},
      {"reply not 1", badReply, simlink::result::kBadReply, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    module.SetFaults({});
    uint32_t result = 99;
    ASSERT_TRUE(client.FSUIPC_Open(0, &result)) << result;
    module.Set<uint32_t>(0x0574, 1234);
    module.SetFaults(c.faults);
    const uint64_t startMs = virtualMs;
    const uint32_t startSends = transport.Sends();
    int32_t altitude = 0;
    ASSERT_TRUE(client.FSUIPC_Read(0x0574, 4, &altitude, &result));
    EXPECT_EQ(client.FSUIPC_Process(&result), c.expectedResult == simlink::result::kOk);
    EXPECT_EQ(result, c.expectedResult);
    EXPECT_EQ(virtualMs - startMs, c.expectedMs);
    EXPECT_EQ(transport.Sends() - startSends, c.expectedSends);
    EXPECT_EQ(altitude, c.expectedResult == simlink::result::kOk ? 1234 : 0);
    client.FSUIPC_Close();
    EXPECT_EQ(transport.OpenWindows(), 0U);
    EXPECT_EQ(transport.OpenMappings(), 0U);
    EXPECT_EQ(transport.Atoms(), 0U);
  }
}

TEST_F(InProcessLinkTest, OpenCostsOneExchangeAndOnePause) {
  uint32_t result = 99;
  ASSERT_TRUE(client.FSUIPC_Open(0, &result));
  EXPECT_EQ(virtualMs, 100U);
  EXPECT_EQ(transport.Sends(), 1U);
  EXPECT_EQ(client.FS_Version(), 8U);
}

TEST_F(InProcessLinkTest, TakenNameYields5AndReleasesEverything) {
  transport.TakeName("FsasmLib:IPC:1A2C:1");
  uint32_t result = 99;
  EXPECT_FALSE(client.FSUIPC_Open(0, &result));
  EXPECT_EQ(result, simlink::result::kCreateMappingFailed);
  EXPECT_EQ(transport.Atoms(), 0U);
  EXPECT_EQ(transport.OpenWindows(), 0U);
  EXPECT_TRUE(client.FSUIPC_Open(0, &result));
}

// A transport that answers through the module, then mangles the reply.
class ManglingTransport final : public simlink::Transport {
 public:
  ManglingTransport(Module& module, std::mt19937& random)
      : m_inner(module, [](uint32_t) {}), m_random(random) {}
  bool mangle = false;

  simlink::Handle FindModuleWindow(const char* c) override { return m_inner.FindModuleWindow(c); }
  void ReleaseModuleWindow(simlink::Handle w) override { m_inner.ReleaseModuleWindow(w); }
  uint32_t RegisterMessage(const char* n) override { return m_inner.RegisterMessage(n); }
  uint32_t ProcessId() override { return m_inner.ProcessId(); }
  uint16_t AddAtom(const char* n) override { return m_inner.AddAtom(n); }
  void DeleteAtom(uint16_t a) override { m_inner.DeleteAtom(a); }
  simlink::Handle CreateMapping(const char* n, uint32_t s, bool* e) override {
    return m_inner.CreateMapping(n, s, e);
  }
  void* MapView(simlink::Handle m, uint32_t s) override {
    m_block = static_cast<uint8_t*>(m_inner.MapView(m, s));
    return m_block;
  }
  void UnmapView(void* v) override { m_inner.UnmapView(v); }
  void CloseMapping(simlink::Handle m) override { m_inner.CloseMapping(m); }
  bool SendTimeout(simlink::Handle w, uint32_t msg, uintptr_t wp, intptr_t lp, uint32_t t,
                   uintptr_t* reply) override {
    const bool ok = m_inner.SendTimeout(w, msg, wp, lp, t, reply);
    if (ok && mangle) Mangle();
    return ok;
  }
  uint32_t LastError() override { return m_inner.LastError(); }
  void Pause(uint32_t ms) override { m_inner.Pause(ms); }

 private:
  void Mangle() {
    std::uniform_int_distribution<int> count(1, 8);
    std::uniform_int_distribution<int> where(0, 200);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int n = count(m_random); n > 0; --n) {
      m_block[where(m_random)] = static_cast<uint8_t>(byte(m_random));
    }
    if (byte(m_random) < 16) {
      // Now and then the whole block is noise.
      for (size_t i = 0; i < kBlockSize; ++i) m_block[i] = static_cast<uint8_t>(byte(m_random));
    }
  }

  InProcessTransport m_inner;
  std::mt19937& m_random;
  uint8_t* m_block = nullptr;
};

TEST(ReplyScan, ArbitraryReplyBytesNeverReachOutsideTheDestinations) {
  std::mt19937 random(20240601);
  Module module;
  for (uint32_t i = 0; i < 0x100; ++i) module.Set<uint8_t>(0x2000 + i, static_cast<uint8_t>(i));
  ManglingTransport transport(module, random);
  simlink::FsuipcClient client(transport);
  uint32_t result = 99;
  ASSERT_TRUE(client.FSUIPC_Open(0, &result));
  transport.mangle = true;
  const uint32_t sizes[] = {1, 2, 4, 8, 3, 16};
  constexpr size_t kSlot = 64;  // each destination sits in the middle of its slot
  constexpr size_t kGuard = 24;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> memory(6 * kSlot, 0xCD);
    for (uint32_t i = 0; i < 6; ++i) {
      ASSERT_TRUE(
          client.FSUIPC_Read(0x2000 + 16 * i, sizes[i], &memory[i * kSlot + kGuard], &result));
      if (i == 2) {
        const uint8_t data[3] = {1, 2, 3};
        ASSERT_TRUE(client.FSUIPC_Write(0x3000, 3, data, &result));
      }
    }
    EXPECT_TRUE(client.FSUIPC_Process(&result));
    for (uint32_t i = 0; i < 6; ++i) {
      for (size_t at = 0; at < kSlot; ++at) {
        const bool inside = at >= kGuard && at < kGuard + sizes[i];
        if (!inside) {
          ASSERT_EQ(memory[i * kSlot + at], 0xCD) << "round " << round << " slot " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace fr::simemu
