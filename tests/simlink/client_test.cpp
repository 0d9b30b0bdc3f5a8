// The IPC client against the emulated module over the real POSIX transport.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

#include "support.h"

namespace fr::simlink::test {
namespace {

struct OpenCase {
  const char* name;
  modserver::ModuleConfig config;
  modserver::ModuleFaults faults;
  uint32_t requestedSim;
  uint32_t expectedResult;
  int expectedExchanges;  // handshake exchanges (= pauses)
  std::vector<std::string> expectedClasses;
};

modserver::ModuleConfig Config(uint32_t version, uint16_t simCode, bool uipc = true) {
  modserver::ModuleConfig c;
  c.moduleVersion = version;
  c.simCode = simCode;
  c.serveUipcMain = uipc;
  return c;
}

modserver::ModuleFaults TooOld(bool fs98Only) {
  modserver::ModuleFaults f;
  f.versionTooOld = true;
  f.fs98MainOnly = fs98Only;
  return f;
}

TEST_F(PosixLinkTest, OpenHandshakeOutcomes) {
  const OpenCase cases[] = {
      {"both windows, both versions at once",
       Config(0x19980005, 8),
       {},
       0,
       result::kOk,
       1,
       {"UIPCMAIN"}},
      {"only FS98MAIN",
       Config(0x19980005, 12, false),
       {},
       0,
       result::kOk,
       1,
       {"UIPCMAIN", "FS98MAIN"}},
      {"requested simulator matches", Config(0x19980005, 8), {}, 8, result::kOk, 1, {"UIPCMAIN"}},
      {"requested simulator differs",
       Config(0x19980005, 8),
       {},
       9,
       result::kWrongSimulator,
       1,
       {"UIPCMAIN"}},
      {"too old through UIPCMAIN",
       Config(0x19980005, 8),
       TooOld(false),
       0,
       result::kVersionFailedUipcMain,
       1,
       {"UIPCMAIN"}},
      {"too old through FS98MAIN",
       Config(0x19980005, 8),
       TooOld(true),
       0,
       result::kVersionFailedFs98Main,
       1,
       {"UIPCMAIN", "FS98MAIN"}},
      // A zero version never completes the handshake: five attempts.
      {"version never arrives",
       Config(0, 8),
       {},
       0,
       result::kVersionFailedUipcMain,
       5,
       {"UIPCMAIN"}},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    modserver::Module caseModule(c.config);
    caseModule.SetFaults(c.faults);
    modserver::PosixServer caseServer(caseModule, dir.Path());
    server.Stop();
    std::string error;
    ASSERT_TRUE(caseServer.Start(&error)) << error;
    PosixTransport caseTransport(dir.Path());
    RecordingTransport recorder(caseTransport);
    FsuipcClient caseClient(recorder);

    uint32_t result = 99;
    const bool ok = caseClient.FSUIPC_Open(c.requestedSim, &result);
    EXPECT_EQ(ok, c.expectedResult == result::kOk);
    EXPECT_EQ(result, c.expectedResult);
    EXPECT_EQ(recorder.classes, c.expectedClasses);
    EXPECT_EQ(caseModule.Exchanges(), static_cast<uint32_t>(c.expectedExchanges));
    EXPECT_EQ(recorder.sends, c.expectedExchanges);
    EXPECT_EQ(recorder.pauses, c.expectedExchanges);
    // The library version goes out once, in the first attempt only.
    EXPECT_EQ(caseModule.LibVersionWrites(), 1U);
    EXPECT_EQ(caseModule.LastLibVersion(), 2002);
    EXPECT_EQ(caseClient.IsOpen(), ok);
    if (ok) {
      EXPECT_EQ(caseClient.FS_Version(), c.config.simCode);
    } else {
      EXPECT_EQ(recorder.liveAtoms, 0);
      EXPECT_TRUE(OwnBlocks().empty());
    }
    caseClient.FSUIPC_Close();
    caseServer.Stop();
  }
}

TEST_F(PosixLinkTest, XPlaneModuleVersionWordIsKept) {
  modserver::ModuleConfig config;
  config.xplane = true;
  module.Configure(config);
  Open();
  EXPECT_EQ(client.XPUIPC_Version(), modserver::kXpuipcVersionWord);
  EXPECT_EQ(client.XPUIPC_Version() >> 28, 2U);
}

TEST_F(PosixLinkTest, OpenOnOpenLinkYields1AndKeepsTheLink) {
  Open();
  uint32_t result = 99;
  EXPECT_FALSE(client.FSUIPC_Open(0, &result));
  EXPECT_EQ(result, result::kAlreadyOpen);
  EXPECT_EQ(transport.atomNames.size(), 1U);

  module.Set<uint32_t>(0x1000, 0xCAFEF00D);
  uint32_t value = 0;
  ASSERT_TRUE(client.FSUIPC_Read(0x1000, 4, &value, &result));
  ASSERT_TRUE(client.FSUIPC_Process(&result));
  EXPECT_EQ(value, 0xCAFEF00DU);
}

TEST_F(PosixLinkTest, NoModuleYields2AndAcquiresNothing) {
  struct Case {
    const char* name;
    bool refuse;  // the module refuses connections; otherwise it is gone
  };
  for (const Case& c : {Case{"connections refused", true}, Case{"no module", false}}) {
    SCOPED_TRACE(c.name);
    modserver::ModuleFaults faults;
    faults.refuseConnections = c.refuse;
    module.SetFaults(faults);
    if (c.refuse) {
      // The server notices the switch within a few milliseconds.
      ::usleep(100 * 1000);
    } else {
      server.Stop();
    }
    uint32_t result = 99;
    EXPECT_FALSE(client.FSUIPC_Open(0, &result));
    EXPECT_EQ(result, result::kNoModule);
    EXPECT_TRUE(transport.atomNames.empty());
    EXPECT_EQ(transport.mappingsCreated, 0);
    EXPECT_EQ(client.OpenAttempts(), 0);
    EXPECT_TRUE(OwnBlocks().empty());
  }
}

TEST_F(PosixLinkTest, TakenNameYields5ReleasesTheAtomAndTheNextOpenMovesOn) {
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  const std::string taken = BlockName(pid, 1);
  const int fd = ::shm_open(("/" + taken).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);

  uint32_t result = 99;
  EXPECT_FALSE(client.FSUIPC_Open(0, &result));
  EXPECT_EQ(result, result::kCreateMappingFailed);
  EXPECT_EQ(transport.liveAtoms, 0);
  EXPECT_FALSE(client.IsOpen());
  // Someone else's object is left alone.
  EXPECT_TRUE(SharedObjectExists(taken));

  EXPECT_TRUE(client.FSUIPC_Open(0, &result));
  EXPECT_EQ(result, result::kOk);
  ASSERT_EQ(transport.atomNames.size(), 2U);
  EXPECT_EQ(transport.atomNames[1], BlockName(pid, 2));
  EXPECT_TRUE(SharedObjectExists(BlockName(pid, 2)));
  ::shm_unlink(("/" + taken).c_str());
}

TEST_F(PosixLinkTest, AttemptNumbersRunUpInUpperCaseHex) {
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  for (uint32_t attempt = 1; attempt <= 11; ++attempt) {
    Open();
    client.FSUIPC_Close();
    EXPECT_FALSE(SharedObjectExists(BlockName(pid, attempt)));
  }
  ASSERT_EQ(transport.atomNames.size(), 11U);
  for (size_t i = 0; i < transport.atomNames.size(); ++i) {
    EXPECT_EQ(transport.atomNames[i], BlockName(pid, static_cast<uint32_t>(i + 1)));
  }
  EXPECT_EQ(transport.atomNames[9].substr(transport.atomNames[9].size() - 2), ":A");
  EXPECT_EQ(transport.atomNames[10].substr(transport.atomNames[10].size() - 2), ":B");
  const std::string numbers = transport.atomNames[10].substr(13);  // after "FsasmLib:IPC:"
  for (char ch : numbers) EXPECT_FALSE(ch >= 'a' && ch <= 'z') << numbers;
}

TEST_F(PosixLinkTest, WritesAndReadsTravelInOneExchangeInQueueOrder) {
  Open();
  const uint32_t before = module.Exchanges();
  const uint16_t written = 0xBEEF;
  uint16_t readBack = 0;
  uint8_t byte = 0;
  module.Set<uint8_t>(0x0264, 0x5A);
  uint32_t result = 99;
  ASSERT_TRUE(client.FSUIPC_Write(0x2000, 2, &written, &result));
  ASSERT_TRUE(client.FSUIPC_Read(0x2000, 2, &readBack, &result));
  ASSERT_TRUE(client.FSUIPC_Read(0x0264, 1, &byte, &result));
  ASSERT_TRUE(client.FSUIPC_Process(&result));
  EXPECT_EQ(result, result::kOk);
  EXPECT_EQ(module.Exchanges(), before + 1);
  EXPECT_EQ(module.Get<uint16_t>(0x2000), 0xBEEF);
  EXPECT_EQ(readBack, 0xBEEF);
  EXPECT_EQ(byte, 0x5A);
}

TEST_F(PosixLinkTest, ZeroByteReadQueuesABareHeaderAndCopiesNothing) {
  Open();
  module.Set<uint32_t>(0x1000, 0x12345678);
  uint32_t untouched = 0xA5A5A5A5;
  uint32_t value = 0;
  uint32_t result = 99;
  ASSERT_TRUE(client.FSUIPC_Read(0x1000, 0, &untouched, &result));
  ASSERT_TRUE(client.FSUIPC_Read(0x1000, 4, &value, &result));
  ASSERT_TRUE(client.FSUIPC_Process(&result));
  EXPECT_EQ(untouched, 0xA5A5A5A5U);
  EXPECT_EQ(value, 0x12345678U);
}

TEST_F(PosixLinkTest, SizeLimitsOfTheRequestBuffer) {
  struct Case {
    bool write;
    uint32_t size;
    bool fits;
  };
  const Case cases[] = {
      {false, 32492, true},       {false, 32493, false},
      {true, 32496, true},        {true, 32497, false},
      {false, 0xFFFFFFFF, false}, {true, 0xFFFFFFFF, false},  // no wrap-around in the check
  };
  Open();
  std::vector<uint8_t> pattern(kSharedMemorySize);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.write ? "write " : "read ") << c.size);
    std::vector<uint8_t> buffer(c.fits ? c.size : 1);
    uint32_t result = 99;
    bool queued = false;
    if (c.write) {
      std::copy_n(pattern.begin(), buffer.size(), buffer.begin());
      queued = client.FSUIPC_Write(0x4000, c.size, c.fits ? buffer.data() : nullptr, &result);
    } else {
      module.Poke(0x4000, pattern.data(), 32492);
      queued = client.FSUIPC_Read(0x4000, c.size, buffer.data(), &result);
    }
    EXPECT_EQ(queued, c.fits);
    EXPECT_EQ(result, c.fits ? result::kOk : result::kTooBig);
    EXPECT_EQ(client.FSUIPC_Process(&result), c.fits);
    EXPECT_EQ(result, c.fits ? result::kOk : result::kNothingQueued);
    if (!c.fits) continue;
    std::vector<uint8_t> area(c.size);
    module.Peek(0x4000, area.data(), c.size);
    EXPECT_TRUE(std::equal(area.begin(), area.end(), pattern.begin()));
    EXPECT_EQ(buffer, area);
  }
}

