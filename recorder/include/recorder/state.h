// The recorder's state for one program run: the flags and counters shared by
// the loop, the event step and the flight phases, the loop's own per-tick
// values, and the one flight record. Nothing here is ever re-initialised: one
// run records one flight.
//
// Thread: the worker thread owns everything except the four atomics, which
// the window thread also touches (iMsgSel and iConnSel are written by the
// window when it applies a progress report; iCntLanded and iCntQuit are read
// by the window for its countdown texts).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "landing/analysis.h"
#include "report/record.h"

namespace fr::recorder {

// Host seconds kept in 32 bits (timerSec, timerTick, iTime250ktsCheck),
// widened back for comparison with the 64-bit tick time. The 32 bits are
// read as unsigned so that the comparison and the differences stay right
// after 19 Jan. 2038 (until 2106); before that this is the plain value.
[[nodiscard]] constexpr int64_t WidenHostSeconds(int32_t cut) {
  return static_cast<int64_t>(static_cast<uint32_t>(cut));
}

struct RecorderState {
  // Loop state.
  int32_t fFSUIPCRecord = 0;  // 1 while the simulator link is open
  int32_t fStartTrack = 0;    // 1 once recording has started
  int32_t fConLost = 0;       // 1 from a link failure while recording until recovery

  // Flight phases.
  int32_t fDuzoravStop = 0;  // 1 once the report file has been written
  int32_t fOFF = 0;          // 1 once the take-off data have been captured
  int32_t fON = 0;           // 1 from touch-down until a go-around
  int32_t f50ft = 0;
  // 1 while a report that could not be written waits for its next retry
  // (status 97); the flight is over but fDuzoravStop is still 0.
  int32_t fReportRetry = 0;
  std::atomic<int32_t> iCntLanded{0};  // counted seconds on the ground after touch-down
  std::atomic<int32_t> iCntQuit{0};    // counted seconds on the ground after the report
  int32_t iCntGA = 0;                  // counted seconds in the air after touch-down
  int32_t iCntTrack = 1;               // one more than the number of track samples

  // Host seconds cut to 32 bits; widened again for comparisons.
  int32_t timerSec = 0;   // tick time of the last once-per-second step
  int32_t timerTick = 0;  // tick time of the last track sample, 0 = none yet

  // Previous good tick.
  int32_t iIASPrev = 0;        // kt
  int32_t siRadioAltPrev = 0;  // ft
  int32_t iVSPrev = 0;         // ft/min

  // References of the event step, set when recording starts.
  int32_t iFuelCheck = 0;    // kg
  int32_t iTimeCompare = 0;  // minutes of the day
  int32_t iZFWCompare = 0;   // kg
  int32_t iDayCompare = 0;
  int32_t iYearCompare = 0;

  // Event latches.
  int32_t fSlew = 0;
  int32_t fPause = 0;
  int32_t fStall = 0;
  int32_t fOverspeed = 0;
  int32_t fCrash = 0;
  int32_t fCrashD = 0;  // 1 while the simulator's crash detection is known to be off
  int32_t fFuelI = 0;   // 1 while unlimited fuel is known to be on
  int32_t f250kts = 0;  // 1 while an interval above 250 kt below FL100 is open
  // Every engine counts as running before the first evidence.
  int32_t fEng1Start = 1;
  int32_t fEng2Start = 1;
  int32_t fEng3Start = 1;
  int32_t fEng4Start = 1;
  float fSimRatioCheck = 1.0F;  // last simulation rate above 0

  // Confirmation counters (counted seconds, 0 to 3).
  int32_t iCntStall = 0;
  int32_t iCntOvspd = 0;
  int32_t iCntIAS = 0;
  int32_t iE1StartCnt = 0;
  int32_t iE2StartCnt = 0;
  int32_t iE3StartCnt = 0;
  int32_t iE4StartCnt = 0;
  int32_t iE1StopCnt = 0;
  int32_t iE2StopCnt = 0;
  int32_t iE3StopCnt = 0;
  int32_t iE4StopCnt = 0;

  // Above 250 kt below FL100.
  int32_t iCnt250 = 0;           // seconds, closed intervals only
  int32_t i250Max = 0;           // kt
  int32_t iTime250ktsCheck = 0;  // start of the open interval, host seconds cut to 32 bits

  int32_t iCntEvent = 0;  // number of events stored in the record

  // Shared with the window thread.
  std::atomic<int32_t> iMsgSel{255};  // status code last applied by the window
  std::atomic<int32_t> iConnSel{0};   // simulator family last applied by the window

  // The loop's own values.
  int64_t tickTime = 0;  // host seconds of the current tick
  // The last non-empty title, UTF-8; empty while recording has not seen one
  // yet (it started while the aircraft was reloading).
  std::string lastAircraftTitle{std::string(1, '\0')};
  std::string clockText;    // sClkZ of the current tick
  int32_t trackPeriod = 2;  // seconds between track samples
  // The decimal separator of the host's regional settings, read once when
  // the loop starts (for the simulation-rate texts).
  std::string decimalSeparator{"."};

  // The one flight record, created when the loop starts.
  JSON::Json_record record;

  // The landing analysis beside the record (recorder/landing_step.h); it
  // never changes a value of the record.
  landing::LandingAnalysis landing;
};

}  // namespace fr::recorder
