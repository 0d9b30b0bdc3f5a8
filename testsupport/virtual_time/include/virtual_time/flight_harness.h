// A whole recording run under virtual time. The clock moves only when the
// loop sleeps (180 ms) and by a settable cost per exchange, so hours of
// flight run in milliseconds. A timeline of SimValues changes, stamped in
// virtual seconds since the run started, plays the simulator; the window is
// played by a progress sink that applies every report at once.
//
// Thread: one test thread; the loop runs on it inside Run().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recorder/environment.h"
#include "recorder/loop.h"
#include "recorder/state.h"
#include "simlink/link.h"
#include "virtual_time/sim_values.h"

namespace fr::testsupport {

// Milliseconds of virtual time; host seconds are milliseconds / 1000, plus
// any steps the host clock was set by.
class VirtualClock final : public recorder::HostClock {
 public:
  explicit VirtualClock(int64_t startMs) : nowMs_(startMs) {}
  [[nodiscard]] int64_t NowSeconds() override { return (nowMs_ + hostStepMs_) / 1000; }
  [[nodiscard]] int64_t NowMilliseconds() override { return nowMs_ + hostStepMs_; }
  [[nodiscard]] int64_t MonotonicMilliseconds() override { return nowMs_; }
  // Virtual time: elapsed time, which the clock steps do not move.
  [[nodiscard]] int64_t NowMs() const { return nowMs_; }
  void Advance(int64_t ms) { nowMs_ += ms; }
  // The host clock is set forward (ms > 0) or back, as by hand or by a time
  // service; the timeline and the reports' times go on in virtual time.
  void StepHostClock(int64_t ms) { hostStepMs_ += ms; }

 private:
  int64_t nowMs_;
  int64_t hostStepMs_ = 0;
};

// Advances the clock by the requested sleep, then runs a hook (used to
// request cancellation "while the loop sleeps").
class VirtualSleeper final : public recorder::Sleeper {
 public:
  explicit VirtualSleeper(VirtualClock& clock) : clock_(clock) {}
  void Sleep(uint32_t milliseconds) override {
    clock_.Advance(milliseconds);
    ++sleeps_;
    if (afterSleep_) afterSleep_();
  }
  void SetAfterSleep(std::function<void()> hook) { afterSleep_ = std::move(hook); }
  [[nodiscard]] int64_t Sleeps() const { return sleeps_; }

 private:
  VirtualClock& clock_;
  std::function<void()> afterSleep_;
  int64_t sleeps_ = 0;
};

struct ProgressReport {
  int32_t code = 0;
  std::optional<int32_t> family;
  int64_t timeMs = 0;
  bool operator==(const ProgressReport& other) const {
    return code == other.code && family == other.family;
  }
};

// Plays the window: applies each report to iMsgSel / iConnSel at once, as the
// window thread would, and keeps the list.
class WindowProgressSink final : public recorder::ProgressSink {
 public:
  WindowProgressSink(recorder::RecorderState& state, const VirtualClock& clock)
      : state_(state), clock_(clock) {}
  void ReportProgress(int32_t code) override { Apply(code, std::nullopt); }
  void ReportProgress(int32_t code, int32_t family) override { Apply(code, family); }
  [[nodiscard]] const std::vector<ProgressReport>& Reports() const { return reports_; }

 private:
  void Apply(int32_t code, std::optional<int32_t> family);
  recorder::RecorderState& state_;
  const VirtualClock& clock_;
  std::vector<ProgressReport> reports_;
};

class CountingExit final : public recorder::ApplicationExit {
 public:
  void RequestExit() override { ++requests; }
  int requests = 0;
};

// Fills the block's METAR part with "TEST METAR" and keeps each call's
// position.
class CountingMetar final : public recorder::MetarFetcher {
 public:
  void get_metar(JSON::Json_arpt_data& block, double lat, double lon) override;
  int calls = 0;
  struct Position {
    double lat;
    double lon;
  };
  std::vector<Position> positions;
};

// Accepts every report, except into the folders listed in failingFolders,
// and keeps every attempt. With `forward` set, an accepted report goes on to
// it (a real writer) and its result counts.
class CountingWriter final : public recorder::ReportWriter {
 public:
  recorder::ReportWriteResult WriteReport(const JSON::Json_record& record,
                                          const std::string& folder, int64_t tickTime) override;
  int writes = 0;  // every call, failed or not
  struct Attempt {
    std::string folder;
    int64_t tickTime;
    bool ok;
  };
  std::vector<Attempt> attempts;
  std::vector<std::string> failingFolders;
  // A copy of the last record written successfully.
  std::optional<JSON::Json_record> written;
  recorder::ReportWriter* forward = nullptr;

  // Every landing file asked for (forwarded like the reports).
  bool WriteLandingFile(const landing::LandingResult& result, const std::string& folder,
                        int64_t tickTime) override;
  struct LandingFile {
    std::string folder;
    int64_t tickTime;
    landing::LandingResult result;
  };
  std::vector<LandingFile> landingFiles;
};

// A simulator link the harness can drive: the raw offset area, and the
// module's switches. OffsetAreaSimulator is a self-contained fake; the
// emulator-backed one plays the real IPC client over the emulated module.
class SimulatorBackend {
 public:
  virtual ~SimulatorBackend() = default;
  virtual simlink::Link& Link() = 0;
  virtual void Poke(uint32_t offset, const void* bytes, std::size_t size) = 0;
  virtual void Peek(uint32_t offset, void* bytes, std::size_t size) const = 0;
  virtual void Configure(bool running, bool exchangeFails, uint32_t fsVersion,
                         uint32_t xpuipcVersion) = 0;
};

std::unique_ptr<SimulatorBackend> MakeOffsetAreaSimulator();
// The FSUIPC client over the emulator's in-process transport; pause(ms)
// receives every pause of the client and the transport.
std::unique_ptr<SimulatorBackend> MakeEmulatedSimulator(std::function<void(uint32_t)> pause);

enum class SimulatorKind {
  kEmulator,    // FsuipcClient -> InProcessTransport -> modserver::Module
  kOffsetArea,  // a plain offset area behind a fake link
};

class FlightHarness {
 public:
  // 2024-01-05 09:05:00 UTC.
  static constexpr int64_t kStartMs = 1704445500LL * 1000;

