/*
 * Provides what a flight test needs to run the real recording loop: two simulator backends (the
 * emulated module behind the real client, or a bare 64 KiB offset area), test doubles for
 * progress, METAR and report writing, and FlightHarness. A test schedules value changes with At,
 * Ramp and CancelAt, then calls Run. The loop talks only to TimedLink, which, before each open and
 * exchange, writes every change now due into the backend and charges each exchange's cost to the
 * virtual clock. Changes must all be scheduled before the first open, because the list is sorted
 * only then.
 */
#include "virtual_time/flight_harness.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace fr::testsupport {

// Every report, zero codes included, is also logged with clock_'s current time, so a test can
// check the order and timing of all the loop sent.
void WindowProgressSink::Apply(int32_t code, std::optional<int32_t> family) {
  // The window ignores code 0 and keeps the last non-zero code; a report
  // without a family leaves the family as it is.
  if (code != 0) state_.iMsgSel.store(code);
  if (family) state_.iConnSel.store(*family);
  reports_.push_back({code, family, clock_.NowMs()});
}

// emplace resets the block's METAR list, so it ends up holding exactly one fixed entry whatever it
// held before.
void CountingMetar::get_metar(JSON::Json_arpt_data& block, double lat, double lon) {
  ++calls;
  positions.push_back({lat, lon});
  block.Metar.emplace();
  block.Metar->emplace_back(JSON::Json_metar{"TEST METAR"});
}

// A folder listed in failingFolders fails before forward is consulted. With no failure and no
// forward, the result stays default-constructed, which is the value ScenarioFlight's writer
// returns after a good write. written keeps only the last record that succeeded.
recorder::ReportWriteResult CountingWriter::WriteReport(const JSON::Json_record& record,
                                                        const std::string& folder,
                                                        int64_t tickTime) {
  ++writes;
  recorder::ReportWriteResult result;
  if (std::find(failingFolders.begin(), failingFolders.end(), folder) != failingFolders.end()) {
    result = {recorder::ReportWriteCode::kFailed, "cannot write into " + folder};
  } else if (forward != nullptr) {
    result = forward->WriteReport(record, folder, tickTime);
  }
  attempts.push_back({folder, tickTime, result.ok()});
  if (result.ok()) written = record;
  return result;
}

bool CountingWriter::WriteLandingFile(const landing::LandingResult& result,
                                      const std::string& folder, int64_t tickTime) {
  landingFiles.push_back({folder, tickTime, result});
  if (forward != nullptr) return forward->WriteLandingFile(result, folder, tickTime);
  return true;
}

namespace {

// A link straight onto a 64 KiB offset area: reads are queued and copied at
// the exchange, as the module would answer them.
class OffsetAreaLink final : public simlink::Link {
 public:
  bool FSUIPC_Open(uint32_t /*requestedSim*/, uint32_t* result) override {
    if (!running_) {
      *result = 2;  // no simulator window
      return false;
    }
    open_ = true;
    *result = 0;
    return true;
  }
  // Only the destination pointer is queued; the bytes are copied at the next successful
  // FSUIPC_Process, so the destination must outlive it. Example: offset 0xFFFE with size 4 reaches
  // past 0x10000 and is refused with result 1.
  bool FSUIPC_Read(uint32_t offset, uint32_t size, void* destination, uint32_t* result) override {
    if (!open_ || offset + size > area_.size()) {
      *result = 1;
      return false;
    }
    queue_.push_back({offset, size, destination});
    *result = 0;
    return true;
  }
  bool FSUIPC_Write(uint32_t offset, uint32_t size, const void* source, uint32_t* result) override {
    if (!open_ || offset + size > area_.size()) return false;
    std::memcpy(area_.data() + offset, source, size);
    *result = 0;
    return true;
  }
  bool FSUIPC_Process(uint32_t* result) override {
    // A failed exchange drops the queued reads, so a later exchange cannot fill them with another
    // tick's values.
    if (!open_ || exchangeFails_) {
      queue_.clear();
      *result = 12;
      return false;
    }
    for (const auto& read : queue_)
      std::memcpy(read.destination, area_.data() + read.offset, read.size);
    queue_.clear();
    *result = 0;
    return true;
  }
  void FSUIPC_Close() override {
    open_ = false;
    queue_.clear();
  }
  [[nodiscard]] uint32_t FS_Version() const override { return fsVersion_; }
  [[nodiscard]] uint32_t XPUIPC_Version() const override { return xpuipcVersion_; }

