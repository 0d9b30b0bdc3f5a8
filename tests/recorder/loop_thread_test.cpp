// The loop on its own thread with the real clock and sleep, cancelled from
// the main thread while the main thread reads the shared counters as the
// window does. Meant to be run under ThreadSanitizer too (-DFR_TSAN=ON).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "recorder/loop.h"
#include "recorder/system_environment.h"
#include "virtual_time/flight_harness.h"

namespace fr::recorder {
namespace {

// A window that applies the reports on the worker's call, under a lock, as a
// queued report would be applied later on the window thread.
class LockedWindow final : public ProgressSink {
 public:
  explicit LockedWindow(RecorderState& state) : state_(state) {}
  void ReportProgress(int32_t code) override { Apply(code, std::nullopt); }
  void ReportProgress(int32_t code, int32_t family) override { Apply(code, family); }
  std::vector<int32_t> Codes() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return codes_;
  }

 private:
  void Apply(int32_t code, std::optional<int32_t> family) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (code != 0) state_.iMsgSel.store(code);
    if (family) state_.iConnSel.store(*family);
    codes_.push_back(code);
  }
  RecorderState& state_;
  std::mutex mutex_;
  std::vector<int32_t> codes_;
};

TEST(LoopThread, CancelledFromAnotherThreadEndsWithCancel) {
  RecorderState state;
  SystemClock clock;
  ThreadSleeper sleeper;
  LockedWindow window(state);
  Cancellation cancellation;
  testsupport::CountingExit exit;
  testsupport::CountingMetar metar;
  testsupport::CountingWriter writer;
  WindowValues values;
  values.SetVersionText("V1.3");
  auto simulator = testsupport::MakeOffsetAreaSimulator();
  simulator->Configure(true, false, 12, 0);
  testsupport::SimValues sim;  // ready, on the ground: the loop waits with code 9
  testsupport::WriteRawOffsets(sim, [&](uint32_t offset, const void* bytes, std::size_t size) {
    simulator->Poke(offset, bytes, size);
  });
  Environment env{clock, sleeper, simulator->Link(), window, cancellation, exit, values,
                  metar, writer};

  DoWorkEventArgs args;
  std::optional<LoopEnd> end;
  std::thread worker([&] { end = FSUIPCread_DoWork(env, state, args); });

  // Read what the window reads while the worker runs.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
  int32_t seen = 0;
  while (std::chrono::steady_clock::now() < until) {
    seen = state.iMsgSel.load() + state.iCntLanded.load() + state.iCntQuit.load();
    values.SetReportFolder("reports");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  cancellation.CancelAsync();
  worker.join();

  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, LoopEnd::kCancelled);
  EXPECT_TRUE(args.Cancel);
  const auto codes = window.Codes();
  ASSERT_GE(codes.size(), 3U);  // connect, then about one tick per 180 ms
  EXPECT_EQ(codes.front(), 0);
  EXPECT_EQ(codes.back(), 9);
  EXPECT_EQ(state.iConnSel.load(), 1);
  EXPECT_GE(seen, 0);
}

}  // namespace
}  // namespace fr::recorder
