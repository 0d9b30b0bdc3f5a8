// The landing analysis (work in progress: contacts not yet measured).
#include "landing/analysis.h"

#include <cmath>

namespace fr::landing {

char BaseGrade(double rateFpm) {
  const double sink = -rateFpm;
  if (sink < 120.0) return 'A';
  if (sink < 240.0) return 'B';
  if (sink < 360.0) return 'C';
  if (sink < 600.0) return 'D';
  if (sink < 840.0) return 'E';
  return 'F';
}

void LandingAnalysis::OnTick(const LandingTick& /*tick*/, bool /*landingOpen*/) {}

bool LandingAnalysis::TakeChanged() {
  const bool changed = changed_;
  changed_ = false;
  return changed;
}

std::string LandingAnalysis::SaveState() const { return "{}"; }

bool LandingAnalysis::RestoreState(const std::string& /*text*/) { return true; }

}  // namespace fr::landing