TEST_F(PosixLinkTest, ProcessWithNothingQueuedYields10AndSendsNothing) {
  Open();
  const int sends = transport.sends;
  const uint32_t exchanges = module.Exchanges();
  uint32_t result = 99;
  EXPECT_FALSE(client.FSUIPC_Process(&result));
  EXPECT_EQ(result, result::kNothingQueued);
  EXPECT_EQ(transport.sends, sends);
  EXPECT_EQ(module.Exchanges(), exchanges);
}

TEST_F(PosixLinkTest, BadReplyValueYields13AndEmptiesTheQueue) {
  Open();
  modserver::ModuleFaults faults;
  faults.replyValue = 0;
  module.SetFaults(faults);
  uint32_t value = 0;
  uint32_t result = 99;
  ASSERT_TRUE(client.FSUIPC_Read(0x3304, 4, &value, &result));
  EXPECT_FALSE(client.FSUIPC_Process(&result));
  EXPECT_EQ(result, result::kBadReply);
  EXPECT_EQ(value, 0U);
  EXPECT_FALSE(client.FSUIPC_Process(&result));
  EXPECT_EQ(result, result::kNothingQueued);
  // The link stays open and works once the module behaves.
  module.SetFaults({});
  ASSERT_TRUE(client.FSUIPC_Read(0x3304, 4, &value, &result));
  EXPECT_TRUE(client.FSUIPC_Process(&result));
  EXPECT_EQ(value, 0x19980005U);
}

