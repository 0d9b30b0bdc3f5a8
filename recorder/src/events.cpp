#include "recorder/events.h"

#include <charconv>
#include <clocale>
#include <string>

#include "report/record.h"

namespace fr::recorder {

namespace {

void Record(RecorderState& state, int64_t tickTime, std::string text) {
  JSON::record_event(state.record, state.iCntEvent, tickTime, std::move(text));
}

struct Engine {
  int32_t comb;
  int32_t& fStart;
  int32_t& startCnt;
  int32_t& stopCnt;
  const char* startText;
  const char* stopText;
};

// On the ground a change is recorded at once; in the air only after three
// counted seconds of evidence.
void EngineRule(RecorderState& state, const Engine& engine, int32_t onGround, int64_t tickTime) {
  if (engine.comb != 0 && engine.fStart == 0) {
    if (engine.startCnt == 3 || onGround != 0) {
      Record(state, tickTime, engine.startText);
      engine.fStart = 1;
    }
    engine.stopCnt = 0;
  } else if (engine.comb == 0 && engine.fStart == 1) {
    if (engine.stopCnt == 3 || onGround != 0) {
      Record(state, tickTime, engine.stopText);
      engine.fStart = 0;
    }
    engine.startCnt = 0;
  }
}

void CountEngine(const Engine& engine) {
  if (engine.comb != 0 && engine.fStart == 0 && engine.startCnt < 3) ++engine.startCnt;
  if (engine.comb == 0 && engine.fStart == 1 && engine.stopCnt < 3) ++engine.stopCnt;
}

Engine EngineOf(RecorderState& s, const SimSnapshot& snap, int index) {
  switch (index) {
    case 0:
      return {snap.iEng1Comb, s.fEng1Start,        s.iE1StartCnt,
              s.iE1StopCnt,   "STARTING ENGINE 1", "STOPPING ENGINE 1"};
    case 1:
      return {snap.iEng2Comb, s.fEng2Start,        s.iE2StartCnt,
              s.iE2StopCnt,   "STARTING ENGINE 2", "STOPPING ENGINE 2"};
    case 2:
      return {snap.iEng3Comb, s.fEng3Start,        s.iE3StartCnt,
              s.iE3StopCnt,   "STARTING ENGINE 3", "STOPPING ENGINE 3"};
    default:
      return {snap.iEng4Comb, s.fEng4Start,        s.iE4StartCnt,
              s.iE4StopCnt,   "STARTING ENGINE 4", "STOPPING ENGINE 4"};
  }
}

bool Above250BelowFL100(const SimSnapshot& snap) {
  return snap.iIAS > 251 && snap.iAltimeter < 10000;
}

}  // namespace

std::string HostDecimalSeparator() {
  const std::lconv* conventions = std::localeconv();
  if (conventions == nullptr || conventions->decimal_point == nullptr ||
      conventions->decimal_point[0] == '\0') {
    return ".";
  }
  return conventions->decimal_point;
}

std::string SimRateText(float rate, const std::string& decimalSeparator) {
  // Widened to double so that a float prints with its own 7 significant
  // digits (0.3333333) rather than the digits of its shortest form.
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(rate),
                                          std::chars_format::general, 7);
  std::string text = error == std::errc{} ? std::string(buffer, end) : std::string("0");
  if (const auto point = text.find('.'); point != std::string::npos)
    text.replace(point, 1, decimalSeparator);
  return text;
}