  // The run starts at startMs of host time (milliseconds since 1970 UTC).
  explicit FlightHarness(SimulatorKind kind = SimulatorKind::kEmulator, int64_t startMs = kStartMs);
  [[nodiscard]] int64_t StartMs() const { return startMs_; }
  ~FlightHarness();
  FlightHarness(const FlightHarness&) = delete;
  FlightHarness& operator=(const FlightHarness&) = delete;

  // The simulator's values from the start of the run.
  SimValues& Initial() { return initial_; }
  // A change applied before the first exchange at or after `seconds` of
  // virtual time since the start. Changes at equal times apply in the order
  // they were added. Each time's changes reach the module as a moment of
  // its own, even when several are due at one exchange, so that its
  // latches see them: 0x030C keeps the vertical speed of the last moment
  // in the air, not of the last exchange.
  FlightHarness& At(double seconds, std::function<void(SimValues&)> change);
  // A change made frame by frame, as the simulator makes it (30 frames a
  // second): change(values, fraction) runs at `fromSeconds` with fraction 0,
  // at every frame after it, and at `toSeconds` with fraction 1. A flare:
  //   Ramp(60, 61.4, [](SimValues& v, double f) { v.vsFpm = -700 + 520 * f; });
  // Without it the module moves only at the times given to At().
  FlightHarness& Ramp(double fromSeconds, double toSeconds,
                      std::function<void(SimValues&, double fraction)> change);
  // The window's cancellation, requested by the first sleep that ends at or
  // after `seconds`.
  FlightHarness& CancelAt(double seconds);
  // Virtual milliseconds each exchange costs, on top of the 180 ms sleep.
  void SetTickCostMs(int64_t ms) { tickCostMs_ = ms; }
  // The landing analysis on (the default) or off.
  void SetLandingAnalysis(bool on) { landingAnalysis_ = on; }
  void SetVersionText(std::string text) { window_.SetVersionText(std::move(text)); }
  // The window's values: report folder "reports", default folder "reports"
  // unless a test changes them (also from a timeline change, as the pilot
  // would while the loop runs).
  [[nodiscard]] recorder::WindowValues& Window() { return window_; }

  // Runs the loop to its end. A run that reaches the 48-hour guard is
  // cancelled and flagged by RanIntoGuard().
  recorder::LoopEnd Run();

  [[nodiscard]] recorder::RecorderState& State() { return state_; }
  [[nodiscard]] const JSON::Json_record& Record() const { return state_.record; }
  [[nodiscard]] const recorder::DoWorkEventArgs& Args() const { return args_; }
  [[nodiscard]] const std::vector<ProgressReport>& Reports() const { return progress_.Reports(); }
  [[nodiscard]] std::vector<int32_t> Codes() const;
  // Events with their time stamps in seconds since the start of the run.
  struct Event {
    int64_t secondsSinceStart;
    std::string text;
  };
  [[nodiscard]] std::vector<Event> Events() const;
  [[nodiscard]] std::vector<std::string> EventTexts() const;
  // Exchanges that reached the module (good ticks) and connect attempts.
  [[nodiscard]] int64_t GoodExchanges() const;
  [[nodiscard]] int64_t OpenAttempts() const;
  [[nodiscard]] int64_t Sleeps() const { return sleeper_.Sleeps(); }
  [[nodiscard]] bool RanIntoGuard() const { return ranIntoGuard_; }
  [[nodiscard]] const CountingWriter& Writer() const { return writer_; }
  [[nodiscard]] CountingWriter& Writer() { return writer_; }
  [[nodiscard]] const CountingMetar& Metar() const { return metar_; }
  [[nodiscard]] int ExitRequests() const { return exit_.requests; }
  [[nodiscard]] recorder::Cancellation& Cancel() { return cancellation_; }
  [[nodiscard]] VirtualClock& Clock() { return clock_; }
  // The simulator's offset area as the next exchange would read it.
  void PeekModule(uint32_t offset, void* bytes, std::size_t size) const {
    backend_->Peek(offset, bytes, size);
  }

 private:
  class TimedLink;
  void ApplyDueChanges();

  struct Change {
    int64_t atMs;
    std::function<void(SimValues&)> apply;
  };

  int64_t startMs_;
  recorder::RecorderState state_;
  VirtualClock clock_;
  VirtualSleeper sleeper_{clock_};
  WindowProgressSink progress_{state_, clock_};
  recorder::Cancellation cancellation_;
  CountingExit exit_;
  recorder::WindowValues window_;
  CountingMetar metar_;
  CountingWriter writer_;
  std::unique_ptr<SimulatorBackend> backend_;
  std::unique_ptr<TimedLink> link_;
  SimValues initial_;
  SimValues current_;
  std::vector<Change> changes_;
  std::size_t nextChange_ = 0;
  bool started_ = false;
  std::optional<int64_t> cancelAtMs_;
  int64_t tickCostMs_ = 0;
  bool landingAnalysis_ = true;
  bool ranIntoGuard_ = false;
  recorder::DoWorkEventArgs args_;
};

}  // namespace fr::testsupport
