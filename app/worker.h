// The background worker FSUIPCread as the window sees it: the values the
// window shares with the recording loop, the start, and the cancellation.
// The window depends only on these interfaces, so it can be built and
// tested without the loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "landing/landing_file.h"

namespace fr::app {

// Where the loop's progress reports and its exit request go. Any thread may
// call; no call ever blocks on the window thread.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void ReportProgress(int32_t code) = 0;
  virtual void ReportProgress(int32_t code, int32_t family) = 0;
  // The landing line's figures; applied in the order sent, among the
  // progress reports.
  virtual void ReportLanding(const landing::LandingSummary& summary) = 0;
  // Ends the application once the reports sent before it are applied.
  virtual void RequestExit() = 0;
};

class Worker {
 public:
  Worker() = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // Must return promptly even while the loop is blocked (an 18.9 s exchange,
  // a METAR transfer): cancel, wait a short bound, never an unbounded join.
  virtual ~Worker() = default;

  // Window values the loop reads from its own thread (whole strings
  // replaced). Called on the window thread.
  virtual void SetVersionText(std::string text) = 0;
  virtual void SetReportFolder(std::string folder) = 0;
  // The decimal separator of the user's regional settings, for the
  // simulation-rate texts; set before Start. Empty: the loop's own default.
  virtual void SetDecimalSeparator(std::string /*separator*/) {}

  // The recorder integers shared with the loop, read and written without
  // blocking. iMsgSel and iConnSel are written only by the window thread.
  [[nodiscard]] virtual int32_t iMsgSel() const = 0;
  virtual void set_iMsgSel(int32_t value) = 0;
  [[nodiscard]] virtual int32_t iConnSel() const = 0;
  virtual void set_iConnSel(int32_t value) = 0;
  [[nodiscard]] virtual int32_t iCntLanded() const = 0;
  [[nodiscard]] virtual int32_t iCntQuit() const = 0;
  [[nodiscard]] virtual uint32_t FSUIPC_FS_Version() const = 0;

  // Starts the loop on its own thread; called once, at the end of the
  // window's construction. The worker keeps sink alive while it runs.
  virtual void Start(std::shared_ptr<ProgressSink> sink) = 0;
  // Asks the loop to stop; returns at once.
  virtual void CancelAsync() = 0;
  // Waits at most bound for the loop to end. True when it has ended or
  // was never started.
  [[nodiscard]] virtual bool WaitFinished(std::chrono::milliseconds bound) = 0;
};

// Runs one function on its own std::thread and knows when it has ended.
// Destruction joins the thread when it ends within joinBound and detaches it
// otherwise: whatever the function uses must be owned by the function itself
// (shared_ptr captures), never borrowed from the runner's owner. The bound
// counts from StartJoinBound() when that was called (the cancellation), so
// that waiting for the end and then destroying the runner waits one bound,
// not two.
class ThreadRunner {
 public:
  explicit ThreadRunner(std::chrono::milliseconds joinBound) : joinBound_(joinBound) {}
  ThreadRunner(const ThreadRunner&) = delete;
  ThreadRunner& operator=(const ThreadRunner&) = delete;
  ~ThreadRunner();

  // Starts work on a new thread; at most once. An exception escaping work
  // ends it like a return.
  void Start(std::function<void()> work);
  [[nodiscard]] bool WaitFinished(std::chrono::milliseconds bound);
  // Fixes the end of the join bound at now + joinBound; later calls keep
  // the first end.
  void StartJoinBound();
  [[nodiscard]] bool Started() const { return started_; }

  // Threads that were still running when their runner was destroyed and
  // have not ended since. The program entry ends the process without
  // waiting for them.
  [[nodiscard]] static int RunningDetached();

 private:
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    bool detached = false;
  };
  [[nodiscard]] bool WaitFinishedUntil(std::chrono::steady_clock::time_point deadline);

  std::chrono::milliseconds joinBound_;
  std::optional<std::chrono::steady_clock::time_point> joinDeadline_;
  std::shared_ptr<Done> done_ = std::make_shared<Done>();
  bool started_ = false;
  std::thread thread_;
};

}  // namespace fr::app