  // These fields are public so that OffsetAreaSimulator can poke, peek and configure the link
  // directly.
  std::vector<uint8_t> area_ = std::vector<uint8_t>(0x10000, 0);
  bool running_ = true;
  bool exchangeFails_ = false;
  uint32_t fsVersion_ = 0;
  uint32_t xpuipcVersion_ = 0;

 private:
  struct Read {
    uint32_t offset;
    uint32_t size;
    void* destination;
  };
  bool open_ = false;
  std::vector<Read> queue_;
};

class OffsetAreaSimulator final : public SimulatorBackend {
 public:
  simlink::Link& Link() override { return link_; }
  void Poke(uint32_t offset, const void* bytes, std::size_t size) override {
    std::memcpy(link_.area_.data() + offset, bytes, size);
  }
  void Peek(uint32_t offset, void* bytes, std::size_t size) const override {
    std::memcpy(bytes, link_.area_.data() + offset, size);
  }
  void Configure(bool running, bool exchangeFails, uint32_t fsVersion,
                 uint32_t xpuipcVersion) override {
    link_.running_ = running;
    link_.exchangeFails_ = exchangeFails;
    link_.fsVersion_ = fsVersion;
    link_.xpuipcVersion_ = xpuipcVersion;
  }

 private:
  OffsetAreaLink link_;
};

}  // namespace

std::unique_ptr<SimulatorBackend> MakeOffsetAreaSimulator() {
  return std::make_unique<OffsetAreaSimulator>();
}

// Puts the scripted values into the module before every open and every
// exchange, and charges the exchange's cost to the clock.
class FlightHarness::TimedLink final : public simlink::Link {
 public:
  explicit TimedLink(FlightHarness& harness) : h_(harness) {}
  // Applying before the open means the first call writes the initial values and switches, so a
  // not-running simulator refuses even the first connect.
  bool FSUIPC_Open(uint32_t requestedSim, uint32_t* result) override {
    h_.ApplyDueChanges();
    ++openAttempts;
    return Inner().FSUIPC_Open(requestedSim, result);
  }
  bool FSUIPC_Read(uint32_t offset, uint32_t size, void* destination, uint32_t* result) override {
    return Inner().FSUIPC_Read(offset, size, destination, result);
  }
  bool FSUIPC_Write(uint32_t offset, uint32_t size, const void* source, uint32_t* result) override {
    return Inner().FSUIPC_Write(offset, size, source, result);
  }
  // Due changes are written at the clock time before this exchange's cost, and only then does the
  // clock move by tickCostMs_. Example: a change at 1000 ms with the clock at 1000 ms is written
  // and read by this exchange, which leaves the clock at 1000 ms plus the cost.
  bool FSUIPC_Process(uint32_t* result) override {
    h_.ApplyDueChanges();
    h_.clock_.Advance(h_.tickCostMs_);
    const bool ok = Inner().FSUIPC_Process(result);
    if (ok) ++goodExchanges;
    return ok;
  }
  void FSUIPC_Close() override { Inner().FSUIPC_Close(); }
  [[nodiscard]] uint32_t FS_Version() const override { return h_.backend_->Link().FS_Version(); }
  [[nodiscard]] uint32_t XPUIPC_Version() const override {
    return h_.backend_->Link().XPUIPC_Version();
  }

  int64_t openAttempts = 0;
  int64_t goodExchanges = 0;

 private:
  simlink::Link& Inner() { return h_.backend_->Link(); }
  FlightHarness& h_;
};

// With the emulator, the client's retry pauses advance this same virtual clock; the offset area
// never pauses.
FlightHarness::FlightHarness(SimulatorKind kind, int64_t startMs)
    : startMs_(startMs),
      clock_(startMs),
      backend_(kind == SimulatorKind::kEmulator
                   ? MakeEmulatedSimulator([this](uint32_t ms) { clock_.Advance(ms); })
                   : MakeOffsetAreaSimulator()),
      link_(std::make_unique<TimedLink>(*this)) {
  window_.SetVersionText("V1.3");
  window_.SetReportFolder("reports");
  window_.SetDefaultReportFolder("reports");
}

FlightHarness::~FlightHarness() = default;

FlightHarness& FlightHarness::At(double seconds, std::function<void(SimValues&)> change) {
  // Seconds become an absolute time truncated to whole milliseconds: 1.0005 s from a start of 1000
  // ms gives 2000 ms.
  changes_.push_back({startMs_ + static_cast<int64_t>(seconds * 1000.0), std::move(change)});
  return *this;
}