TEST_F(PosixLinkTest, CloseTwiceIsHarmlessAndClosedLinkRefusesWork) {
  Open();
  const std::string name = transport.atomNames.back();
  client.FSUIPC_Close();
  client.FSUIPC_Close();
  EXPECT_FALSE(SharedObjectExists(name));
  EXPECT_EQ(transport.liveAtoms, 0);
  uint32_t value = 0;
  uint32_t result = 99;
  EXPECT_FALSE(client.FSUIPC_Read(0x3304, 4, &value, &result));
  EXPECT_EQ(result, result::kNotOpen);
  EXPECT_FALSE(client.FSUIPC_Write(0x3304, 4, &value, &result));
  EXPECT_EQ(result, result::kNotOpen);
  EXPECT_FALSE(client.FSUIPC_Process(&result));
  EXPECT_EQ(result, result::kNotOpen);
  Open();  // and it opens again
}

TEST_F(PosixLinkTest, OverlappingDestinationsTakeTheLaterRecord) {
  struct Case {
    const char* name;
    bool wideFirst;
    std::array<uint8_t, 4> expected;
  };
  const Case cases[] = {
      {"wide read first", true, {0x11, 0x11, 0x22, 0x22}},
      {"narrow read first", false, {0x11, 0x11, 0x11, 0x11}},
  };
  Open();
  module.Set<uint32_t>(0x2000, 0x11111111);
  module.Set<uint16_t>(0x2004, 0x2222);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<uint8_t, 4> buffer{};
    uint32_t result = 99;
    if (c.wideFirst) {
      ASSERT_TRUE(client.FSUIPC_Read(0x2000, 4, buffer.data(), &result));
      ASSERT_TRUE(client.FSUIPC_Read(0x2004, 2, buffer.data() + 2, &result));
    } else {
      ASSERT_TRUE(client.FSUIPC_Read(0x2004, 2, buffer.data() + 2, &result));
      ASSERT_TRUE(client.FSUIPC_Read(0x2000, 4, buffer.data(), &result));
    }
    ASSERT_TRUE(client.FSUIPC_Process(&result));
    EXPECT_EQ(buffer, c.expected);
  }
}

