// The client over the real POSIX transport against a hostile or broken
// machine: a full /dev/shm, a module that cuts the shared block, one that
// floods late replies, one that never accepts the connection. Each case runs
// in a child process, so that a fault that kills the process or a call that
// never returns fails the case instead of the suite.
#include "hostile_module.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "child.h"
#include "support.h"

namespace fr::simlink::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Result(uint32_t result) {
  return "result " + std::to_string(result);
}

// Opens, reads 0x1000 in one exchange and checks the value.
std::string OpenAndRead(FsuipcClient& client, uint32_t expected) {
  uint32_t result = 99;
  if (!client.FSUIPC_Open(0, &result)) return "open failed: " + Result(result);
  uint32_t value = 0;
  if (!client.FSUIPC_Read(0x1000, 4, &value, &result)) return "read failed: " + Result(result);
  if (!client.FSUIPC_Process(&result)) return "exchange failed: " + Result(result);
  if (value != expected) return "read " + std::to_string(value);
  return "";
}

// /dev/shm filled to the last page, in a mount namespace of the child's own
// (a 64 KiB tmpfs over /dev/shm), so that nothing outside the test sees it.
// The block's pages are reserved when it is created: the open fails with 5
// and leaves nothing behind, instead of the first write into the block
// faulting (SIGBUS). Once there is room again the next open works.
TEST(FullSharedMemory, OpenFailsWith5AndTheNextOneWorksOnceThereIsRoom) {
  TempRuntimeDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const ChildOutcome outcome = RunInChild(
      [&](int note) -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=64k") != 0) {
          ::_exit(kChildSkipped);
        }
        const int filler = ::open("/dev/shm/filler", O_WRONLY | O_CREAT, 0600);
        if (filler < 0) return "cannot create the filler";
        const std::vector<char> page(4096, 'x');
        while (::write(filler, page.data(), page.size()) > 0) {
        }
        ::close(filler);

        modserver::Module module;
        module.Set<uint32_t>(0x1000, 0xC0FFEE);
        modserver::PosixServer server(module, dir.Path());
        std::string error;
        if (!server.Start(&error)) return error;
        PosixTransport transport(dir.Path());
        FsuipcClient client(transport);
        Note(note, "opening with /dev/shm full");
        uint32_t result = 99;
        if (client.FSUIPC_Open(0, &result)) return "the open succeeded on a full /dev/shm";
        if (result != result::kCreateMappingFailed) return Result(result) + ", expected 5";
        std::printf("open on a full /dev/shm: result %u\n", result);
        if (module.Exchanges() != 0) return "the module was reached";
        if (!OwnBlocks().empty()) return "a block was left behind";

        ::unlink("/dev/shm/filler");
        Note(note, "opening with room again");
        return OpenAndRead(client, 0xC0FFEE);
      },
      10s);
  if (outcome.exitCode == kChildSkipped) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(outcome.Failure(), "");
}

// The module cuts the block to 0 bytes: after answering an exchange, or
// between two (a module opening it with O_TRUNC). Nothing past the object's
// end is touched: the exchange fails (12) at once on every attempt, and the
// link opened again with a fresh block works.
TEST(ShrunkBlock, FailsTheExchangeAndTheReopenedLinkWorks) {
  struct Case {
    const char* name;
    bool cutByTheAnswer;  // otherwise cut between two exchanges
  };
  for (const Case& c : {Case{"cut after answering", true}, Case{"cut between exchanges", false}}) {
    SCOPED_TRACE(c.name);
    TempRuntimeDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const ChildOutcome outcome = RunInChild(
        [&](int note) -> std::string {
          modserver::Module module;
          module.Set<uint32_t>(0x1000, 0xC0FFEE);
          HostileModule hostile(module, dir.Path());
          if (!hostile.Start()) return "cannot serve";
          PosixTransport transport(dir.Path());
          FsuipcClient client(transport);
          uint32_t result = 99;
          if (!client.FSUIPC_Open(0, &result)) return "open failed: " + Result(result);
          const std::string first = BlockName(static_cast<uint32_t>(::getpid()), 1);
          if (c.cutByTheAnswer) {
            hostile.SetMode(HostileModule::Mode::kShrinkBlock);
          } else {
            const int fd = ::shm_open(("/" + first).c_str(), O_RDWR | O_TRUNC, 0);
            if (fd < 0) return "cannot cut the block";
            ::close(fd);
          }
          Note(note, "exchange on a cut block");
          uint32_t value = 0;
          if (!client.FSUIPC_Read(0x1000, 4, &value, &result)) return "read: " + Result(result);
          const auto start = Clock::now();
          if (client.FSUIPC_Process(&result)) return "the exchange succeeded";
          const double seconds = SecondsSince(start);
          if (result != result::kSendFailed) return Result(result) + ", expected 12";
          // Nine attempts failing at once, nine pauses of 100 ms.
          std::printf("%s: exchange failed (12) after %.2f s\n", c.name, seconds);
          if (seconds > 2.5) return "the exchange took " + std::to_string(seconds) + " s";
          if (value != 0) return "a value was copied from the cut block";

          hostile.SetMode(HostileModule::Mode::kAnswer);
          client.FSUIPC_Close();
          if (SharedObjectExists(first)) return "the cut block was not unlinked";
          Note(note, "reopening");
          return OpenAndRead(client, 0xC0FFEE);
        },
        10s);
    EXPECT_EQ(outcome.Failure(), "");
  }
}

