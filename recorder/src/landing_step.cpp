/*
 * Feeds the landing analysis from each simulator tick and writes its result beside a report.
 * LandingTickOf copies a snapshot's flags and full-precision values into a landing tick.
 * RunLandingStep stamps that tick with wall and monotonic time, passes it on with the touched-down
 * flag, and sends a summary to the window only on ticks where the analysis reports a change.
 */
#include "recorder/landing_step.h"

#include "landing/landing_file.h"

namespace fr::recorder {

landing::LandingTick LandingTickOf(const SimSnapshot& snap, int64_t wallMs, int64_t monotonicMs) {
  landing::LandingTick tick;
  tick.wallMs = wallMs;
  tick.monotonicMs = monotonicMs;
  // Any nonzero simulator word counts as set.
  tick.onGround = snap.iOnGround != 0;
  tick.paused = snap.iPause != 0;
  tick.slewing = snap.iSlew != 0;
  tick.crashed = snap.iCrashed != 0;
  tick.simRate = static_cast<double>(snap.fSimRatio);
  tick.vsFpm = snap.dVSFpm;
  tick.radioAltFt = snap.dRadioAltFt;
  tick.touchdownVsRaw = snap.iTouchdownVsRaw;
  tick.gForceRaw = snap.iGForceRaw;
  tick.pitchDeg = snap.dPitchDeg;
  tick.bankDeg = snap.dBankDeg;
  tick.groundSpeedKt = snap.dGroundSpeedKt;
  tick.iasKt = snap.iIAS;
  tick.lat = snap.dLatFull;
  tick.lon = snap.dLonFull;
  return tick;
}

void RunLandingStep(Environment& env, RecorderState& state, const SimSnapshot& snap) {
  // A simulator loading or in its menus says nothing of the aircraft (its
  // on-ground flag may flip while it reloads).
  if (snap.iNotReady != 0 || snap.iInMenu != 0) return;
  const landing::LandingTick tick =
      LandingTickOf(snap, env.clock.NowMilliseconds(), env.clock.MonotonicMilliseconds());
  // The second argument is true from the phase step's touch-down until a go-around clears fON.
  state.landing.OnTick(tick, state.fON != 0);
  if (state.landing.TakeChanged()) {
    env.progress.ReportLanding(landing::Summarize(state.landing.Result()));
  }
}

bool WriteLandingBeside(ReportWriter& writer, const std::string& folder, int64_t tickTime,
                        const landing::LandingAnalysis& analysis) {
  // A flight without ground contact gets no landing file. This counts as success, so the caller
  // keeps nothing in the journal for a retry.
  if (analysis.Result().contacts.empty()) return true;
  return writer.WriteLandingFile(analysis.Result(), folder, tickTime);
}

bool ReportWriter::WriteLandingFile(const landing::LandingResult& result, const std::string& folder,
                                    int64_t tickTime) {
  // The path comes from the same folder and tick time that the report used.
  return landing::WriteLandingFile(ReportPathOf(folder, tickTime), result);
}

}  // namespace fr::recorder
