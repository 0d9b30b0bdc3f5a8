// The flight journal's cost to the loop: one counted second (a group with a
// track sample every other second, the state entry and its durable write),
// a tick that adds nothing (the blocks' texts compared, nothing written),
// the durable writes over an hour of flight, and one fresh start of the
// journal with a 24-hour record. The journal is a real file
// in a temporary folder (FR_BENCH_DIR to choose the disk).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "recorder/journal.h"
#include "recorder/snapshot.h"
#include "recorder/state.h"
#include "report/record.h"

namespace {

namespace fs = std::filesystem;
using fr::recorder::FileJournalStore;
using fr::recorder::JournalKeeper;
using fr::recorder::RecorderState;
using fr::recorder::SimSnapshot;

constexpr int64_t kStart = 1715688000;

fs::path Folder(const char* tag) {
  const char* base = std::getenv("FR_BENCH_DIR");
  fs::path folder = fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
                    (std::string("bench_journal_") + tag + "_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// A flight under way: the start and take-off blocks, a few events.
void StartFlight(RecorderState& state, SimSnapshot& snap) {
  state.record = JSON::NewFlightRecord();
  state.record.start_rec->Acft = "Ventora Test Twin";
  state.record.start_rec->Clk_simu_Z = "14 May 2024 1430Z";
  state.record.start_rec->Duzorav = "V1.3";
  state.record.take_off->Metar.emplace();
  state.record.take_off->Metar->emplace_back(
      JSON::Json_metar{"LFLL 141200Z 19008KT CAVOK 15/05 Q1018"});
  state.record.take_off->QNH = 1018;
  state.lastAircraftTitle = "Ventora Test Twin";
  JSON::record_event(state.record, state.iCntEvent, kStart, "STOPPING ENGINE 3");
  JSON::record_event(state.record, state.iCntEvent, kStart, "STOPPING ENGINE 4");
  state.fStartTrack = 1;
  state.fOFF = 1;
  state.tickTime = kStart;
  snap.dLat = 45.7250;
  snap.dLon = 5.0810;
  snap.iIAS = 250;
}

// One counted second of the loop: a track sample every other second.
void CountSecond(RecorderState& state, SimSnapshot& snap) {
  ++state.tickTime;
  state.timerSec = static_cast<int32_t>(state.tickTime);
  if (state.tickTime % 2 == 0) {
    JSON::Json_track& sample = JSON::AppendTrack(state.record, state.iCntTrack);
    sample.TS = state.tickTime;
    sample.Lat = snap.dLat += 0.0007;
    sample.Lon = snap.dLon += 0.0009;
    sample.AltMSL = 9000;
    sample.Altimeter = 9000;
    sample.ias = 250;
    sample.baro = 1018;
    state.timerTick = state.timerSec;
  }
}

void BM_JournalCountedSecond(benchmark::State& bench) {
  const fs::path folder = Folder("second");
  FileJournalStore store;
  JournalKeeper keeper(&store);
  RecorderState state;
  SimSnapshot snap;
  StartFlight(state, snap);
  keeper.Begin(folder.string(), "", state.tickTime);
  keeper.AfterTick(state, snap, 1, false);
  const uint64_t syncsBefore = store.SyncCount();
  int64_t seconds = 0;
  for (auto _ : bench) {
    CountSecond(state, snap);
    keeper.AfterTick(state, snap, 1, true);
    ++seconds;
  }
  bench.counters["fsync_per_second"] =
      static_cast<double>(store.SyncCount() - syncsBefore) / static_cast<double>(seconds);
  keeper.End();
  fs::remove_all(folder);
}
BENCHMARK(BM_JournalCountedSecond)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The ticks between counted seconds (four in five): nothing new, nothing
// written, the seven blocks' texts compared.
void BM_JournalTickWithoutNews(benchmark::State& bench) {
  const fs::path folder = Folder("tick");
  FileJournalStore store;
  JournalKeeper keeper(&store);
  RecorderState state;
  SimSnapshot snap;
  StartFlight(state, snap);
  keeper.Begin(folder.string(), "", state.tickTime);
  keeper.AfterTick(state, snap, 1, false);
  const uint64_t syncsBefore = store.SyncCount();
  for (auto _ : bench) keeper.AfterTick(state, snap, 1, false);
  bench.counters["fsync"] = static_cast<double>(store.SyncCount() - syncsBefore);
  keeper.End();
  fs::remove_all(folder);
}
BENCHMARK(BM_JournalTickWithoutNews)->Unit(benchmark::kNanosecond);

// An hour of flight, five ticks a counted second, the blocks of a flight
// captured along the way: the durable writes and the journal's size.
void BM_JournalOneHourFlight(benchmark::State& bench) {
  for (auto _ : bench) {
    const fs::path folder = Folder("hour");
    FileJournalStore store;
    JournalKeeper keeper(&store);
    RecorderState state;
    SimSnapshot snap;
    StartFlight(state, snap);
    keeper.Begin(folder.string(), "", state.tickTime);
    keeper.AfterTick(state, snap, 1, false);
    for (int second = 1; second <= 3600; ++second) {
      CountSecond(state, snap);
      if (second == 3500) state.record.fifty->TS = state.tickTime;
      if (second == 3540) state.record.touch_down->TS = state.tickTime;
      if (second == 3541) state.record.landing->QNH = 1017;
      keeper.AfterTick(state, snap, 1, true);
      for (int tick = 0; tick < 4; ++tick) keeper.AfterTick(state, snap, 1, false);
    }
    uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(folder / ".journal"))
      bytes += entry.file_size();
    bench.counters["fsync"] = static_cast<double>(store.SyncCount());
    bench.counters["journal_KiB"] = static_cast<double>(bytes) / 1024.0;
    keeper.End();
    fs::remove_all(folder);
  }
}
BENCHMARK(BM_JournalOneHourFlight)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// A fresh start of the journal with the record of a 24-hour flight below
// FL150 (a sample every 2 s: 43,200 samples, about 5 MiB of text): the new
// journal written with one entry per sample, made durable, and the old one
// removed. Each iteration counts one second, whose group takes the journal
// past its (tiny) start-afresh size, so it starts afresh.
void BM_JournalFreshStartOfADay(benchmark::State& bench) {
  const fs::path folder = Folder("day");
  FileJournalStore store(1);
  JournalKeeper keeper(&store);
  RecorderState state;
  SimSnapshot snap;
  StartFlight(state, snap);
  for (int second = 0; second < 86400; ++second) CountSecond(state, snap);
  keeper.Begin(folder.string(), "", state.tickTime);
  keeper.AfterTick(state, snap, 1, false);
  for (auto _ : bench) {
    CountSecond(state, snap);
    keeper.AfterTick(state, snap, 1, true);
  }
  uintmax_t bytes = 0;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder / ".journal")) {
    bytes += entry.file_size();
    ++files;
  }
  bench.counters["journal_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  bench.counters["journals_left"] = files;
  keeper.End();
  fs::remove_all(folder);
}
BENCHMARK(BM_JournalFreshStartOfADay)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