// After one good exchange the module answers every request with an endless
// stream of replies to the request before. The wait for the answer still
// ends 2000 ms after the request: the connection is closed then (the module
// sees it closed), the remaining attempts fail at once, and the exchange
// fails with 12 after 2000 ms + 9 x 100 ms. The bounds are wide because a
// loaded machine under ThreadSanitizer once stretched the 2.9 s to 6.9 s;
// they still catch a client that keeps reading, since the flood itself goes
// on for 60 s and the child is stopped after 30 s.
TEST(StaleReplyFlood, EndsTheWaitAtItsDeadlineAndClosesTheConnection) {
  TempRuntimeDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const ChildOutcome outcome = RunInChild(
      [&](int note) -> std::string {
        modserver::Module module;
        module.Set<uint32_t>(0x1000, 0xC0FFEE);
        HostileModule hostile(module, dir.Path());
        if (!hostile.Start()) return "cannot serve";
        PosixTransport transport(dir.Path());
        FsuipcClient client(transport);
        uint32_t result = 99;
        if (!client.FSUIPC_Open(0, &result)) return "open failed: " + Result(result);
        hostile.SetMode(HostileModule::Mode::kFloodStale);
        Note(note, "exchange under a flood of late replies");
        uint32_t value = 0;
        if (!client.FSUIPC_Read(0x1000, 4, &value, &result)) return "read: " + Result(result);
        const auto start = Clock::now();
        if (client.FSUIPC_Process(&result)) return "the exchange succeeded";
        const double seconds = SecondsSince(start);
        if (result != result::kSendFailed) return Result(result) + ", expected 12";
        if (seconds < 2.0 || seconds > 15.0) {
          return "the exchange took " + std::to_string(seconds) + " s";
        }
        // The module sees the closed connection at its next poll (20 ms).
        int64_t floodMs = hostile.FloodMs();
        for (int i = 0; i < 250 && floodMs < 0; ++i) {
          std::this_thread::sleep_for(20ms);
          floodMs = hostile.FloodMs();
        }
        std::printf("exchange failed (12) after %.2f s, connection closed %lld ms into the flood\n",
                    seconds, static_cast<long long>(floodMs));
        if (floodMs < 1900 || floodMs > 15000) {
          return "the connection was closed " + std::to_string(floodMs) + " ms into the flood";
        }
        hostile.SetMode(HostileModule::Mode::kAnswer);
        client.FSUIPC_Close();
        Note(note, "reopening");
        return OpenAndRead(client, 0xC0FFEE);
      },
      30s);
  EXPECT_EQ(outcome.Failure(), "");
}

// A Unix socket that listens with a queue of one and never accepts: once
// the queue is full a blocking connect would wait for good. Looking for
// the window gives up after the exchange time-out (result 2); a module that
// accepts late within it is found.
TEST(NeverAcceptingModule, OpenGivesUpAfterTheExchangeTimeOut) {
  TempRuntimeDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const ChildOutcome outcome = RunInChild(
      [&](int note) -> std::string {
        const std::string path = dir.Path() + "/UIPCMAIN";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const auto* target = reinterpret_cast<const sockaddr*>(&address);
        UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
        if (::bind(listener.Get(), target, sizeof address) != 0 || ::listen(listener.Get(), 0)) {
          return "cannot listen";
        }
        // Fill the queue of pending connections.
        std::vector<UniqueFd> queued;
        for (int i = 0; i < 64; ++i) {
          UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
          if (::connect(fd.Get(), target, sizeof address) != 0) break;
          queued.push_back(std::move(fd));
        }
        if (queued.empty() || queued.size() == 64) return "the queue did not fill";

        PosixTransport transport(dir.Path());
        FsuipcClient client(transport);
        Note(note, "opening against a full queue");
        uint32_t result = 99;
        auto start = Clock::now();
        if (client.FSUIPC_Open(0, &result)) return "the open succeeded";
        double seconds = SecondsSince(start);
        if (result != result::kNoModule) return Result(result) + ", expected 2";
        std::printf("open against a full queue: result 2 after %.2f s\n", seconds);
        if (seconds < 1.9 || seconds > 3.5) return "the open took " + std::to_string(seconds);

        // The module accepts what is queued 300 ms from now, then the
        // client's connection.
        const size_t toAccept = queued.size() + 1;
        std::thread late([&] {
          std::this_thread::sleep_for(300ms);
          for (size_t i = 0; i < toAccept; ++i) {
            UniqueFd accepted(::accept(listener.Get(), nullptr, nullptr));
          }
        });
        Note(note, "looking for a window that accepts late");
        start = Clock::now();
        const Handle window = transport.FindModuleWindow("UIPCMAIN");
        seconds = SecondsSince(start);
        late.join();
        if (window == 0) return "the late module was not found";
        std::printf("module accepting after 300 ms found after %.2f s\n", seconds);
        if (seconds < 0.25 || seconds > 1.5) {
          return "found after " + std::to_string(seconds) + " s";
        }
        transport.ReleaseModuleWindow(window);
        return "";
      },
      8s);
  EXPECT_EQ(outcome.Failure(), "");
}

}  // namespace
}  // namespace fr::simlink::test
