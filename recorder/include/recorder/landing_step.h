// The recorder's side of the landing analysis: each recording tick's
// snapshot handed to it, the window told when the landing's figures move,
// and the landing file written beside a report.
//
// Thread: the worker thread only.
#pragma once

#include <cstdint>
#include <string>

#include "landing/analysis.h"
#include "recorder/environment.h"
#include "recorder/snapshot.h"
#include "recorder/state.h"

namespace fr::recorder {

// The analysis's view of one snapshot.
[[nodiscard]] landing::LandingTick LandingTickOf(const SimSnapshot& snap, int64_t wallMs,
                                                 int64_t monotonicMs);

// One good recording tick, after the phase step (so that the touch-down and
// a go-around of this tick are seen), until the report is written.
void RunLandingStep(Environment& env, RecorderState& state, const SimSnapshot& snap);

// Writes the analysis's file beside the report written into folder under
// tickTime's name, through writer. Nothing is written before the first
// contact. False when the file could not be written (the report stands; the
// pilot loses only the analysis).
bool WriteLandingBeside(ReportWriter& writer, const std::string& folder, int64_t tickTime,
                        const landing::LandingAnalysis& analysis);

}  // namespace fr::recorder
