// One recorder per session: the claim is held while its owner lives, a
// second claim meanwhile finds the recorder running, and the claim is free
// again once the first is gone (the system releases it with the process).
#include "single_instance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#ifndef _WIN32
#include <poll.h>
#include <sys/stat.h>

#include "temp_dir.h"
#endif

namespace fr::app {
namespace {

void ClaimHeldUntilReleased() {
  ClaimOutcome first = ClaimSession();
  ASSERT_NE(first.claim, nullptr);
  EXPECT_FALSE(first.otherRunning);
  const ClaimOutcome second = ClaimSession();
  EXPECT_EQ(second.claim, nullptr);
  EXPECT_TRUE(second.otherRunning);
  first.claim.reset();
  const ClaimOutcome third = ClaimSession();
  EXPECT_NE(third.claim, nullptr);
  EXPECT_FALSE(third.otherRunning);
}

#ifdef _WIN32
TEST(SingleInstanceTest, TheSessionMutexIsTheClaim) {
  ClaimHeldUntilReleased();
}
#else
// Sets XDG_RUNTIME_DIR for one test and puts it back.
class RuntimeDir {
 public:
  explicit RuntimeDir(const std::string& value) {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    ::setenv("XDG_RUNTIME_DIR", value.c_str(), 1);
  }
  ~RuntimeDir() {
    if (old_.empty()) {
      ::unsetenv("XDG_RUNTIME_DIR");
    } else {
      ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    }
  }

 private:
  std::string old_;
};

TEST(SingleInstanceTest, ALockInThePrivateRuntimeFolderIsTheClaim) {
  testing_support::TempDir dir;
  ::chmod(dir.path().c_str(), 0700);
  const RuntimeDir runtime(dir.path().string());
  ClaimHeldUntilReleased();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "ventora-duzorav.lock"));
}

// A later start asks the running recorder for its window through the
// claim's socket; nobody answers once the recorder has gone.
TEST(SingleInstanceTest, ALaterStartAsksTheRunningRecorderForItsWindow) {
  testing_support::TempDir dir;
  ::chmod(dir.path().c_str(), 0700);
  const RuntimeDir runtime(dir.path().string());
  ClaimOutcome first = ClaimSession();
  ASSERT_NE(first.claim, nullptr);
  const int requests = first.claim->RaiseRequests();
  ASSERT_GE(requests, 0);
  pollfd waiting{requests, POLLIN, 0};
  EXPECT_EQ(::poll(&waiting, 1, 0), 0);  // nothing asked yet
  EXPECT_FALSE(first.claim->AcceptRaiseRequests());
  EXPECT_TRUE(RaiseRunningRecorder());
  EXPECT_EQ(::poll(&waiting, 1, 1000), 1);
  EXPECT_TRUE(first.claim->AcceptRaiseRequests());
  EXPECT_FALSE(first.claim->AcceptRaiseRequests());  // taken
  first.claim.reset();
  EXPECT_FALSE(RaiseRunningRecorder());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "ventora-duzorav.raise"));
}

TEST(SingleInstanceTest, AFolderOpenToOthersIsNotUsedButTheClaimStillHolds) {
  testing_support::TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  const RuntimeDir runtime(dir.path().string());
  ClaimHeldUntilReleased();
  // The lock went to the user's own private folder in /tmp instead.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "ventora-duzorav.lock"));
}
#endif

}  // namespace
}  // namespace fr::app
