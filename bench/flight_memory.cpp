// Resident memory of the recorder core over a 24-hour flight, played under
// virtual time through the real IPC client and the in-process emulated
// module, with the real report writer at the end.
//
// The flight: 2 hours on the ground, ready, waiting for the lift-off (the
// record does not grow: any growth here is waste per tick); lift-off; 24
// hours at 9,500 ft and 240 kt, below 15,000 ft so the track is sampled
// every 2 s (43,200 samples, the largest record a day can make); touch-down;
// the report written into a temporary folder 60 counted seconds later; the
// program's end 60 counted seconds after that.
//
// VmHWM (peak resident set) and VmRSS (current) are read from
// /proc/self/status at each mark. Usage: flight_memory [--hours H]
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recorder/environment.h"
#include "report/report_file.h"
#include "virtual_time/flight_harness.h"

namespace {

namespace fs = std::filesystem;
using fr::testsupport::FlightHarness;
using fr::testsupport::SimValues;

struct Memory {
  long hwmKiB = 0;
  long rssKiB = 0;
};

long StatusField(const std::string& text, const char* name) {
  const std::size_t at = text.find(name);
  if (at == std::string::npos) return -1;
  return std::strtol(text.c_str() + at + std::strlen(name), nullptr, 10);
}

Memory ReadMemory() {
  std::ifstream in("/proc/self/status");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return {StatusField(text, "VmHWM:"), StatusField(text, "VmRSS:")};
}

struct Mark {
  std::string label;
  Memory memory;
  std::size_t trackSamples = 0;
  int32_t events = 0;
  std::size_t reports = 0;
};

std::vector<Mark> marks;

std::size_t TrackSamples(const JSON::Json_record& record) {
  return record.tracks ? record.tracks->size() : 0;
}

void Take(const std::string& label, FlightHarness& h) {
  marks.push_back(
      {label, ReadMemory(), TrackSamples(h.Record()), h.State().iCntEvent, h.Reports().size()});
}

// The real report writer; the marks are taken right after it returns,
// before the harness keeps its own copy of the written record.
class MeasuredWriter final : public fr::recorder::ReportWriter {
 public:
  explicit MeasuredWriter(FlightHarness& h) : h_(h) {}
  fr::recorder::ReportWriteResult WriteReport(const JSON::Json_record& record,
                                              const std::string& folder,
                                              int64_t tickTime) override {
    Take("before writing the report", h_);
    const fr::report::WriteResult written = fr::report::WriteReport(record, folder, tickTime);
    Take("after writing the report", h_);
    if (!written.ok()) {
      std::fprintf(stderr, "flight_memory: report not written: %s\n", written.message.c_str());
      return {fr::recorder::ReportWriteCode::kFailed, written.message};
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".rpt") reportBytes = fs::file_size(entry.path());
    }
    return {};
  }
  std::uintmax_t reportBytes = 0;

 private:
  FlightHarness& h_;
};

}  // namespace

int main(int argc, char** argv) {
  double flightHours = 24.0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hours") == 0 && i + 1 < argc) {
      flightHours = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: flight_memory [--hours H]\n");
      return 2;
    }
  }
  if (flightHours <= 0.0 || flightHours > 40.0) {
    std::fprintf(stderr, "flight_memory: --hours must be above 0 and at most 40\n");
    return 2;
  }

  char pattern[] = "/tmp/fr_flight_memory_XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;

  FlightHarness h;
  MeasuredWriter writer(h);
  h.Writer().forward = &writer;
  h.Window().SetReportFolder(dir.string());
  h.Window().SetDefaultReportFolder(dir.string());
  h.SetVersionText("V1.3");

  constexpr double kGround = 2 * 3600.0;  // seconds waiting for the lift-off
  const double flight = flightHours * 3600.0;
  Take("start", h);
  h.At(300.0, [&](SimValues&) { Take("5 min on the ground", h); });
  h.At(kGround - 1.0, [&](SimValues&) { Take("2 h on the ground", h); });
  h.At(kGround, [](SimValues& s) { s.LiftOff(50.0); });
  h.At(kGround + 30.0, [](SimValues& s) {
    s.radioAltFt = 9000.0;
    s.altMslFt = 9500.0;
    s.altimeterFt = 9500.0;
    s.iasKt = 240.0;
    s.vsFpm = 0.0;
  });
  for (const double hours : {1.0, 6.0, 12.0, 24.0, 36.0}) {
    if (hours > flightHours) continue;
    h.At(kGround + hours * 3600.0 - 1.0, [&, hours](SimValues&) {
      char label[64];
      std::snprintf(label, sizeof label, "%g h of flight", hours);
      Take(label, h);
    });
  }
  h.At(kGround + flight, [](SimValues& s) {
    s.radioAltFt = 30.0;
    s.altMslFt = 530.0;
    s.altimeterFt = 530.0;
    s.iasKt = 140.0;
    s.vsFpm = -600.0;
  });
  h.At(kGround + flight + 10.0, [](SimValues& s) {
    s.onGround = true;
    s.radioAltFt = 0.0;
    s.altMslFt = 500.0;
    s.altimeterFt = 500.0;
    s.iasKt = 60.0;
    s.vsFpm = 0.0;
  });

  const auto end = h.Run();
  Take("end of the run", h);

  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("flight of %g h under virtual time: %lld good exchanges, loop end %d, %s\n",
              flightHours, static_cast<long long>(h.GoodExchanges()), static_cast<int>(end),
              h.RanIntoGuard() ? "RAN INTO THE GUARD" : "ended by itself");
  std::printf("report file: %ju bytes, written %d time(s); CPU %.2f s user, %.2f s system\n",
              writer.reportBytes, h.Writer().writes,
              usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6,
              usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6);
  // The harness's window keeps every progress report (24 bytes each) for
  // its tests; the real window applies and frees each one.
  std::printf(
      "\n| Mark | Track samples | Events | Reports kept by the test window | VmRSS (MiB) | VmHWM "
      "(MiB) |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const Mark& m : marks) {
    std::printf("| %s | %zu | %d | %zu | %.1f | %.1f |\n", m.label.c_str(), m.trackSamples,
                m.events, m.reports, m.memory.rssKiB / 1024.0, m.memory.hwmKiB / 1024.0);
  }
  fs::remove_all(dir);
  const bool ok = !h.RanIntoGuard() && h.Writer().writes >= 1 && writer.reportBytes > 0;
  return ok ? 0 : 1;
}
