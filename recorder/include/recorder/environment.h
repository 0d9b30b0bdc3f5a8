// Everything the recording loop reaches outside itself: the host clock, the
// sleep, the simulator link, the progress reports to the window, the
// cancellation flag, the application-exit request, the window's values, the
// METAR fetch and the report writer. Production adapters for the clock and
// the sleep are in system_environment.h; tests substitute virtual ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "landing/landing_file.h"
#include "report/record.h"
#include "simlink/link.h"

namespace fr::recorder {

// The host clock. Called on the worker thread only.
class HostClock {
 public:
  virtual ~HostClock() = default;
  // Whole seconds since 1970-01-01 00:00:00 UTC.
  [[nodiscard]] virtual int64_t NowSeconds() = 0;
  // The same in milliseconds (the landing analysis's contact times).
  [[nodiscard]] virtual int64_t NowMilliseconds() { return NowSeconds() * 1000; }
  // A clock that is never set back, in milliseconds from any origin (the
  // landing analysis's durations).
  [[nodiscard]] virtual int64_t MonotonicMilliseconds() { return NowSeconds() * 1000; }
};

// Sleep of the worker thread. Called on the worker thread only.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void Sleep(uint32_t milliseconds) = 0;
};

// Progress reports to the window. Called on the worker thread; an
// implementation queues the report for the window thread and returns at once
// (it must never block on the window). The window applies the reports in the
// order sent: a non-zero code goes to iMsgSel, a family to iConnSel.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // A report without a family: the window keeps the family it has.
  virtual void ReportProgress(int32_t code) = 0;
  // A report carrying the simulator family (0 none, 1 FSUIPC, 2 X-Plane).
  virtual void ReportProgress(int32_t code, int32_t family) = 0;
  // The landing line: sent when a contact has been measured and again
  // whenever a figure of the landing moves (a bounce, the G window, the
  // grade). Queued like the progress reports, in the same order.
  virtual void ReportLanding(const landing::LandingSummary& summary) { (void)summary; }
};

// The worker's cancellation flag. Any thread may call both operations.
class Cancellation {
 public:
  [[nodiscard]] bool CancellationPending() const {
    return pending_.load(std::memory_order_acquire);
  }
  void CancelAsync() { pending_.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> pending_{false};
};

// The application-wide exit request, used by the worker when the closing
// countdown is over. Must not block the worker on the window thread.
class ApplicationExit {
 public:
  virtual ~ApplicationExit() = default;
  virtual void RequestExit() = 0;
};

// The window values the worker reads: the version text ("V1.3"), the report
// folder and the default report folder (the working directory's "reports"
// folder, where a report goes when the chosen folder cannot be written).
// The window thread sets them; any thread may read them.
class WindowValues {
 public:
  void SetVersionText(std::string text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    versionText_ = std::move(text);
  }
  void SetReportFolder(std::string folder) {
    const std::lock_guard<std::mutex> lock(mutex_);
    reportFolder_ = std::move(folder);
  }
  void SetDefaultReportFolder(std::string folder) {
    const std::lock_guard<std::mutex> lock(mutex_);
    defaultReportFolder_ = std::move(folder);
  }
  // The user's decimal separator as the window found it; empty: the loop
  // asks the C locale (HostDecimalSeparator).
  void SetDecimalSeparator(std::string separator) {
    const std::lock_guard<std::mutex> lock(mutex_);
    decimalSeparator_ = std::move(separator);
  }
  [[nodiscard]] std::string VersionText() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return versionText_;
  }
  [[nodiscard]] std::string ReportFolder() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return reportFolder_;
  }
  [[nodiscard]] std::string DefaultReportFolder() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return defaultReportFolder_;
  }
  [[nodiscard]] std::string DecimalSeparator() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return decimalSeparator_;
  }

 private:
  mutable std::mutex mutex_;
  std::string versionText_;
  std::string reportFolder_;
  std::string defaultReportFolder_;
  std::string decimalSeparator_;
};

// The METAR retrieval of the take-off and landing area. Runs on the worker
// and may take seconds; it never fails: failures become the sentence stored
// in the block's METAR part.
class MetarFetcher {
 public:
  virtual ~MetarFetcher() = default;
  virtual void get_metar(JSON::Json_arpt_data& block, double lat, double lon) = 0;
};

enum class ReportWriteCode { kOk, kFailed };

struct [[nodiscard]] ReportWriteResult {
  ReportWriteCode code = ReportWriteCode::kOk;
  std::string message;
  [[nodiscard]] bool ok() const { return code == ReportWriteCode::kOk; }
};

// The report writer: writes the record into folder as a file named after
// tickTime (host seconds since 1970 UTC). Runs on the worker.
class ReportWriter {
 public:
  virtual ~ReportWriter() = default;
  virtual ReportWriteResult WriteReport(const JSON::Json_record& record, const std::string& folder,
                                        int64_t tickTime) = 0;
  // The landing analysis's file beside the report written into folder
  // under tickTime's name (landing/landing_file.h). False when it could not
  // be written; the report stands either way.
  virtual bool WriteLandingFile(const landing::LandingResult& result, const std::string& folder,
                                int64_t tickTime);
};

// The path of the report written into folder under tickTime's name.
[[nodiscard]] std::string ReportPathOf(const std::string& folder, int64_t tickTime);

class JournalStore;  // recorder/journal.h

// The loop's view of the outside world for one run. Every member must
// outlive the run; the loop owns none of them.
struct Environment {
  HostClock& clock;
  Sleeper& sleeper;
  simlink::Link& link;
  ProgressSink& progress;
  Cancellation& cancellation;
  ApplicationExit& applicationExit;
  const WindowValues& window;
  MetarFetcher& metar;
  ReportWriter& reportWriter;
  // The flight journal's files; null: no journal, no resume.
  JournalStore* journal = nullptr;
  // The landing analysis and its reads. Off, the loop reads and records
  // exactly what it did before the analysis existed: the tests compare the
  // reports of both ways byte for byte.
  bool landingAnalysis = true;
};

}  // namespace fr::recorder
