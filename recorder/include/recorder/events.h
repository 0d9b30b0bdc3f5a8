// The flight-event step: compares each recording tick's snapshot with what
// the recorder remembers and appends a timestamped English text to the
// flight record for every change worth telling, in a fixed order.
//
// Thread: the worker thread only. Reads state.iConnSel (written by the
// window) with a plain atomic load.
#pragma once

#include <cstdint>
#include <string>

#include "recorder/snapshot.h"
#include "recorder/state.h"

namespace fr::recorder {

enum class EventStepResult {
  kContinue,  // the tick goes on
  kCrashEnd,  // a crash abandons the flight: the loop must perform its crash end now
};

// Runs the 29 checks in order for one eligible recording tick (recording
// started, not the start tick, link not lost, report not written). Every
// event carries tickTime. On a crash before the first landed second it stops
// at once and returns kCrashEnd; on a crash after it sets iCntLanded := 60
// and goes on.
// What real modules send beside their documents: a rate of 0 (paused) keeps
// the last rate; an empty title (the aircraft reloading) keeps the last
// title; when recording started on an empty title (lastAircraftTitle
// empty), the first title fills the start block's Acft without an event.
[[nodiscard]] EventStepResult RunEventStep(RecorderState& state, const SimSnapshot& snapshot,
                                           int64_t tickTime);

// The alert confirmation counters (stall, overspeed, above 250 kt below
// 10000 ft indicated). Run inside the once-per-second step, only while the
// report has not been written.
void RunAlertCounters(RecorderState& state, const SimSnapshot& snapshot);

// The engine confirmation counters. Run inside the once-per-second step,
// last, also after the report has been written.
void RunEngineCounters(RecorderState& state, const SimSnapshot& snapshot);

// A simulation rate as text: at most 7 significant digits, no trailing
// zeros, no exponent for the rates a simulator gives (1, 2, 0.5, 0.25,
// 0.3333333), with decimalSeparator in place of the point.
[[nodiscard]] std::string SimRateText(float rate, const std::string& decimalSeparator);

// The decimal separator of the C locale in force (the host's regional
// settings once the application has adopted them). Not safe against a
// concurrent setlocale(); the loop calls it once when it starts.
[[nodiscard]] std::string HostDecimalSeparator();

}  // namespace fr::recorder
