// One recording tick without the exchange: the snapshot's reads queued
// and copied back from a prepared offset area, the conversions, then the
// event step (and, once per second in the loop, the counters).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "recorder/events.h"
#include "recorder/landing_step.h"
#include "recorder/snapshot.h"
#include "recorder/state.h"
#include "simlink/link.h"

namespace {

using fr::recorder::SimSnapshot;

// A link whose exchange only copies prepared raw bytes into the queued
// destinations: no transport, no module.
class ReplayLink final : public fr::simlink::Link {
 public:
  ReplayLink() : area_(0x10000, 0) { reads_.reserve(64); }
  void Put(uint32_t offset, const void* bytes, uint32_t size) {
    std::memcpy(area_.data() + offset, bytes, size);
  }
  template <class T>
  void Set(uint32_t offset, T value) {
    Put(offset, &value, sizeof value);
  }

  bool FSUIPC_Open(uint32_t, uint32_t* result) override { return (*result = 0) == 0; }
  bool FSUIPC_Read(uint32_t offset, uint32_t size, void* destination, uint32_t* result) override {
    reads_.push_back({offset, size, destination});
    *result = 0;
    return true;
  }
  bool FSUIPC_Write(uint32_t, uint32_t, const void*, uint32_t*) override { return false; }
  bool FSUIPC_Process(uint32_t* result) override {
    for (const Read& r : reads_) std::memcpy(r.destination, area_.data() + r.offset, r.size);
    reads_.clear();
    *result = 0;
    return true;
  }
  void FSUIPC_Close() override {}
  [[nodiscard]] uint32_t FS_Version() const override { return 8; }
  [[nodiscard]] uint32_t XPUIPC_Version() const override { return 0; }

 private:
  struct Read {
    uint32_t offset;
    uint32_t size;
    void* destination;
  };
  std::vector<uint8_t> area_;
  std::vector<Read> reads_;
};

// An airliner in cruise below FL100: every value non-trivial.
void PrepareCruise(ReplayLink& link) {
  link.Set<uint16_t>(0x0C1A, 256);  // rate 1
  link.Set<uint8_t>(0x023B, 9);     // 09:05Z
  link.Set<uint8_t>(0x023C, 5);
  link.Set<uint16_t>(0x023E, 5);  // 5 Jan. 2024
  link.Set<uint16_t>(0x0240, 2024);
  link.Set<int32_t>(0x02BC, 240 * 128);  // 240 kt
  link.Set<uint32_t>(0x0580, 0x40000000);
  link.Set<uint16_t>(0x02A0, 0xF8E4);
  link.Set<uint8_t>(0x0832, 1);      // crash detection on
  link.Set<int32_t>(0x126C, 11023);  // about 5000 kg
  link.Set<int32_t>(0x3BFC, 62 * 564383);
  link.Set<int32_t>(0x02C8, 1300);
  link.Put(0x3D00, "Ventora A320neo Test Livery", 28);
  link.Set<int32_t>(0x0574, 2500);
  link.Set<int32_t>(0x31E4, 2400 * 65536);
  link.Set<int32_t>(0x3324, 8200);
  link.Set<uint16_t>(0x0E8C, 0x0500);
  link.Set<uint16_t>(0x0E90, 25);
  link.Set<uint16_t>(0x0E92, 0x4000);
  link.Set<uint16_t>(0x0EC6, 1013 * 16);
  link.Set<uint16_t>(0x0330, 1013 * 16);
  link.Set<uint16_t>(0x0E8A, 1000);
  link.Set<uint16_t>(0x0EA4, 900);
  link.Set<uint16_t>(0x0EA6, 40000);
  link.Set<int32_t>(0x030C, -1300);      // the last airborne vertical speed
  link.Set<int16_t>(0x11BA, 624);        // 1 G
  link.Set<int32_t>(0x0578, -35791394);  // 3 degrees nose up
  link.Set<int32_t>(0x057C, 11930465);   // 1 degree left wing down
  link.Set<uint32_t>(0x02B4, 125 * 65536);
  link.Set<int32_t>(0x0564, 5056440);
  link.Set<int32_t>(0x0560, 1 << 30);
  link.Set<int32_t>(0x056C, 74565);
  for (const uint32_t engine : {0x0894U, 0x092CU}) link.Set<uint16_t>(engine, 1);
}

// The state after the start tick of that flight, with no event pending.
void PrepareState(fr::recorder::RecorderState& state, ReplayLink& link) {
  state.record = JSON::NewFlightRecord();
  state.fStartTrack = 1;
  state.iConnSel = 1;
  SimSnapshot first;
  if (!fr::recorder::ReadSnapshot(link, first)) return;
  state.lastAircraftTitle = first.AircraftTitle();
  state.iFuelCheck = first.iFuel;
  state.iZFWCompare = first.iZFW;
  state.iTimeCompare = first.iHourZ * 60 + first.iMinZ;
  state.iDayCompare = first.iDayOfYear;
  state.iYearCompare = first.iYear;
  state.fEng3Start = state.fEng4Start = 0;  // the twin's stops already told
}

void BM_SnapshotConversions(benchmark::State& bench) {
  ReplayLink link;
  PrepareCruise(link);
  SimSnapshot snap;
  for (auto _ : bench) {
    benchmark::DoNotOptimize(fr::recorder::ReadSnapshot(link, snap));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SnapshotConversions);

void BM_EventStep(benchmark::State& bench) {
  ReplayLink link;
  PrepareCruise(link);
  fr::recorder::RecorderState state;
  PrepareState(state, link);
  SimSnapshot snap;
  if (!fr::recorder::ReadSnapshot(link, snap)) bench.SkipWithError("snapshot");
  int64_t tick = 1704445500;
  for (auto _ : bench) {
    benchmark::DoNotOptimize(fr::recorder::RunEventStep(state, snap, ++tick));
    benchmark::ClobberMemory();
  }
  if (state.iCntEvent != 0) bench.SkipWithError("an event fired; the steady state was not steady");
}
BENCHMARK(BM_EventStep);

// A whole recording tick without the exchange, with the once-per-second
// counters as on the first tick of a second. Argument 0: the tick as it was
// before the landing analysis (the report's 44 reads); 1: with the landing
// analysis's 5 reads and its step.
void BM_RecordingTick(benchmark::State& bench) {
  const bool landing = bench.range(0) != 0;
  ReplayLink link;
  PrepareCruise(link);
  fr::recorder::RecorderState state;
  PrepareState(state, link);
  SimSnapshot snap;
  int64_t tick = 1704445500;
  int64_t ms = tick * 1000;
  for (auto _ : bench) {
    benchmark::DoNotOptimize(fr::recorder::ReadSnapshot(link, snap, landing));
    benchmark::DoNotOptimize(fr::recorder::RunEventStep(state, snap, ++tick));
    fr::recorder::RunAlertCounters(state, snap);
    fr::recorder::RunEngineCounters(state, snap);
    if (landing) {
      ms += 180;
      state.landing.OnTick(fr::recorder::LandingTickOf(snap, ms, ms), state.fON != 0);
    }
    benchmark::ClobberMemory();
  }
  if (state.iCntEvent != 0) bench.SkipWithError("an event fired; the steady state was not steady");
}
BENCHMARK(BM_RecordingTick)->ArgName("landing")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
