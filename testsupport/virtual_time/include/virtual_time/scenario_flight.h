// A bundled (or hand-made) scenario flown through the real recording loop:
// the FSUIPC client over the in-process emulator, the scenario player
// applying the values before every connect and exchange, virtual time moved
// by the loop's sleeps and the link's pauses, and by default the real report
// writer into a temporary folder and a fixed METAR text.
//
// Seams for fault tests: the scenario's time may differ from the host time
// (a simulator that stands still), module faults can be forced on top of the
// scenario's own, the METAR fetch and the report writer can be replaced, and
// a hook sees every exchange and every progress report.
//
// Thread: one test thread; the loop runs on it inside Fly().
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modserver/module.h"
#include "recorder/environment.h"
#include "recorder/journal.h"
#include "recorder/loop.h"
#include "recorder/state.h"
#include "report/report_file.h"
#include "simemu/scenario.h"

namespace fr::testsupport {

class ScenarioFlight : public recorder::HostClock,
                       public recorder::Sleeper,
                       public recorder::ProgressSink,
                       public recorder::ApplicationExit,
                       public recorder::MetarFetcher,
                       public recorder::ReportWriter {
 public:
  // 2024-05-14 12:00:00 UTC.
  static constexpr int64_t kStartMs = 1715688000LL * 1000;
  // What the default METAR fetch stores.
  static constexpr const char* kMetarText = "LFLL 141200Z 19008KT CAVOK 15/05 Q1018";

  // tag names the temporary report folder (unique per process). The window's
  // report folder is that folder; its default folder is empty (no fallback)
  // unless a test sets one.
  ScenarioFlight(simemu::Scenario scenario, const std::string& tag);
  ~ScenarioFlight() override;
  ScenarioFlight(const ScenarioFlight&) = delete;
  ScenarioFlight& operator=(const ScenarioFlight&) = delete;

  recorder::LoopEnd Fly();

  // Virtual host time.
  [[nodiscard]] int64_t NowMs() const { return nowMs_; }
  [[nodiscard]] double Seconds() const { return static_cast<double>(nowMs_ - kStartMs) / 1000.0; }
  void AdvanceMs(int64_t ms) { nowMs_ += ms; }
  // A record time stamp as seconds since the start of the run.
  [[nodiscard]] double SecondsOf(int64_t ts) const {
    return static_cast<double>(ts) - static_cast<double>(kStartMs / 1000);
  }

  // --- Seams (set before Fly) ---
  // Called before every connect and every exchange reaches the module,
  // before the scenario is applied; may move the clock. isOpen tells a
  // connect from a tick's exchange.
  std::function<void(bool isOpen)> beforeExchange;
  // The scenario's time, in seconds, for the current host time (default:
  // the host time since the start).
  std::function<double()> scenarioSeconds;
  // Switched on in the module on top of the scenario's own faults (boolean
  // switches add, answerLateMs applies when non-zero).
  modserver::ModuleFaults forcedFaults;
  // Called after the window has applied each report.
  std::function<void(int32_t code)> onProgress;
  // Replace the METAR fetch / the report writer; not owned.
  recorder::MetarFetcher* metar = nullptr;
  recorder::ReportWriter* writer = nullptr;
  // The flight journal's files; null (the default): no journal.
  recorder::JournalStore* journal = nullptr;
  // The landing analysis on (the default) or off.
  bool landingAnalysis = true;
  // Every landing line sent to the window, in order.
  std::vector<landing::LandingSummary> landingLines;

  [[nodiscard]] modserver::Module& Module() { return module_; }
  [[nodiscard]] recorder::WindowValues& Window() { return window_; }
  [[nodiscard]] recorder::RecorderState& State() { return state_; }
  [[nodiscard]] const simemu::Scenario& GetScenario() const { return scenario_; }
  [[nodiscard]] const std::filesystem::path& Folder() const { return folder_; }
  // Regular files in a folder (full paths, sorted); empty when it is missing.
  [[nodiscard]] static std::vector<std::string> FilesIn(const std::filesystem::path& folder);
  [[nodiscard]] std::vector<std::string> FilesInFolder() const { return FilesIn(folder_); }

  // --- What the run produced ---
  struct Code {
    int32_t code;
    double seconds;
  };
  std::vector<Code> codes;
  // Paths of the reports the default writer wrote.
  std::vector<std::string> reports;
  // Paths of the landing files it wrote beside them.
  std::vector<std::string> landingFiles;
  // Both, sorted as FilesIn lists them.
  [[nodiscard]] std::vector<std::string> WrittenFiles() const;
  struct WriteAttempt {
    std::string folder;
    int64_t tick;
    bool ok;
    std::string message;
  };
  // Every call of the default writer.
  std::vector<WriteAttempt> writeAttempts;
  int exitRequests = 0;
  bool ranIntoGuard = false;
  int64_t exchanges = 0;  // tick exchanges the loop asked for (good or not)

  // HostClock
  int64_t NowSeconds() override { return nowMs_ / 1000; }
  int64_t NowMilliseconds() override { return nowMs_; }
  int64_t MonotonicMilliseconds() override { return nowMs_; }
  // Sleeper: a run that outlasts its scenario by ten minutes is cancelled.
  void Sleep(uint32_t ms) override;
  // ProgressSink: the window applies every report at once.
  void ReportProgress(int32_t code) override;
  void ReportProgress(int32_t code, int32_t family) override;
  void ReportLanding(const landing::LandingSummary& summary) override {
    landingLines.push_back(summary);
  }
  void RequestExit() override { ++exitRequests; }
  // MetarFetcher: kMetarText, or the replacement.
  void get_metar(JSON::Json_arpt_data& block, double lat, double lon) override;
  // ReportWriter: report::WriteReport, or the replacement.
  recorder::ReportWriteResult WriteReport(const JSON::Json_record& record,
                                          const std::string& folder, int64_t tick) override;
  // The landing file beside the report, or the replacement's.
  bool WriteLandingFile(const landing::LandingResult& result, const std::string& folder,
                        int64_t tick) override;

 private:
  class TimedLink;
  struct Link;
  void Apply(bool isOpen);

  simemu::Scenario scenario_;
  std::filesystem::path folder_;
  int64_t nowMs_ = kStartMs;
  modserver::Module module_;
  std::unique_ptr<Link> link_;
  recorder::RecorderState state_;
  recorder::Cancellation cancellation_;
  recorder::WindowValues window_;
  recorder::DoWorkEventArgs args_;
};

// Reads a report file and decodes it (an unreadable file decodes as empty).
report::DecodeResult DecodeReportFile(const std::string& path);

}  // namespace fr::testsupport
