#include "recorder/loop.h"

#include <cstdint>
#include <optional>
#include <string>

#include "recorder/events.h"
#include "recorder/journal.h"
#include "recorder/landing_step.h"
#include "recorder/phases.h"
#include "recorder/snapshot.h"

namespace fr::recorder {

namespace {

// Status codes sent to the window.
constexpr int32_t kCodeConnected = 0;
constexpr int32_t kCodeCheckSettings = 8;
constexpr int32_t kCodeWaitingForLiftOff = 9;
constexpr int32_t kCodeRecording = 10;
constexpr int32_t kCodeRecovered = 11;
constexpr int32_t kCodeResuming = kCodeResumingFlight;
constexpr int32_t kCodeLinkLost = 98;
constexpr int32_t kCodeCrash = 99;
constexpr int32_t kCodeReportDone = 100;
constexpr int32_t kCodeWelcome = 255;

// Simulator families.
constexpr int32_t kFamilyNone = 0;
constexpr int32_t kFamilyFsuipc = 1;
constexpr int32_t kFamilyXPlane = 2;

// Why an unfinished flight was not resumed, told once to the window.
int32_t RefusalCode(ResumeRefusal refusal) {
  switch (refusal) {
    case ResumeRefusal::kOtherAircraft:
      return kCodeResumeOtherAircraft;
    case ResumeRefusal::kOtherFamily:
      return kCodeResumeOtherFamily;
    case ResumeRefusal::kTooOld:
      return kCodeResumeTooOld;
    case ResumeRefusal::kTooFar:
      return kCodeResumeTooFar;
    default:
      return kCodeResumeUnreadable;
  }
}

enum class TickOutcome { kGoodTick, kLinkFailed, kEndRoutine };

// The link answers for X-Plane when the top four bits of the XPUIPC version
// word are 2 and the simulator code is 8.
bool IsXPlane(const simlink::Link& link) {
  return (link.XPUIPC_Version() >> 28) == 2U && link.FS_Version() == 8U;
}

int32_t FamilyOf(const simlink::Link& link) {
  return IsXPlane(link) ? kFamilyXPlane : kFamilyFsuipc;
}

void ConnectAttempt(Environment& env, RecorderState& state) {
  uint32_t result = 0;
  if (!env.link.FSUIPC_Open(0, &result)) return;  // retried silently after the sleep
  env.progress.ReportProgress(kCodeConnected, IsXPlane(env.link) ? kFamilyXPlane : kFamilyFsuipc);
  state.fFSUIPCRecord = 1;
}

// Waiting for the flight: decides whether recording may start on this tick.
bool MayStartRecording(Environment& env, RecorderState& state, const SimSnapshot& snap) {
  if (snap.iNotReady != 0) return false;
  if (state.iConnSel.load(std::memory_order_relaxed) != kFamilyXPlane &&
      (snap.iCrashDetect == 0 || snap.iFuelUnlim != 0)) {
    env.progress.ReportProgress(kCodeCheckSettings);
    return false;
  }
  if (snap.iInMenu != 0 || snap.iPause != 0 || snap.iSlew != 0 || snap.iCrashed != 0 ||
      snap.iOnGround != 0 || snap.siRadioAlt >= 100) {
    env.progress.ReportProgress(kCodeWaitingForLiftOff);
    return false;
  }
  return true;
}

// Runs once, on the lift-off tick: the start block and the event references.
// Nothing else of the recording runs on this tick.
void StartRecording(Environment& env, RecorderState& state, const SimSnapshot& snap) {
  state.fStartTrack = 1;
  env.progress.ReportProgress(kCodeRecording);
  // A title read empty (the aircraft reloading) leaves the start block's
  // aircraft empty; the event step fills it from the first title after.
  std::string title = snap.AircraftTitle();
  auto& start = *state.record.start_rec;
  start.Clk_simu_Z = getDateSim(snap.iDayOfYear, snap.iYear) + " " + snap.sClkZ;
  start.Acft = title;
  start.Duzorav = env.window.VersionText();
  state.iFuelCheck = snap.iFuel;
  state.lastAircraftTitle = std::move(title);
  state.iTimeCompare = snap.iHourZ * 60 + snap.iMinZ;
  state.iZFWCompare = snap.iZFW;
  state.iDayCompare = snap.iDayOfYear;
  state.iYearCompare = snap.iYear;
}

void CrashEnd(Environment& env, RecorderState& state) {
  env.link.FSUIPC_Close();
  state.fStartTrack = 0;
  state.fFSUIPCRecord = 0;
  env.progress.ReportProgress(kCodeCrash, kFamilyNone);
  env.cancellation.CancelAsync();
}

// The once-per-second step: at most once per host-clock second, on the first
// recording tick that sees a new second.
// True when it ran.
bool OncePerSecondStep(Environment& env, RecorderState& state, const SimSnapshot& snap) {
  if (state.tickTime <= WidenHostSeconds(state.timerSec)) return false;
  state.timerSec = static_cast<int32_t>(state.tickTime);
  // The retry of a pending report, then the landed, closing and go-around
  // second counters.
  RunSecondCounters(env, state, snap);
  if (state.fDuzoravStop == 0) {
    RunAlertCounters(state, snap);
    RunTrackSampling(state, snap);
  }
  RunEngineCounters(state, snap);
  return true;
}

// A host clock set back (by hand or by a time service) would hold the
// once-per-second work, the track and the time above 250 kt until it had
// caught up again. Their anchors move back with it: the second the clock now
// shows counts as the one last counted, so the next new second is counted as
// usual. The record keeps the clock's own time stamps. A clock set forward
// needs nothing here: the counters count once-per-second steps, not time.
void FollowHostClockSetBack(RecorderState& state) {
  const int64_t lastCounted = WidenHostSeconds(state.timerSec);
  if (state.tickTime >= lastCounted) return;
  const int64_t step = state.tickTime - lastCounted;
  const auto shifted = [step](int32_t cut) {
    return static_cast<int32_t>(WidenHostSeconds(cut) + step);
  };
  state.timerSec = shifted(state.timerSec);
  if (state.timerTick != 0) state.timerTick = shifted(state.timerTick);
  if (state.f250kts == 1) state.iTime250ktsCheck = shifted(state.iTime250ktsCheck);
}

// A tick while recording (fStartTrack = 1).
TickOutcome RecordingTick(Environment& env, RecorderState& state, const SimSnapshot& snap,
                          bool& secondCounted) {
  if (state.fConLost == 1) {
    // Recovery needs the simulator ready to fly and out of its menus; the
    // recovering tick runs nothing else of the recording.
    if (snap.iNotReady == 0 && snap.iInMenu == 0) {
      state.tickTime = env.clock.NowSeconds();
      JSON::record_event(state.record, state.iCntEvent, state.tickTime,
                         "Connection to SIM recovered.");
      state.fConLost = 0;
      env.progress.ReportProgress(kCodeRecovered);
    }
    return TickOutcome::kGoodTick;
  }

  // The landing analysis follows the flight until it is over (the report
  // written, or waiting for a retry), the tick that ends it included.
  const bool flightOverBefore = state.fDuzoravStop == 1 || state.fReportRetry == 1;
  state.trackPeriod = snap.iAltMSL > 15000 ? 120 : 2;
  state.tickTime = env.clock.NowSeconds();
  state.clockText = snap.sClkZ;
  FollowHostClockSetBack(state);

  if (state.fDuzoravStop != 1) {
    if (RunEventStep(state, snap, state.tickTime) == EventStepResult::kCrashEnd) {
      CrashEnd(env, state);
      return TickOutcome::kEndRoutine;
    }
    RunTakeOffCapture(env, state, snap);
  }

  // Before the landing the 50 ft sample and the touch-down; after it the
  // go-around, the report and ExitProgram(). A crash after the first landed
  // second has set the landed count to 60 in the event step above, so the
  // report of this very tick holds the crash event and not yet this second's
  // track sample. A report that cannot be written is kept and retried.
  RunPhaseStep(env, state, snap);
  if (!flightOverBefore && env.landingAnalysis) RunLandingStep(env, state, snap);

  secondCounted = OncePerSecondStep(env, state, snap);
  return TickOutcome::kGoodTick;
}

// The first good ticks after a start that found an unfinished journal: wait
// for the simulator to be ready and out of its menus, then resume the flight
// or set the journal aside and tell the window why.
void ResumeOrRefuse(Environment& env, RecorderState& state, const SimSnapshot& snap,
                    JournalKeeper& journal) {
  if (!journal.PendingPoint()) {
    journal.SetPendingAside();
    env.progress.ReportProgress(kCodeResumeUnreadable);
    return;
  }
  if (snap.iNotReady != 0 || snap.iInMenu != 0) {
    env.progress.ReportProgress(kCodeResuming);
    return;
  }
  const int32_t family = FamilyOf(env.link);
  const int64_t now = env.clock.NowSeconds();
  const ResumeCheck check = CheckResume(*journal.PendingPoint(), family, snap, now);
  if (check.refusal == ResumeRefusal::kUndecided) {
    env.progress.ReportProgress(kCodeResuming);
    return;
  }
  if (check.refusal != ResumeRefusal::kNone) {
    // Refused only when the rules fail for a while: a simulator that has
    // just loaded may show a stale title or position for a moment.
    if (!journal.RefusedAgain()) {
      env.progress.ReportProgress(kCodeResuming);
      return;
    }
    journal.SetPendingAside();
    env.progress.ReportProgress(RefusalCode(check.refusal));
    return;
  }
  journal.ResumeRulesHeld();
  // As after a recovered link: the resuming tick runs nothing else.
  journal.Resume(state, now, family, snap, env.window.ReportFolder(),
                 env.window.DefaultReportFolder());
  state.clockText = snap.sClkZ;
  env.progress.ReportProgress(kCodeRecovered);
}

// The report writer as the loop hands it to the flight phases: the journal
// names the report durably before the report is written, and the path of a
// report written is kept for the landing file, written once the tick is over.
class JournaledReportWriter final : public ReportWriter {
 public:
  JournaledReportWriter(ReportWriter& inner, JournalKeeper& journal, const RecorderState& state,
                        const SimSnapshot& snap, simlink::Link& link)
      : inner_(inner), journal_(journal), state_(state), snap_(snap), link_(link) {}
  ReportWriteResult WriteReport(const JSON::Json_record& record, const std::string& folder,
                                int64_t tickTime) override {
    journal_.BeforeReport(state_, snap_, FamilyOf(link_), folder, tickTime);
    ReportWriteResult result = inner_.WriteReport(record, folder, tickTime);
    if (result.ok()) written_ = Written{folder, tickTime};
    return result;
  }
  bool WriteLandingFile(const landing::LandingResult& result, const std::string& folder,
                        int64_t tickTime) override {
    return inner_.WriteLandingFile(result, folder, tickTime);
  }
  // Where the report written since the last call went, if one was.
  struct Written {
    std::string folder;
    int64_t tickTime;
  };
  std::optional<Written> TakeWritten() {
    std::optional<Written> written = std::move(written_);
    written_.reset();
    return written;
  }

