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
    work();
    work = nullptr;  // release what the work owned before signalling the end
    const std::lock_guard<std::mutex> lock(done->mutex);
    done->finished = true;
    if (done->detached) runningDetached.fetch_sub(1);
    done->changed.notify_all();
  });
}

bool ThreadRunner::WaitFinished(std::chrono::milliseconds bound) {
  if (!started_) return true;
  std::unique_lock<std::mutex> lock(done_->mutex);
  return done_->changed.wait_for(lock, bound, [this] { return done_->finished; });
}

ThreadRunner::~ThreadRunner() {
  if (!thread_.joinable()) return;
  if (WaitFinished(joinBound_)) {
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