FlightHarness& FlightHarness::Ramp(double fromSeconds, double toSeconds,
                                   std::function<void(SimValues&, double)> change) {
  constexpr double kFramesPerSecond = 30.0;
  // One change per frame at 30 frames a second, giving frames+1 changes with fraction running from
  // 0 to 1. Example: 0 to 2 s gives 60 frames and 61 changes. A zero span still gives one frame:
  // fraction 0 and then 1 at the same time.
  const auto frames =
      std::max<long long>(1, std::llround((toSeconds - fromSeconds) * kFramesPerSecond));
  for (long long k = 0; k <= frames; ++k) {
    const double fraction = static_cast<double>(k) / static_cast<double>(frames);
    At(fromSeconds + (toSeconds - fromSeconds) * fraction,
       [change, fraction](SimValues& values) { change(values, fraction); });
  }
  return *this;
}

FlightHarness& FlightHarness::CancelAt(double seconds) {
  cancelAtMs_ = startMs_ + static_cast<int64_t>(seconds * 1000.0);
  return *this;
}

void FlightHarness::ApplyDueChanges() {
  const auto write = [this] {
    // The switches reach the backend before the offsets, and every write puts all values, not only
    // the changed ones.
    backend_->Configure(current_.simulatorRunning, current_.exchangeFails, current_.fsVersion,
                        current_.xpuipcVersion);
    WriteRawOffsets(current_, [this](uint32_t offset, const void* bytes, std::size_t size) {
      backend_->Poke(offset, bytes, size);
    });
  };
  // On the first call only, a stable sort keeps same-millisecond changes in the order they were
  // added, and the initial values are written even when nothing is due yet.
  if (!started_) {
    std::stable_sort(changes_.begin(), changes_.end(),
                     [](const Change& a, const Change& b) { return a.atMs < b.atMs; });
    current_ = initial_;
    started_ = true;
    write();
  }
  // The module keeps its values between exchanges; only changes are
  // written, one time after the other, so that its latches see every one.
  while (nextChange_ < changes_.size() && changes_[nextChange_].atMs <= clock_.NowMs()) {
    // Changes that share one time are applied together and written once. Example: changes at 1000,
    // 1000 and 1500 ms with the clock at 2000 ms give two writes, the first carrying both 1000 ms
    // changes.
    const int64_t at = changes_[nextChange_].atMs;
    while (nextChange_ < changes_.size() && changes_[nextChange_].atMs == at) {
      changes_[nextChange_].apply(current_);
      ++nextChange_;
    }
    write();
  }
}

recorder::LoopEnd FlightHarness::Run() {
  // After each sleep, the loop is cancelled once the CancelAt time or 48 virtual hours is reached;
  // the latter also sets ranIntoGuard_.
  constexpr int64_t kGuardMs = 48LL * 3600 * 1000;
  sleeper_.SetAfterSleep([this] {
    if (cancelAtMs_ && clock_.NowMs() >= *cancelAtMs_) cancellation_.CancelAsync();
    if (clock_.NowMs() - startMs_ >= kGuardMs) {
      ranIntoGuard_ = true;
      cancellation_.CancelAsync();
    }
  });
  recorder::Environment env{clock_, sleeper_, *link_, progress_, cancellation_,
                            exit_,  window_,  metar_, writer_};
  env.landingAnalysis = landingAnalysis_;
  return recorder::FSUIPCread_DoWork(env, state_, args_);
}

std::vector<int32_t> FlightHarness::Codes() const {
  std::vector<int32_t> codes;
  for (const auto& report : Reports()) codes.push_back(report.code);
  return codes;
}

std::vector<FlightHarness::Event> FlightHarness::Events() const {
  std::vector<Event> events;
  // With no event list the result is empty. Empty slots are skipped, and seconds are made relative
  // to the start: TS 5010 with a start of 5000000 ms gives 10.
  if (!state_.record.event) return events;
  for (const auto& slot : *state_.record.event) {
    if (slot) events.push_back({slot->TS - startMs_ / 1000, slot->event});
  }
  return events;
}

std::vector<std::string> FlightHarness::EventTexts() const {
  std::vector<std::string> texts;
  for (const auto& event : Events()) texts.push_back(event.text);
  return texts;
}

int64_t FlightHarness::GoodExchanges() const {
  return link_->goodExchanges;
}
int64_t FlightHarness::OpenAttempts() const {
  return link_->openAttempts;
}

}  // namespace fr::testsupport
