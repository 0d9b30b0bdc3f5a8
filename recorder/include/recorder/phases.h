// The flight phases and the track: where the recorded flight stands (take-off
// pending, airborne, landed, closing), the airport blocks and the lift-off,
// 50 ft and touch-down samples, the go-around, the end of the record with its
// report file, the closing countdown and the program's exit, and the track
// sampled every 2 s (every 120 s above 15000 ft MSL).
//
// The loop runs these steps within a recording tick, in this order: the
// take-off capture right after the event step (both only while the report has
// not been written); the phase step; then, inside the once-per-second step,
// the second counters first and, while the report has not been written, the
// track sample after the alert counters. None of them runs on the tick that
// starts recording or while the link is lost.
//
// A report that cannot be written is kept: the phase step reports status 97
// (kCodeReportRetry) and sets fReportRetry; from then on every once-per-second
// step tries again, the window's current report folder first, then the
// default folder. The first write that succeeds ends the record as usual
// (status 100, fDuzoravStop := 1, closing countdown). While the retry is
// pending the flight counts as over: the landed count stays at 60, no
// go-around is declared, no track sample is taken and the landing data stay.
//
// Thread: the worker thread only. iCntLanded and iCntQuit are atomics stored
// here and read by the window; iMsgSel is read with a plain atomic load.
#pragma once

#include <cstdint>

#include "recorder/environment.h"
#include "recorder/snapshot.h"
#include "recorder/state.h"

namespace fr::recorder {

// Status codes sent by the flight phases.
inline constexpr int32_t kCodeGoAround = 11;
inline constexpr int32_t kCodeLanded = 20;
inline constexpr int32_t kCodeReportRetry = 97;
inline constexpr int32_t kCodeReportWritten = 100;

// Counted seconds: on the ground before the record ends and before the
// program closes; in the air after touch-down before a go-around.
inline constexpr int32_t kLandedSeconds = 60;
inline constexpr int32_t kQuitSeconds = 60;
inline constexpr int32_t kGoAroundSeconds = 5;

// The take-off capture: when fOFF = 0 and the simulator is ready, out of its
// menus, not paused, not slewing, not crashed and in the air, fills take_off
// (eleven values and its METAR, waiting for the fetch), sets iZFWCompare,
// takes the lift_off sample at state.tickTime and sets fOFF.
void RunTakeOffCapture(Environment& env, RecorderState& state, const SimSnapshot& snap);

// The phase step, on every recording tick. Once landed (fON = 1): the
// go-around, else the end of the record (report written at state.tickTime
// into the window's report folder), else the exit when the closing countdown
// is over (ExitProgram). Before touch-down and while the report has not been
// written: the 50 ft sample (descending only, re-armed above 50 ft) and the
// touch-down (landing block, its METAR, touch_down sample, status 20).
void RunPhaseStep(Environment& env, RecorderState& state, const SimSnapshot& snap);

// First part of the once-per-second step: the retry of a report that could
// not be written, then the landed (status 20), closing (status 100) and
// go-around second counters. Both countdowns stop at 60.
void RunSecondCounters(Environment& env, RecorderState& state, const SimSnapshot& snap);

// The track sample, inside the once-per-second step while the report has not
// been written: appended when state.tickTime has reached the last sample's
// time plus state.trackPeriod, when there is no sample yet, or at the second
// that completes the landed count.
void RunTrackSampling(RecorderState& state, const SimSnapshot& snap);

}  // namespace fr::recorder