// Destinations with guard bytes on both sides.
struct Guarded {
  uint32_t before = 0xDEADBEEF;
  uint32_t value = 0xA5A5A5A5;
  uint32_t after = 0xDEADBEEF;
};

TEST_F(PosixLinkTest, BadRecordIdInTheReplyEndsTheScanQuietly) {
  Open();
  module.Set<uint32_t>(0x2000, 1);
  module.Set<uint32_t>(0x2004, 2);
  module.Set<uint32_t>(0x2008, 3);
  modserver::ModuleFaults faults;
  faults.corruptIdOfRecord = 1;
  module.SetFaults(faults);
  Guarded d[3];
  uint32_t result = 99;
  for (uint32_t i = 0; i < 3; ++i)
    ASSERT_TRUE(client.FSUIPC_Read(0x2000 + 4 * i, 4, &d[i].value, &result));
  EXPECT_TRUE(client.FSUIPC_Process(&result));
  EXPECT_EQ(result, result::kOk);
  EXPECT_EQ(d[0].value, 1U);
  EXPECT_EQ(d[1].value, 0xA5A5A5A5U);
  EXPECT_EQ(d[2].value, 0xA5A5A5A5U);
}

TEST_F(PosixLinkTest, CorruptedSizesInTheReplyNeverWriteOutsideDestinations) {
  const uint32_t sizes[] = {0xFFFFFFFF, 0x80000000, 0x8000, 0x7FF0, 5, 3, 0};
  Open();
  module.Set<uint32_t>(0x2000, 1);
  module.Set<uint32_t>(0x2004, 2);
  module.Set<uint32_t>(0x2008, 3);
  for (uint32_t size : sizes) {
    SCOPED_TRACE(testing::Message() << "size field " << size);
    modserver::ModuleFaults faults;
    faults.corruptSizeOfRecord = 1;
    faults.corruptSize = size;
    module.SetFaults(faults);
    Guarded d[3];
    uint32_t result = 99;
    for (uint32_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(client.FSUIPC_Read(0x2000 + 4 * i, 4, &d[i].value, &result));
    }
    EXPECT_TRUE(client.FSUIPC_Process(&result));
    EXPECT_EQ(d[0].value, 1U);
    for (const Guarded& g : d) {
      EXPECT_EQ(g.before, 0xDEADBEEFU);
      EXPECT_EQ(g.after, 0xDEADBEEFU);
    }
    // The scan stops at the record that no longer matches what was queued.
    EXPECT_EQ(d[1].value, 0xA5A5A5A5U);
    EXPECT_EQ(d[2].value, 0xA5A5A5A5U);
  }
}

}  // namespace
}  // namespace fr::simlink::test
