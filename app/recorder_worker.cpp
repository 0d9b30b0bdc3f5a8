#include "recorder_worker.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "recorder/environment.h"
#include "recorder/journal.h"
#include "recorder/loop.h"
#include "recorder/state.h"
#include "recorder/system_environment.h"
#include "report/report_file.h"
#include "settings.h"
#include "simlink/fsuipc_client.h"
#include "simlink/link_access.h"
#include "simlink/runtime_folder.h"
#include "weather/metar.h"
#ifdef _WIN32
#include "simlink/win32_transport.h"
#include "weather/detail/metar_endpoint.h"
#else
#include "simlink/posix_transport.h"
#endif

namespace fr::app {
namespace {

using namespace std::chrono_literals;

// How long the window's end waits for the loop, from its cancellation, before
// letting it go: the loop sees the cancellation after its 180 ms pause.
constexpr auto kJoinBound = 500ms;

class SinkAdapter final : public recorder::ProgressSink, public recorder::ApplicationExit {
 public:
  void ReportProgress(int32_t code) override {
    if (sink) sink->ReportProgress(code);
  }
  void ReportProgress(int32_t code, int32_t family) override {
    if (sink) sink->ReportProgress(code, family);
  }
  void ReportLanding(const landing::LandingSummary& summary) override {
    if (sink) sink->ReportLanding(summary);
  }
  void RequestExit() override {
    if (sink) sink->RequestExit();
  }
  std::shared_ptr<fr::app::ProgressSink> sink;  // set before the thread starts
};

class MetarAdapter final : public recorder::MetarFetcher {
 public:
  void get_metar(JSON::Json_arpt_data& block, double lat, double lon) override {
#if defined(_WIN32) && defined(FR_TEST_HOOKS)
    // Test-only (scripts/wine-flight.sh, docs/windows.md): FR_TEST_METAR_URL
    // sends the requests to the tests' loopback METAR service instead of the
    // public one. Certificate checks stay on. The pilots' package is built
    // with FR_TEST_HOOKS=OFF: the program there has no such variable.
    if (const char* testUrl = std::getenv("FR_TEST_METAR_URL"); testUrl != nullptr && *testUrl) {
      weather::detail::MetarEndpoint endpoint = weather::detail::Production();
      endpoint.base_url = testUrl;
      weather::detail::get_metar(block, lat, lon, endpoint);
      return;
    }
#endif
    weather::get_metar(block, lat, lon);
  }
};

class WriterAdapter final : public recorder::ReportWriter {
 public:
  recorder::ReportWriteResult WriteReport(const JSON::Json_record& record,
                                          const std::string& folder, int64_t tickTime) override {
    const report::WriteResult written = report::WriteReport(record, folder, tickTime);
    if (written.ok()) return {};
    return {recorder::ReportWriteCode::kFailed, written.message};
  }
};

// Everything the loop touches during the run. Owned jointly by the worker
// and its thread, so a thread let go at the program's end never reaches
// freed memory.
struct Run {
  recorder::RecorderState state;
  recorder::WindowValues values;
  recorder::Cancellation cancellation;
  recorder::SystemClock clock;
  recorder::ThreadSleeper sleeper;
#ifdef _WIN32
  simlink::Win32Transport transport;
#else
  simlink::PosixTransport transport;
#endif
  simlink::FsuipcClient link{transport};
  MetarAdapter metar;
  WriterAdapter writer;
  SinkAdapter progress;
  recorder::FileJournalStore journal;
};

class RecorderWorker final : public Worker {
 public:
  // The fallback of a report that cannot be written into the chosen folder:
  // the working directory's "reports" folder, as the settings default it.
  explicit RecorderWorker(const std::filesystem::path& filesFolder) {
    std::error_code ec;
    const std::filesystem::path folder =
        filesFolder.empty() ? std::filesystem::current_path(ec) : filesFolder;
    if (!ec) run_->values.SetDefaultReportFolder(Settings(folder).DefaultFolder());
  }
  void SetVersionText(std::string text) override { run_->values.SetVersionText(std::move(text)); }
  void SetReportFolder(std::string folder) override {
    run_->values.SetReportFolder(std::move(folder));
  }
  void SetDecimalSeparator(std::string separator) override {
    run_->values.SetDecimalSeparator(std::move(separator));
  }
  int32_t iMsgSel() const override { return run_->state.iMsgSel.load(); }
  void set_iMsgSel(int32_t value) override { run_->state.iMsgSel.store(value); }
  int32_t iConnSel() const override { return run_->state.iConnSel.load(); }
  void set_iConnSel(int32_t value) override { run_->state.iConnSel.store(value); }
  int32_t iCntLanded() const override { return run_->state.iCntLanded.load(); }
  int32_t iCntQuit() const override { return run_->state.iCntQuit.load(); }
  uint32_t FSUIPC_FS_Version() const override { return run_->link.FS_Version(); }

  void Start(std::shared_ptr<ProgressSink> sink) override {
    run_->progress.sink = std::move(sink);
    // The loop retries a refused runtime folder silently; a report of code
    // 0 (no new status) makes the window redraw and tell the pilot.
    simlink::WatchRuntimeFolder([weak = std::weak_ptr<ProgressSink>(run_->progress.sink)] {
      if (const auto s = weak.lock()) s->ReportProgress(0);
    });
    // The same for an exchange refused for want of access rights.
    simlink::WatchSendAccess([weak = std::weak_ptr<ProgressSink>(run_->progress.sink)] {
      if (const auto s = weak.lock()) s->ReportProgress(0);
    });
    runner_.Start([run = run_] {
      recorder::Environment env{run->clock,    run->sleeper,      run->link,
                                run->progress, run->cancellation, run->progress,
                                run->values,   run->metar,        run->writer};
      env.journal = &run->journal;
      recorder::DoWorkEventArgs e;
      (void)recorder::FSUIPCread_DoWork(env, run->state, e);
    });
  }
  void CancelAsync() override {
    // The loop's time to end counts from here, whoever waits for it.
    runner_.StartJoinBound();
    run_->cancellation.CancelAsync();
  }
  bool WaitFinished(std::chrono::milliseconds bound) override {
    return runner_.WaitFinished(bound);
  }

 private:
  std::shared_ptr<Run> run_ = std::make_shared<Run>();
  ThreadRunner runner_{kJoinBound};  // destroyed first: joins or lets go
};

}  // namespace

std::unique_ptr<Worker> CreateRecorderWorker(const std::filesystem::path& filesFolder) {
  return std::make_unique<RecorderWorker>(filesFolder);
}

}  // namespace fr::app
