// The window program, duzorav, as a real process on Qt's offscreen platform,
// connected to the emulated module served by this test: the shared block it
// holds must not outlive it. Closed while its loop is blocked in an exchange,
// the program ends through _Exit without destructors; killed outright, it
// can do nothing, and the next start removes what it left.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

extern char** environ;

namespace fr::simlink::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class AppExitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program started from here shares it.
    if (!IsolateSharedMemory()) std::printf("no private /dev/shm: running on the shared one\n");
    ASSERT_FALSE(root.Path().empty());
    ASSERT_EQ(::mkdir(Runtime().c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(Work().c_str(), 0700), 0);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
  }
  void TearDown() override {
    for (const pid_t pid : programs) {
      if (::kill(pid, 0) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
    server.Stop();
  }

  std::string Runtime() const { return root.Path() + "/runtime"; }
  std::string Work() const { return root.Path() + "/work"; }

  // Starts the program; the module's folder is the one it finds from
  // XDG_RUNTIME_DIR. Its METAR requests would go to a closed loopback port.
  pid_t StartProgram() {
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + Runtime(),
                                    "https_proxy=http://127.0.0.1:9", "no_proxy="};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      bool replaced = false;
      for (const std::string& o : env) replaced = replaced || o.rfind(name, 0) == 0;
      if (!replaced) env.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = FR_DUZORAV;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, Work().c_str());
    const std::string log = root.Path() + "/duzorav.err";
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0) programs.push_back(pid);
    return pid;
  }

  // Waits until the module has answered `more` further exchanges.
  bool WaitForExchanges(uint32_t more, std::chrono::seconds limit) {
    const uint32_t target = module.Exchanges() + more;
    const auto deadline = Clock::now() + limit;
    while (module.Exchanges() < target) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // The exit status, or -1 when the program is still running at the limit.
  static int WaitForExit(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  TempRuntimeDir root;
  modserver::Module module;
  modserver::PosixServer server{module, root.Path() + "/runtime/fsuipc"};
  std::vector<pid_t> programs;
};

TEST_F(AppExitTest, ClosedWhileTheLoopIsBlockedLeavesNoSharedBlock) {
  const pid_t pid = StartProgram();
  ASSERT_GT(pid, 0);
  // Connected, and ticking.
  ASSERT_TRUE(WaitForExchanges(3, 60s));
  const std::string block = BlockName(static_cast<uint32_t>(pid), 1);
  ASSERT_TRUE(SharedObjectExists(block));

  // The module goes silent: the loop's next exchange holds it for 18.9 s,
  // far longer than the 500 ms the window's end waits for it.
  modserver::ModuleFaults silent;
  silent.stopAnswering = true;
  module.SetFaults(silent);
  std::this_thread::sleep_for(500ms);
  const auto closed = Clock::now();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);  // closes the window like its button
  EXPECT_EQ(WaitForExit(pid, 10s), 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - closed).count();
  std::printf("duzorav ended %.2f s after the window was closed\n", seconds);
  EXPECT_LT(seconds, 5.0);  // not the 18.9 s of the blocked exchange
  EXPECT_FALSE(SharedObjectExists(block));
}

TEST_F(AppExitTest, BlockOfAKilledProgramIsRemovedAtTheNextStart) {
  const pid_t first = StartProgram();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitForExchanges(3, 60s));
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  EXPECT_EQ(WaitForExit(first, 10s), 128 + SIGKILL);
  const std::string left = BlockName(static_cast<uint32_t>(first), 1);
  ASSERT_TRUE(SharedObjectExists(left));

  const pid_t second = StartProgram();
  ASSERT_GT(second, 0);
  ASSERT_TRUE(WaitForExchanges(3, 60s));
  EXPECT_FALSE(SharedObjectExists(left));
  EXPECT_TRUE(SharedObjectExists(BlockName(static_cast<uint32_t>(second), 1)));
  ::kill(second, SIGTERM);
  EXPECT_EQ(WaitForExit(second, 10s), 0);
}

}  // namespace
}  // namespace fr::simlink::test
