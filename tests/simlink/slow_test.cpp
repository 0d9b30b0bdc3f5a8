// The slow outcomes of an exchange over the real POSIX transport: a silent
// module costs 9 x (2000 + 100) ms, late replies are told apart by their
// sequence numbers, a dead module fails at once on every attempt.
#include <chrono>
#include <thread>

#include "support.h"

namespace fr::simlink::test {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST_F(PosixLinkTest, SilentModuleYields11WithinNineAttemptsAndEmptiesTheQueue) {
  Open();
  modserver::ModuleFaults faults;
  faults.stopAnswering = true;
  module.SetFaults(faults);
  uint32_t value = 0;
  uint32_t result = 99;
  ASSERT_TRUE(client.FSUIPC_Read(0x3304, 4, &value, &result));
  const int sends = transport.sends;
  const auto start = Clock::now();
  EXPECT_FALSE(client.FSUIPC_Process(&result));
  const double seconds = SecondsSince(start);
  EXPECT_EQ(result, result::kTimedOut);
  EXPECT_EQ(transport.sends - sends, 9);
  EXPECT_GE(seconds, 9 * 2.0);
  EXPECT_LE(seconds, 9 * 2.1 + 1.0);
  EXPECT_FALSE(client.FSUIPC_Process(&result));
  EXPECT_EQ(result, result::kNothingQueued);
  EXPECT_TRUE(client.IsOpen());
}

TEST_F(PosixLinkTest, DeadModuleYields12AndEmptiesTheQueue) {
  struct Case {
    const char* name;
    bool stopServer;  // otherwise the module drops the connection
  };
  for (const Case& c : {Case{"connection dropped", false}, Case{"module gone", true}}) {
    SCOPED_TRACE(c.name);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    module.SetFaults({});
    Open();
    if (c.stopServer) {
      server.Stop();
    } else {
      modserver::ModuleFaults faults;
      faults.dropConnection = true;
      module.SetFaults(faults);
    }
    uint32_t value = 0;
    uint32_t result = 99;
    ASSERT_TRUE(client.FSUIPC_Read(0x3304, 4, &value, &result));
    const int sends = transport.sends;
    const auto start = Clock::now();
    EXPECT_FALSE(client.FSUIPC_Process(&result));
    EXPECT_EQ(result, result::kSendFailed);
    EXPECT_EQ(transport.sends - sends, 9);
    EXPECT_LE(SecondsSince(start), 9 * 2.1);
    EXPECT_FALSE(client.FSUIPC_Process(&result));
    EXPECT_EQ(result, result::kNothingQueued);
    client.FSUIPC_Close();
  }
}

TEST_F(PosixLinkTest, LateReplyToAnEarlierAttemptIsDiscarded) {
  Open();
  // The first request is answered after 2.5 s with reply value 7; by then the
  // client has timed out and sent the second request, which the module
  // answers at once with 1. Taking the stale reply would give result 13.
  modserver::ModuleFaults faults;
  faults.answerLateMs = 2500;
  faults.replyValue = 7;
  module.SetFaults(faults);
  std::thread healer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    module.SetFaults({});
  });
  module.Set<uint32_t>(0x1000, 42);
  uint32_t value = 0;
  uint32_t result = 99;
  ASSERT_TRUE(client.FSUIPC_Read(0x1000, 4, &value, &result));
  const auto start = Clock::now();
  const bool ok = client.FSUIPC_Process(&result);
  const double seconds = SecondsSince(start);
  healer.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(result, result::kOk);
  EXPECT_EQ(value, 42U);
  EXPECT_GE(seconds, 2.4);
  EXPECT_LE(seconds, 4.1);
  // Nothing stale is left on the connection for the next exchange.
  module.SetFaults({});
  module.Set<uint32_t>(0x1000, 43);
  ASSERT_TRUE(client.FSUIPC_Read(0x1000, 4, &value, &result));
  EXPECT_TRUE(client.FSUIPC_Process(&result));
  EXPECT_EQ(value, 43U);
}

}  // namespace
}  // namespace fr::simlink::test
