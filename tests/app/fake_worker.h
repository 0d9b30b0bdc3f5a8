// A worker without the recording loop: the test plays the loop's part by
// sending reports through the sink the window gave at start.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "worker.h"

namespace fr::app::testing_support {

struct FakeWorkerState {
  std::atomic<int32_t> iMsgSel{255};
  std::atomic<int32_t> iConnSel{0};
  std::atomic<int32_t> iCntLanded{0};
  std::atomic<int32_t> iCntQuit{0};
  std::atomic<uint32_t> fsVersion{0};
  std::atomic<bool> cancelled{false};
  std::atomic<int> starts{0};
  std::mutex mutex;
  std::string versionText;
  std::string reportFolder;
  std::string decimalSeparator;
  std::shared_ptr<ProgressSink> sink;
};

class FakeWorker final : public Worker {
 public:
  explicit FakeWorker(std::shared_ptr<FakeWorkerState> state) : state_(std::move(state)) {}
  void SetVersionText(std::string text) override {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->versionText = std::move(text);
  }
  void SetReportFolder(std::string folder) override {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->reportFolder = std::move(folder);
  }
  void SetDecimalSeparator(std::string separator) override {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->decimalSeparator = std::move(separator);
  }
  int32_t iMsgSel() const override { return state_->iMsgSel; }
  void set_iMsgSel(int32_t value) override { state_->iMsgSel = value; }
  int32_t iConnSel() const override { return state_->iConnSel; }
  void set_iConnSel(int32_t value) override { state_->iConnSel = value; }
  int32_t iCntLanded() const override { return state_->iCntLanded; }
  int32_t iCntQuit() const override { return state_->iCntQuit; }
  uint32_t FSUIPC_FS_Version() const override { return state_->fsVersion; }
  void Start(std::shared_ptr<ProgressSink> sink) override {
    ++state_->starts;
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->sink = std::move(sink);
  }
  void CancelAsync() override { state_->cancelled = true; }
  bool WaitFinished(std::chrono::milliseconds) override { return true; }

 private:
  std::shared_ptr<FakeWorkerState> state_;
};

}  // namespace fr::app::testing_support
