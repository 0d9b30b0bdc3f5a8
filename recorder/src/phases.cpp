#include "recorder/phases.h"

#include <string>

#include "recorder/loop.h"
#include "report/record.h"

namespace fr::recorder {

namespace {

// The eleven values shared by the take-off and the landing blocks.
void FillAirportBlock(JSON::Json_arpt_data& block, const SimSnapshot& snap) {
  block.Baro = snap.iBaro;
  block.CldCeiling = snap.iCldCeiling;
  block.QNH = snap.iQNH;
  block.Visi = snap.iVisi;
  block.OAT = snap.iOAT;
  block.WdDeg = snap.iWdDeg;
  block.WdKts = snap.iWdKts;
  block.IAS = snap.iIAS;
  block.HDG = snap.iHDG;
  block.ZFW = snap.iZFW;
  block.Fuel = snap.iFuel;
}

void FillSample(JSON::Json_ldg_data& sample, int64_t tickTime, const SimSnapshot& snap,
                int32_t vario) {
  sample.TS = tickTime;
  sample.RadioAlt = snap.siRadioAlt;
  sample.Vario = vario;
  sample.ias = snap.iIAS;
}

void ReportWritten(Environment& env, RecorderState& state) {
  state.fReportRetry = 0;
  env.progress.ReportProgress(kCodeReportWritten);
  state.fDuzoravStop = 1;
}

// The end of the record: the end block from the 250 kt statistics, then the
// report into the window's current folder. A failed write keeps the record
// for the retries of the once-per-second step.
void EndOfRecord(Environment& env, RecorderState& state) {
  state.record.end_rec->FL100SpdTime = state.iCnt250;
  state.record.end_rec->FL100SpdMax = state.i250Max;
  const ReportWriteResult written =
      env.reportWriter.WriteReport(state.record, env.window.ReportFolder(), state.tickTime);
  if (written.ok()) {
    ReportWritten(env, state);
    return;
  }
  state.fReportRetry = 1;
  env.progress.ReportProgress(kCodeReportRetry);
}

// One retry of a pending report: the folder the window shows now (the pilot
// may have chosen another meanwhile), then the default folder. The status
// is told again after every failed retry, so that a recovery report (11) in
// between does not leave the window saying the recording goes on.
void RetryReport(Environment& env, RecorderState& state) {
  const std::string folder = env.window.ReportFolder();
  if (env.reportWriter.WriteReport(state.record, folder, state.tickTime).ok()) {
    ReportWritten(env, state);
    return;
  }
  const std::string fallback = env.window.DefaultReportFolder();
  if (!fallback.empty() && fallback != folder &&
      env.reportWriter.WriteReport(state.record, fallback, state.tickTime).ok()) {
    ReportWritten(env, state);
    return;
  }
  env.progress.ReportProgress(kCodeReportRetry);
}

void GoAround(Environment& env, RecorderState& state) {
  state.fON = 0;
  state.iCntLanded.store(0, std::memory_order_relaxed);
  env.progress.ReportProgress(kCodeGoAround);
  state.iCntGA = 0;
}

void TouchDown(Environment& env, RecorderState& state, const SimSnapshot& snap) {
  FillAirportBlock(*state.record.landing, snap);
  env.metar.get_metar(*state.record.landing, snap.dLat, snap.dLon);
  // The gear often meets the ground between two ticks: the previous tick's
  // sink rate can be the harder one.
  const int32_t vario = snap.iVS < state.iVSPrev ? snap.iVS : state.iVSPrev;
  FillSample(*state.record.touch_down, state.tickTime, snap, vario);
  state.fON = 1;
  env.progress.ReportProgress(kCodeLanded);
}

}  // namespace

void RunTakeOffCapture(Environment& env, RecorderState& state, const SimSnapshot& snap) {
  if (state.fOFF != 0) return;
  if (snap.iNotReady != 0 || snap.iInMenu != 0 || snap.iPause != 0 || snap.iSlew != 0 ||
      snap.iCrashed != 0 || snap.iOnGround != 0) {
    return;
  }
  FillAirportBlock(*state.record.take_off, snap);
  state.iZFWCompare = snap.iZFW;
  env.metar.get_metar(*state.record.take_off, snap.dLat, snap.dLon);
  FillSample(*state.record.lift_off, state.tickTime, snap, snap.iVS);
  state.fOFF = 1;
}

void RunPhaseStep(Environment& env, RecorderState& state, const SimSnapshot& snap) {
  if (state.fON != 0) {
    // A pending report means the flight is over: it neither reopens nor
    // ends a second time; only the retries go on.
    const bool flightOpen = state.fDuzoravStop == 0 && state.fReportRetry == 0;
    // The count only grows in the air, after this step: the first tick in
    // the air after the fifth count always sees exactly five.
    if (snap.iOnGround == 0 && state.iCntGA == kGoAroundSeconds && flightOpen) {
      GoAround(env, state);
    } else if (state.iCntLanded.load(std::memory_order_relaxed) == kLandedSeconds &&
               state.iMsgSel.load(std::memory_order_relaxed) != kCodeReportWritten && flightOpen) {
      EndOfRecord(env, state);
    } else if (state.iCntQuit.load(std::memory_order_relaxed) == kQuitSeconds) {
      ExitProgram(env, state);
    }
    return;
  }
  if (state.fDuzoravStop != 0) return;

  if (snap.iOnGround == 0) {
    if (state.fOFF == 1 && state.f50ft == 0 && snap.siRadioAlt <= 50 && snap.iVS < 0) {
      state.f50ft = 1;
      FillSample(*state.record.fifty, state.tickTime, snap, snap.iVS);
    }
    // Re-armed above 50 ft: the next descent replaces the sample.
    if (state.f50ft == 1 && snap.siRadioAlt > 50) state.f50ft = 0;
  } else if (snap.iNotReady == 0 && snap.iInMenu == 0 && state.fOFF == 1) {
    TouchDown(env, state, snap);
  }
}

void RunSecondCounters(Environment& env, RecorderState& state, const SimSnapshot& snap) {
  if (state.fReportRetry != 0) {
    RetryReport(env, state);
    // Still pending: the landed count stays at 60 and nothing else counts.
    if (state.fReportRetry != 0) return;
  }
  if (state.fON == 0) return;
  if (snap.iOnGround == 0) {
    ++state.iCntGA;
    return;
  }
  if (state.fDuzoravStop == 0) {
    const int32_t landed = state.iCntLanded.load(std::memory_order_relaxed);
    if (landed < kLandedSeconds) {
      state.iCntLanded.store(landed + 1, std::memory_order_relaxed);
      env.progress.ReportProgress(kCodeLanded);
    }
  } else {
    // Stops at 60: the exit tick may itself open a new second.
    const int32_t quit = state.iCntQuit.load(std::memory_order_relaxed);
    if (quit < kQuitSeconds) {
      state.iCntQuit.store(quit + 1, std::memory_order_relaxed);
      env.progress.ReportProgress(kCodeReportWritten);
    }
  }
}

void RunTrackSampling(RecorderState& state, const SimSnapshot& snap) {
  // The last sample was taken with the landed count; a pending report adds
  // none.
  if (state.fReportRetry != 0) return;
  const bool due = state.timerTick == 0 ||
                   state.tickTime >= WidenHostSeconds(state.timerTick) + state.trackPeriod ||
                   state.iCntLanded.load(std::memory_order_relaxed) == kLandedSeconds;
  if (!due) return;
  JSON::Json_track& sample = JSON::AppendTrack(state.record, state.iCntTrack);
  sample.TS = state.tickTime;
  sample.AltMSL = snap.iAltMSL;
  sample.Altimeter = snap.iAltimeter;
  sample.Lat = snap.dLat;
  sample.Lon = snap.dLon;
  sample.ias = snap.iIAS;
  sample.baro = snap.iBaro;
  state.timerTick = static_cast<int32_t>(state.tickTime);
}

}  // namespace fr::recorder