 private:
  ReportWriter& inner_;
  JournalKeeper& journal_;
  const RecorderState& state_;
  const SimSnapshot& snap_;
  simlink::Link& link_;
  std::optional<Written> written_;
};

TickOutcome Tick(Environment& env, RecorderState& state, SimSnapshot& snap, JournalKeeper& journal,
                 JournaledReportWriter& writer) {
  if (!ReadSnapshot(env.link, snap, env.landingAnalysis)) return TickOutcome::kLinkFailed;
  if (state.fStartTrack == 0) {
    if (journal.HasPending()) {
      ResumeOrRefuse(env, state, snap, journal);
    } else if (MayStartRecording(env, state, snap)) {
      StartRecording(env, state, snap);
      journal.Begin(env.window.ReportFolder(), env.window.DefaultReportFolder(), state.tickTime);
      journal.AfterTick(state, snap, FamilyOf(env.link), false);
    }
    return TickOutcome::kGoodTick;
  }
  bool secondCounted = false;
  const TickOutcome outcome = RecordingTick(env, state, snap, secondCounted);
  // The landing file beside a report written on this tick, with the
  // analysis of the tick included.
  if (const auto report = writer.TakeWritten()) {
    if (!WriteLandingBeside(writer, report->folder, report->tickTime, state.landing)) {
      journal.KeepForLandingFile();
    }
  }
  if (outcome == TickOutcome::kEndRoutine || state.fDuzoravStop == 1) {
    // A written report or a crash ends the flight: it is never resumed.
    journal.End();
  } else {
    journal.AfterTick(state, snap, FamilyOf(env.link), secondCounted);
  }
  return outcome;
}

void LinkFailure(Environment& env, RecorderState& state) {
  env.link.FSUIPC_Close();
  if (state.fStartTrack == 0) {
    env.progress.ReportProgress(kCodeWelcome, kFamilyNone);
  } else {
    env.progress.ReportProgress(kCodeLinkLost, kFamilyNone);
    if (state.fConLost == 0) {
      // The loss is recorded once, however many failures follow.
      state.tickTime = env.clock.NowSeconds();
      JSON::record_event(state.record, state.iCntEvent, state.tickTime, "Connection to SIM lost.");
      state.fConLost = 1;
    }
  }
  state.fFSUIPCRecord = 0;
}

LoopEnd RunLoop(Environment& env, RecorderState& state, DoWorkEventArgs& e, JournalKeeper& journal,
                SimSnapshot& snap, JournaledReportWriter& writer);

}  // namespace

void ExitProgram(Environment& env, RecorderState& state) {
  env.link.FSUIPC_Close();
  state.fStartTrack = 0;
  state.fFSUIPCRecord = 0;
  env.progress.ReportProgress(kCodeReportDone, kFamilyNone);
  env.cancellation.CancelAsync();
  env.applicationExit.RequestExit();
}

LoopEnd FSUIPCread_DoWork(Environment& env, RecorderState& state, DoWorkEventArgs& e) {
  state.tickTime = env.clock.NowSeconds();
  state.lastAircraftTitle = std::string(1, '\0');
  state.record = JSON::NewFlightRecord();
  state.decimalSeparator = env.window.DecimalSeparator();
  if (state.decimalSeparator.empty()) state.decimalSeparator = HostDecimalSeparator();

  // An unfinished flight of an earlier run is looked for in the report
  // folder, then in the default one; orphan temporary report files go.
  JournalKeeper journal(env.journal);
  journal.LookForUnfinished({env.window.ReportFolder(), env.window.DefaultReportFolder()},
                            env.clock.NowSeconds());
  // A flight that ended while its report was being written gets it now.
  (void)journal.WriteFinishedReports(env.reportWriter);

  // The report is written only after the journal names it durably.
  SimSnapshot snap;
  JournaledReportWriter reportWriter(env.reportWriter, journal, state, snap, env.link);
  Environment journaled{env.clock,        env.sleeper,         env.link,           env.progress,
                        env.cancellation, env.applicationExit, env.window,         env.metar,
                        reportWriter,     env.journal,         env.landingAnalysis};
  return RunLoop(journaled, state, e, journal, snap, reportWriter);
}

namespace {

LoopEnd RunLoop(Environment& env, RecorderState& state, DoWorkEventArgs& e, JournalKeeper& journal,
                SimSnapshot& snap, JournaledReportWriter& writer) {
  while (true) {
    if (env.cancellation.CancellationPending()) {
      // On the window's cancellation the program is closing; the link is
      // left to its owner.
      e.Cancel = true;
      return LoopEnd::kCancelled;
    }
    if (state.fFSUIPCRecord == 0) {
      ConnectAttempt(env, state);
    } else {
      switch (Tick(env, state, snap, journal, writer)) {
        case TickOutcome::kGoodTick:
          state.iIASPrev = snap.iIAS;
          state.siRadioAltPrev = snap.siRadioAlt;
          state.iVSPrev = snap.iVS;
          break;
        case TickOutcome::kLinkFailed:
          LinkFailure(env, state);
          break;
        case TickOutcome::kEndRoutine:
          return LoopEnd::kCrashed;
      }
    }
    env.sleeper.Sleep(kPassSleepMs);
  }
}

}  // namespace

}  // namespace fr::recorder
