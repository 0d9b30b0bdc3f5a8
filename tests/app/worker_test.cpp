#include "worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace fr::app {
namespace {

using namespace std::chrono_literals;

// A gate the test opens; stands for an exchange that ignores cancellation.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  void Open() {
    const std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return open; });
  }
};

TEST(ThreadRunnerTest, JoinsAWorkThatEndsWithinTheBound) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  {
    ThreadRunner runner(2s);
    runner.Start([ran] { *ran = true; });
  }
  EXPECT_TRUE(*ran);
  EXPECT_EQ(ThreadRunner::RunningDetached(), 0);
}

TEST(ThreadRunnerTest, NeverStartedCountsAsFinished) {
  ThreadRunner runner(1s);
  EXPECT_TRUE(runner.WaitFinished(0ms));
}

TEST(ThreadRunnerTest, LetsABlockedWorkGoWithoutWaitingItOut) {
  auto gate = std::make_shared<Gate>();
  auto touchedAfterRelease = std::make_shared<std::atomic<int>>(0);
  const auto before = std::chrono::steady_clock::now();
  {
    ThreadRunner runner(100ms);
    runner.Start([gate, touchedAfterRelease] {
      gate->Wait();
      // Uses only what the work owns, after its runner is long gone.
      ++*touchedAfterRelease;
    });
    EXPECT_FALSE(runner.WaitFinished(20ms));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_EQ(ThreadRunner::RunningDetached(), 1);

  gate->Open();
  for (int i = 0; i < 200 && ThreadRunner::RunningDetached() != 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(ThreadRunner::RunningDetached(), 0);
  EXPECT_EQ(*touchedAfterRelease, 1);
}

// The window's end: cancellation, a wait for the end, then the runner's
// destruction. The bound counts from the cancellation, so the whole end
// waits one bound, not the wait's and then the destructor's.
TEST(ThreadRunnerTest, WaitThenDestroyWaitsOneBoundFromTheCancellation) {
  auto gate = std::make_shared<Gate>();
  const auto before = std::chrono::steady_clock::now();
  {
    ThreadRunner runner(300ms);
    runner.Start([gate] { gate->Wait(); });
    runner.StartJoinBound();
    EXPECT_FALSE(runner.WaitFinished(300ms));
  }
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 450ms);
  EXPECT_EQ(ThreadRunner::RunningDetached(), 1);
  gate->Open();
  for (int i = 0; i < 200 && ThreadRunner::RunningDetached() != 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(ThreadRunner::RunningDetached(), 0);
}

// A failure escaping the work (in practice std::bad_alloc in the recording
// loop) ends the work like a return: the process goes on, the runner knows
// the work has ended, and what the work owned is released.
TEST(ThreadRunnerTest, AnExceptionEscapingTheWorkEndsItAndNotTheProcess) {
  auto owned = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = owned;
  {
    ThreadRunner runner(2s);
    runner.Start([owned = std::move(owned)] { throw std::bad_alloc(); });
    EXPECT_TRUE(runner.WaitFinished(2s));
  }
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(ThreadRunner::RunningDetached(), 0);
}

}  // namespace
}  // namespace fr::app
