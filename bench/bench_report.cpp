// The report of a 24-hour flight (43,200 track samples, 2,000 events):
// serialise, compress, encrypt and write, beside the standard-tools pipeline
// `gzip -6 | openssl enc -aes-256-cbc` on the same JSON text, plus the peak
// extra memory of one report write.
//
// Run: bench_report [--benchmark_...]; the folder for the files is
// $TMPDIR (or /tmp).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "day_flight.h"
#include "report/json.h"
#include "report/record.h"
#include "report/report_file.h"

namespace fs = std::filesystem;

// ---- counting allocator ------------------------------------------------------------

namespace {
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void Count(void* p) {
  if (p == nullptr) return;
  const long long now = g_live.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                        static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
void Uncount(void* p) {
  if (p != nullptr) g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}
void* Allocate(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  Count(p);
  return p;
}
void Release(void* p) noexcept {
  Uncount(p);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) {
  return Allocate(n);
}
void* operator new[](std::size_t n) {
  return Allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  Release(p);
}
void operator delete[](void* p) noexcept {
  Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  Release(p);
}

namespace {

constexpr const char* kKeyHex = "fa8e3bd06382cc8d80ccf33d5c9df5d7cb2df52be2e8609aa73f83d9259a43ca";
constexpr const char* kIvHex = "7c9fc29321d065aa1e8ff5f5055e0562";
constexpr int64_t kStart = fr::bench::kDayStart;

// A 24-hour flight: a track sample every 2 s, an event every 43 s.
const JSON::Json_record& DayLongRecord() {
  static const JSON::Json_record record = fr::bench::DayLongFlight();
  return record;
}

fs::path BenchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  static const fs::path folder = fs::path(tmp != nullptr ? tmp : "/tmp") / "bench_report";
  fs::create_directories(folder);
  return folder;
}

const std::string& JsonText() {
  static const std::string text = fr::report::ToJson(DayLongRecord());
  return text;
}

void BM_ToJson(benchmark::State& state) {
  const JSON::Json_record& record = DayLongRecord();
  for (auto _ : state) {
    std::string json = fr::report::ToJson(record);
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(JsonText().size()));
}
BENCHMARK(BM_ToJson)->Unit(benchmark::kMillisecond);

// The whole report step, as the recording loop runs it.
void BM_WriteReport(benchmark::State& state) {
  const JSON::Json_record& record = DayLongRecord();
  const std::string folder = BenchFolder().string();
  for (auto _ : state) {
    const fr::report::WriteResult r = fr::report::WriteReport(record, folder, kStart);
    if (!r.ok()) state.SkipWithError(r.message.c_str());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(JsonText().size()));
}
BENCHMARK(BM_WriteReport)->Unit(benchmark::kMillisecond)->UseRealTime();

// Compress, encrypt and write only: the same work as the pipeline below.
void BM_AesEncrypt(benchmark::State& state) {
  const std::string path = (BenchFolder() / "aes_encrypt.rpt").string();
  for (auto _ : state) {
    const fr::report::WriteResult r = fr::report::AES_Encrypt(path, JsonText());
    if (!r.ok()) state.SkipWithError(r.message.c_str());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(JsonText().size()));
}
BENCHMARK(BM_AesEncrypt)->Unit(benchmark::kMillisecond)->UseRealTime();

double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// gzip -6 | openssl enc -aes-256-cbc on the same JSON text, from a file to a file.
void BM_StandardToolsPipeline(benchmark::State& state) {
  const fs::path in = BenchFolder() / "record.json";
  {
    std::ofstream out(in, std::ios::binary | std::ios::trunc);
    out << JsonText();
  }
  const std::string command = "gzip -6 -c < '" + in.string() + "' | openssl enc -aes-256-cbc -K " +
                              kKeyHex + " -iv " + kIvHex + " -out '" +
                              (BenchFolder() / "pipeline.rpt").string() + "'";
  const double cpu_before = ChildrenCpuSeconds();
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("pipeline failed");
  }
  // The work happens in the child processes, which the benchmark's own CPU
  // time does not see.
  state.counters["children_cpu_ms"] =
      1000.0 * (ChildrenCpuSeconds() - cpu_before) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(JsonText().size()));
}
BENCHMARK(BM_StandardToolsPipeline)->Unit(benchmark::kMillisecond)->UseRealTime();

long ReadStatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// Peak memory of one report write beyond what was live before it: C++ heap
// (every std::string buffer) counted exactly, and the process's peak
// resident set (which also sees zlib's and OpenSSL's own allocations).
void MeasureMemory() {
  const JSON::Json_record& record = DayLongRecord();
  const std::string folder = BenchFolder().string();
  const long long json_size = static_cast<long long>(fr::report::ToJson(record).size());

  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";  // reset the peak resident set to the current one
  }
  const long rss_before = ReadStatusKb("VmRSS");
  const long long live_before = g_live.load();
  g_peak.store(live_before);
  const fr::report::WriteResult r = fr::report::WriteReport(record, folder, kStart);
  const long long heap_peak_extra = g_peak.load() - live_before;
  const long hwm_after = ReadStatusKb("VmHWM");
  const long long file_size = r.ok() ? static_cast<long long>(fs::file_size(r.path)) : -1;

  std::printf("24-hour record: JSON %lld bytes, report file %lld bytes (%.1f%%)\n", json_size,
              file_size, 100.0 * static_cast<double>(file_size) / static_cast<double>(json_size));
  std::printf("peak extra C++ heap during WriteReport: %lld bytes = %.2f x JSON (limit 4 x)\n",
              heap_peak_extra,
              static_cast<double>(heap_peak_extra) / static_cast<double>(json_size));
  std::printf(
      "peak resident set growth during WriteReport: %ld KiB = %.2f x JSON\n",
      hwm_after - rss_before,
      1024.0 * static_cast<double>(hwm_after - rss_before) / static_cast<double>(json_size));
}

}  // namespace

int main(int argc, char** argv) {
  MeasureMemory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(BenchFolder(), ec);
  return 0;
}
