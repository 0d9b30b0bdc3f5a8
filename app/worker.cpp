#include "worker.h"

#include <atomic>
#include <thread>

namespace fr::app {
namespace {
std::atomic<int> runningDetached{0};
}  // namespace

void ThreadRunner::Start(std::function<void()> work) {
  if (started_) return;
  started_ = true;
  thread_ = std::thread([done = done_, work = std::move(work)]() mutable {
    // A failure that escapes the work (in practice std::bad_alloc in the
    // recording loop) ends it like a return, as a failure of the loop
    // should: the window stays open with the last status it applied,
    // instead of std::terminate ending the whole program.
    try {
      work();
    } catch (...) {  // NOLINT(bugprone-empty-catch): the end is the handling
    }
    work = nullptr;  // release what the work owned before signalling the end
    const std::lock_guard<std::mutex> lock(done->mutex);
    done->finished = true;
    if (done->detached) runningDetached.fetch_sub(1);
    done->changed.notify_all();
  });
}

bool ThreadRunner::WaitFinished(std::chrono::milliseconds bound) {
  return WaitFinishedUntil(std::chrono::steady_clock::now() + bound);
}

bool ThreadRunner::WaitFinishedUntil(std::chrono::steady_clock::time_point deadline) {
  if (!started_) return true;
  std::unique_lock<std::mutex> lock(done_->mutex);
  return done_->changed.wait_until(lock, deadline, [this] { return done_->finished; });
}

void ThreadRunner::StartJoinBound() {
  if (!joinDeadline_) joinDeadline_ = std::chrono::steady_clock::now() + joinBound_;
}

ThreadRunner::~ThreadRunner() {
  if (!thread_.joinable()) return;
  StartJoinBound();
  if (WaitFinishedUntil(*joinDeadline_)) {
    thread_.join();
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(done_->mutex);
    if (!done_->finished) {
      done_->detached = true;
      runningDetached.fetch_add(1);
    }
  }
  thread_.detach();
}

int ThreadRunner::RunningDetached() {
  return runningDetached.load();
}

}  // namespace fr::app
