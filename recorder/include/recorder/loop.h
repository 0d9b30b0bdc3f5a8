// The recording loop: connects to the simulator, waits for lift-off, records
// the flight tick by tick and survives a lost link. One run per program run,
// on the worker thread.
#pragma once

#include "recorder/environment.h"
#include "recorder/state.h"

namespace fr::recorder {

// The worker's arguments: Cancel is set by the loop when it ends because
// cancellation was requested.
struct DoWorkEventArgs {
  bool Cancel = false;
};

enum class LoopEnd {
  kCancelled,  // cancellation seen (before the first pass or after a sleep); Cancel set
  kCrashed,    // a crash abandoned the flight: status 99, CancelAsync(), Cancel not set
};

// Runs the loop until it ends. A pass is a connect attempt while the link is
// closed and a tick while it is open; every pass that does not end the loop
// is followed by a 180 ms sleep. Creates state.record at its start.
// Runs on the worker thread only; env and state must outlive the call.
LoopEnd FSUIPCread_DoWork(Environment& env, RecorderState& state, DoWorkEventArgs& e);

// The program's exit once the closing countdown is over, called by the phase
// step: closes the link, clears fStartTrack and fFSUIPCRecord, reports 100
// with family 0, asks for the worker's cancellation and for the application
// to exit. The tick then goes on; the loop ends after its next sleep.
void ExitProgram(Environment& env, RecorderState& state);

// Status codes of the resume of an unfinished flight: waiting for the
// simulator to be ready, then (once, instead) why the flight was not resumed.
inline constexpr int32_t kCodeResumingFlight = 12;
inline constexpr int32_t kCodeResumeOtherAircraft = 41;
inline constexpr int32_t kCodeResumeOtherFamily = 42;
inline constexpr int32_t kCodeResumeTooOld = 43;
inline constexpr int32_t kCodeResumeTooFar = 44;
inline constexpr int32_t kCodeResumeUnreadable = 45;

// The pause after every pass, in milliseconds.
inline constexpr uint32_t kPassSleepMs = 180;

}  // namespace fr::recorder
