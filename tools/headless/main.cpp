// duzorav-headless: runs the recording loop of one flight without a window,
// for end-to-end tests: the host clock and sleep, the simulator link over the
// platform's transport (POSIX, or window messages on Windows), the METAR
// client against the given service and the report writer. Each progress report is printed on its
// own line as "progress CODE" or "progress CODE FAMILY", each landing line as
// "landing RATE GMAX BOUNCES GRADE" (GMAX "-" when unknown, GRADE "-" when
// not graded).
//
// Exit codes: 0 after the recorder's own exit request (report written and
// closing countdown over), 3 after a crash ended the flight, 1 when stopped
// by SIGINT / SIGTERM (Ctrl-C, Ctrl-Break or console close on Windows), 2
// for a usage error.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pthread.h>

#include <csignal>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "recorder/environment.h"
#include "recorder/journal.h"
#include "recorder/loop.h"
#include "recorder/state.h"
#include "recorder/system_environment.h"
#include "report/report_file.h"
#include "simlink/fsuipc_client.h"
#ifdef _WIN32
#include "simlink/win32_transport.h"
#else
#include "simlink/posix_transport.h"
#endif
#include "weather/detail/metar_endpoint.h"

namespace {

#ifdef _WIN32
constexpr bool kHasRuntimeDirectory = false;
#else
constexpr bool kHasRuntimeDirectory = true;
#endif

void Usage() {
  std::fprintf(stderr,
               "usage: duzorav-headless --report-dir DIR [--metar-url URL] [--ca-file FILE]\n"
               "                        [--no-landing-analysis]\n");
  if (kHasRuntimeDirectory) std::fprintf(stderr, "                        [--runtime-dir DIR]\n");
}

// Waits for the stop request of the platform: SIGINT / SIGTERM (blocked in
// every thread, taken with sigtimedwait) or a console event on Windows.
class StopRequests {
 public:
#ifdef _WIN32
  StopRequests() {
    s_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  }
  bool WaitFor(std::chrono::milliseconds limit) {
    return s_event != nullptr &&
           WaitForSingleObject(s_event, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  }

 private:
  static BOOL WINAPI OnConsoleEvent(DWORD) {
    SetEvent(s_event);
    return TRUE;
  }
  static inline HANDLE s_event = nullptr;
#else
  // Blocked before any thread starts, so only WaitFor receives them.
  StopRequests() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  }
  bool WaitFor(std::chrono::milliseconds limit) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
    const timespec wait{static_cast<time_t>(ns / 1'000'000'000),
                        static_cast<long>(ns % 1'000'000'000)};
    return sigtimedwait(&signals_, nullptr, &wait) > 0;
  }

 private:
  sigset_t signals_{};
#endif
};

// Plays the window's part: applies each report at once (a non-zero code to
// iMsgSel, a family to iConnSel) and prints it.
class PrintingProgress final : public fr::recorder::ProgressSink {
 public:
  explicit PrintingProgress(fr::recorder::RecorderState& state) : state_(state) {}
  void ReportProgress(int32_t code) override {
    if (code != 0) state_.iMsgSel.store(code);
    std::printf("progress %d\n", code);
    std::fflush(stdout);
  }
  void ReportProgress(int32_t code, int32_t family) override {
    if (code != 0) state_.iMsgSel.store(code);
    state_.iConnSel.store(family);
    std::printf("progress %d %d\n", code, family);
    std::fflush(stdout);
  }
  void ReportLanding(const fr::landing::LandingSummary& summary) override {
    const std::string g = summary.gMax ? std::to_string(*summary.gMax) : "-";
    std::printf("landing %.1f %s %d %s\n", summary.rateFpm, g.c_str(), summary.bounces,
                summary.grade.empty() ? "-" : summary.grade.c_str());
    std::fflush(stdout);
  }

 private:
  fr::recorder::RecorderState& state_;
};

class ExitFlag final : public fr::recorder::ApplicationExit {
 public:
  void RequestExit() override { requested.store(true); }
  std::atomic<bool> requested{false};
};

class ServiceMetar final : public fr::recorder::MetarFetcher {
 public:
  explicit ServiceMetar(fr::weather::detail::MetarEndpoint endpoint)
      : endpoint_(std::move(endpoint)) {}
  void get_metar(JSON::Json_arpt_data& block, double lat, double lon) override {
    fr::weather::detail::get_metar(block, lat, lon, endpoint_);
  }

 private:
  fr::weather::detail::MetarEndpoint endpoint_;
};

class FileReportWriter final : public fr::recorder::ReportWriter {
 public:
  fr::recorder::ReportWriteResult WriteReport(const JSON::Json_record& record,
                                              const std::string& folder,
                                              int64_t tickTime) override {
    const fr::report::WriteResult written = fr::report::WriteReport(record, folder, tickTime);
    if (written.ok()) {
      std::printf("report %s\n", written.path.c_str());
      std::fflush(stdout);
      return {};
    }
    std::fprintf(stderr, "duzorav-headless: %s\n", written.message.c_str());
    return {fr::recorder::ReportWriteCode::kFailed, written.message};
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string reportDir;
  std::string runtimeDir;
  bool landingAnalysis = true;
  fr::weather::detail::MetarEndpoint endpoint = fr::weather::detail::Production();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--report-dir" && hasValue) {
      reportDir = argv[++i];
    } else if (arg == "--metar-url" && hasValue) {
      endpoint.base_url = argv[++i];
    } else if (arg == "--ca-file" && hasValue) {
      endpoint.ca_file = argv[++i];
    } else if (arg == "--runtime-dir" && hasValue && kHasRuntimeDirectory) {
      runtimeDir = argv[++i];
    } else if (arg == "--no-landing-analysis") {
      // The loop as it was before the landing analysis: its report is
      // compared byte for byte with one recorded with it.
      landingAnalysis = false;
    } else {
      Usage();
      return 2;
    }
  }
  if (reportDir.empty()) {
    Usage();
    return 2;
  }

  // A stop request becomes the window's cancellation, seen by a watcher
  // thread; the loop ends after its next sleep.
  StopRequests stops;

  fr::recorder::RecorderState state;
  fr::recorder::SystemClock clock;
  fr::recorder::ThreadSleeper sleeper;
#ifdef _WIN32
  fr::simlink::Win32Transport transport;  // the module's windows are found by class
  (void)runtimeDir;
#else
  fr::simlink::PosixTransport transport(runtimeDir);
#endif
  fr::simlink::FsuipcClient link(transport);
  PrintingProgress progress(state);
  fr::recorder::Cancellation cancellation;
  ExitFlag exitFlag;
  fr::recorder::WindowValues window;
  window.SetVersionText("V1.3");
  window.SetReportFolder(reportDir);
  ServiceMetar metar(endpoint);
  FileReportWriter writer;
  fr::recorder::Environment env{clock,    sleeper, link,  progress, cancellation,
                                exitFlag, window,  metar, writer};
  env.landingAnalysis = landingAnalysis;
  // The flight journal in the report folder: a headless recorder killed in
  // the air and started again resumes the flight.
  fr::recorder::FileJournalStore journal;
  env.journal = &journal;

  std::atomic<bool> signalled{false};
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done.load()) {
      if (stops.WaitFor(std::chrono::milliseconds(100))) {
        signalled.store(true);
        cancellation.CancelAsync();
      }
    }
  });

  fr::recorder::DoWorkEventArgs args;
  const fr::recorder::LoopEnd end = fr::recorder::FSUIPCread_DoWork(env, state, args);
  done.store(true);
  watcher.join();
  link.FSUIPC_Close();

  std::printf("end %s\n", end == fr::recorder::LoopEnd::kCrashed ? "crashed" : "cancelled");
  std::fflush(stdout);
  if (end == fr::recorder::LoopEnd::kCrashed) return 3;
  if (exitFlag.requested.load() && !signalled.load()) return 0;
  return 1;
}