EventStepResult RunEventStep(RecorderState& s, const SimSnapshot& snap, int64_t tickTime) {
  const bool xplane = s.iConnSel.load(std::memory_order_relaxed) == 2;

  // 1. Aircraft. The title reads empty for a moment while the simulator
  // reloads the aircraft: no aircraft, so no change, and the last title
  // stays. When recording started in such a moment, the first title to
  // follow is the flight's aircraft, not a change of it.
  if (std::string title = snap.AircraftTitle(); !title.empty() && title != s.lastAircraftTitle) {
    if (s.lastAircraftTitle.empty()) {
      if (s.record.start_rec) s.record.start_rec->Acft = title;
    } else {
      Record(s, tickTime, "Plane change to " + title);
    }
    s.lastAircraftTitle = std::move(title);
  }

  // 2. Zero-fuel weight, more than 5 % away from the reference.
  const double zfwReference = s.iZFWCompare;
  if (snap.iZFW < 0.95 * zfwReference || snap.iZFW > 1.05 * zfwReference) {
    const int64_t change = int64_t{snap.iZFW} - s.iZFWCompare;
    Record(
        s, tickTime,
        "ZFW changed to " + std::to_string(snap.iZFW) + "kgs (" + std::to_string(change) + "kgs)");
    s.iZFWCompare = snap.iZFW;
  }

  // 3. Simulator clock, a jump of more than 2 minutes either way.
  const int32_t minuteOfDay = snap.iHourZ * 60 + snap.iMinZ;
  if (minuteOfDay > s.iTimeCompare + 2 || minuteOfDay < s.iTimeCompare - 2) {
    Record(s, tickTime, "Time changed to " + snap.sClkZ);
  }
  s.iTimeCompare = minuteOfDay;

  // 4. Simulator date.
  if (snap.iDayOfYear != s.iDayCompare || snap.iYear != s.iYearCompare) {
    Record(s, tickTime,
           "Date changed to " + getDateSim(snap.iDayOfYear, snap.iYear) + " " + snap.sClkZ);
    s.iDayCompare = snap.iDayOfYear;
    s.iYearCompare = snap.iYear;
  }

  // 5. Simulation rate. Some modules serve 0 while the simulator is paused
  // (X-Plane's own rate is 0 then); the pause rows tell the pause, so 0 is
  // no rate and the last one above it holds.
  if (snap.fSimRatio != 0.0F && snap.fSimRatio != s.fSimRatioCheck) {
    Record(s, tickTime,
           "Sim ratio change from " + SimRateText(s.fSimRatioCheck, s.decimalSeparator) + " to " +
               SimRateText(snap.fSimRatio, s.decimalSeparator));
    s.fSimRatioCheck = snap.fSimRatio;
  }

  // 6-7. Slew.
  if (snap.iSlew != 0 && s.fSlew == 0) {
    Record(s, tickTime, "Slew ON");
    s.fSlew = 1;
  }
  if (snap.iSlew == 0 && s.fSlew == 1) {
    Record(s, tickTime, "Slew OFF");
    s.fSlew = 0;
  }

  // 8-9. Stall warning, confirmed by three counted seconds.
  if (snap.iStallWarn != 0 && s.fStall == 0 && s.iCntStall >= 3) {
    Record(s, tickTime, "Stall alert ON IAS " + std::to_string(snap.iIAS) + " kts");
    s.fStall = 1;
  }
  if (snap.iStallWarn == 0 && s.fStall == 1) {
    Record(s, tickTime, "Stall alert OFF IAS " + std::to_string(snap.iIAS) + " kts");
    s.fStall = 0;
    s.iCntStall = 0;
  }

  // 10-11. Overspeed warning, confirmed by three counted seconds.
  if (snap.iOvspdWarn != 0 && s.fOverspeed == 0 && s.iCntOvspd >= 3) {
    Record(s, tickTime, "Overspeed alert ON IAS " + std::to_string(snap.iIAS) + " kts");
    s.fOverspeed = 1;
  }
  if (snap.iOvspdWarn == 0 && s.fOverspeed == 1) {
    Record(s, tickTime, "Overspeed alert OFF IAS " + std::to_string(snap.iIAS) + " kts");
    s.fOverspeed = 0;
    s.iCntOvspd = 0;
  }

  // 12-13. Pause.
  if (snap.iPause != 0 && s.fPause == 0) {
    Record(s, tickTime, "Pause ON");
    s.fPause = 1;
  }
  if (snap.iPause == 0 && s.fPause == 1) {
    Record(s, tickTime, "Pause OFF");
    s.fPause = 0;
  }

  // 14. Crash, told with the previous good tick's values.
  if (snap.iCrashed != 0 && s.fCrash == 0) {
    Record(s, tickTime,
           "Crash detected. Radio altimeter " + std::to_string(s.siRadioAltPrev) + " ft, IAS " +
               std::to_string(s.iIASPrev) + " kts, vario " + std::to_string(s.iVSPrev) +
               " ft/min.");
    s.fCrash = 1;
    // After touch-down and at least one landed second, the crash ends the
    // record with its report in this same tick; otherwise the flight is lost.
    if (s.fON != 0 && s.iCntLanded.load(std::memory_order_relaxed) > 0) {
      s.iCntLanded.store(60, std::memory_order_relaxed);
    } else {
      return EventStepResult::kCrashEnd;
    }
  }

  // 15-16. The simulator's crash detection (X-Plane has none to tell).
  if (snap.iCrashDetect == 0 && s.fCrashD == 0 && !xplane) {
    Record(s, tickTime, "Crash detection OFF");
    s.fCrashD = 1;
  }
  if (snap.iCrashDetect != 0 && s.fCrashD == 1 && !xplane) {
    Record(s, tickTime, "Crash detection ON");
    s.fCrashD = 0;
  }

  // 17. Fuel: more than 5 kg up or more than 40 kg down since the last tick.
  if (int64_t{snap.iFuel} > int64_t{s.iFuelCheck} + 5 ||
      int64_t{snap.iFuel} < int64_t{s.iFuelCheck} - 40) {
    Record(s, tickTime,
           "Refuel of " + std::to_string(int64_t{snap.iFuel} - s.iFuelCheck) + " kgs detected");
  }
  s.iFuelCheck = snap.iFuel;

  // 18-19. The simulator's unlimited-fuel option.
  if (snap.iFuelUnlim != 0 && s.fFuelI == 0 && !xplane) {
    Record(s, tickTime, "Illimied fuel ON");
    s.fFuelI = 1;
  }
  if (snap.iFuelUnlim == 0 && s.fFuelI == 1 && !xplane) {
    Record(s, tickTime, "Illimited fuel OFF");
    s.fFuelI = 0;
  }

  // 20-27. Engines 1 to 4.
  for (int index = 0; index < 4; ++index)
    EngineRule(s, EngineOf(s, snap, index), snap.iOnGround, tickTime);

  // 28. Above 250 kt below FL100 (indicated altitude), confirmed.
  const bool fast = Above250BelowFL100(snap) && s.iCntIAS >= 3;
  if (fast && s.f250kts == 0) {
    Record(s, tickTime, "IAS above 250 kts below FL100");
    s.iTime250ktsCheck = static_cast<int32_t>(tickTime);
    s.f250kts = 1;
  }
  if (fast && snap.iIAS > s.i250Max) s.i250Max = snap.iIAS;

  // 29. Back to 250 kt or less, or above FL100: the interval closes.
  if (s.f250kts == 1 && (snap.iIAS <= 250 || snap.iAltimeter >= 10000)) {
    Record(s, tickTime, "IAS lower or equal 250 kts below FL100 or altitude above FL100");
    s.iCnt250 = static_cast<int32_t>(s.iCnt250 + (tickTime - WidenHostSeconds(s.iTime250ktsCheck)));
    s.f250kts = 0;
    s.iCntIAS = 0;
  }

  return EventStepResult::kContinue;
}

void RunAlertCounters(RecorderState& s, const SimSnapshot& snap) {
  if (snap.iStallWarn != 0 && s.iCntStall < 3) ++s.iCntStall;
  if (snap.iOvspdWarn != 0 && s.iCntOvspd < 3) ++s.iCntOvspd;
  if (Above250BelowFL100(snap) && s.iCntIAS < 3) ++s.iCntIAS;
}

void RunEngineCounters(RecorderState& s, const SimSnapshot& snap) {
  for (int index = 0; index < 4; ++index) CountEngine(EngineOf(s, snap, index));
}

}  // namespace fr::recorder
