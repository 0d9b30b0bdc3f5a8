// duzorav-headless: runs the recording loop of one flight without a window,
// for end-to-end tests: the host clock and sleep, the simulator link over the
// POSIX transport, the METAR client against the given service and the report
// writer. Each progress report is printed on its own line as
// "progress CODE" or "progress CODE FAMILY".
//
// Exit codes: 0 after the recorder's own exit request (report written and
// closing countdown over), 3 after a crash ended the flight, 1 when stopped
// by SIGINT / SIGTERM, 2 for a usage error.
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "recorder/environment.h"
#include "recorder/loop.h"
#include "recorder/state.h"
#include "recorder/system_environment.h"
#include "report/report_file.h"
#include "simlink/fsuipc_client.h"
#include "simlink/posix_transport.h"
#include "weather/detail/metar_endpoint.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: duzorav-headless --report-dir DIR [--metar-url URL] [--ca-file FILE]\n"
               "                        [--runtime-dir DIR]\n");
}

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
    } else if (arg == "--runtime-dir" && hasValue) {
      runtimeDir = argv[++i];
    } else {
      Usage();
      return 2;
    }
  }
  if (reportDir.empty()) {
    Usage();
    return 2;
  }

  // SIGINT / SIGTERM become the window's cancellation, seen by a watcher
  // thread; the loop ends after its next sleep.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  fr::recorder::RecorderState state;
  fr::recorder::SystemClock clock;
  fr::recorder::ThreadSleeper sleeper;
  fr::simlink::PosixTransport transport(runtimeDir);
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

  std::atomic<bool> signalled{false};
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    const timespec step{0, 100'000'000};
    while (!done.load()) {
      if (sigtimedwait(&signals, nullptr, &step) > 0) {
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
