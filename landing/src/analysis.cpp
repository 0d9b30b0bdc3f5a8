// The landing analysis: contacts, their rate and G, bounces, go-arounds and
// the grade of the final landing.
#include "landing/analysis.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "json_depth.h"
#include "landing/landing_file.h"
#include "landing_tree.h"

namespace fr::landing {
namespace {

constexpr double kFpmPerRaw = 60.0 * 3.28084 / 256.0;  // m/s x 256 -> ft/min
constexpr double kGPerRaw = 1.0 / 624.0;
// The airborne ticks used for a contact must be this recent: after a stall
// of the link or a pause of the program they say nothing of the contact.
constexpr int64_t kAirborneFreshMs = 2000;
// A latched rate is taken when it lies within the vertical speeds of the
// ticks around the contact, widened by this much (ft/min) or this share of
// the last airborne one, whichever is larger: between two ticks the module
// sees frames that the ticks do not.
constexpr double kLatchSlackFpm = 100.0;
constexpr double kLatchSlackShare = 0.5;
// Beyond these a latched value is not a landing (a module's stale or
// garbled word).
constexpr double kLatchMaxSinkFpm = 6000.0;
constexpr double kLatchMaxClimbFpm = 100.0;

double TickG(const LandingTick& tick) {
  return tick.gForceRaw * kGPerRaw;
}

void RaiseG(std::optional<double>& gMax, const LandingTick& tick) {
  if (tick.gForceRaw == 0) return;  // the module gives no G
  const double g = TickG(tick);
  if (!gMax || g > *gMax) gMax = g;
}

void AddFlags(ContactFlags& flags, const LandingTick& tick) {
  flags.paused = flags.paused || tick.paused;
  flags.slewing = flags.slewing || tick.slewing;
  // A rate of 0 is how some modules show a pause, told by the pause flag.
  flags.simRate = flags.simRate || (tick.simRate > 0.0 && std::fabs(tick.simRate - 1.0) > 1e-3);
  flags.crashed = flags.crashed || tick.crashed;
}

bool SameFlags(const ContactFlags& a, const ContactFlags& b) {
  return a.paused == b.paused && a.slewing == b.slewing && a.simRate == b.simRate &&
         a.crashed == b.crashed;
}

// The moment (minutes after `last`) at which the height above the ground
// tick's radio altitude reaches 0, with the vertical speed changing at the
// rate seen between the two airborne ticks; and the vertical speed then.
struct Carried {
  double minutes = 0.0;
  double rateFpm = 0.0;
};

Carried CarryToGround(const LandingTick* before, const LandingTick& last,
                      const LandingTick& ground) {
  Carried carried{0.0, last.vsFpm};
  const double height = last.radioAltFt - ground.radioAltFt;
  const double spanMinutes =
      std::max(0.0, static_cast<double>(ground.monotonicMs - last.monotonicMs) / 60000.0);
  if (!(height > 0.0) || spanMinutes <= 0.0) return carried;
  double accel = 0.0;  // ft/min per minute
  if (before != nullptr && last.monotonicMs > before->monotonicMs) {
    accel = (last.vsFpm - before->vsFpm) /
            (static_cast<double>(last.monotonicMs - before->monotonicMs) / 60000.0);
  }
  // height + v t + a t^2 / 2 = 0, smallest t in (0, span].
  const double v = last.vsFpm;
  double t = -1.0;
  if (std::fabs(accel) < 1e-9) {
    if (v < 0.0) t = -height / v;
  } else {
    const double disc = v * v - 2.0 * accel * height;
    if (disc >= 0.0) {
      const double root = std::sqrt(disc);
      const double t1 = (-v - root) / accel;
      const double t2 = (-v + root) / accel;
      const double lo = std::min(t1, t2);
      const double hi = std::max(t1, t2);
      t = lo > 0.0 ? lo : hi;
    }
  }
  // No meeting within the ticks' span (a model that levels off before the
  // ground): the ground was met at the end of it.
  if (!(t > 0.0) || t > spanMinutes) t = spanMinutes;
  carried.minutes = t;
  carried.rateFpm = v + accel * t;
  // Carried along a flare, the rate never turns into a climb: the aircraft
  // did meet the ground.
  if (v <= 0.0 && carried.rateFpm > 0.0) carried.rateFpm = 0.0;
  return carried;
}

// A garbled simulator value is kept within what the landing file's reader
// accepts (landing_file.cpp), so that one bad word never costs the file.
void Bound(Contact& c) {
  constexpr double kRate = 99999.0;
  c.rateFpm = std::clamp(c.rateFpm, -kRate, kRate);
  if (c.latchedFpm) c.latchedFpm = std::clamp(*c.latchedFpm, -kRate, kRate);
  c.iasKt = std::clamp(c.iasKt, -99999, 99999);
  c.groundSpeedKt = std::clamp(c.groundSpeedKt, 0.0, 99999.0);
  c.pitchDeg = std::clamp(c.pitchDeg, -180.0, 180.0);
  c.bankDeg = std::clamp(c.bankDeg, -180.0, 180.0);
  c.lat = std::clamp(c.lat, -90.0, 90.0);
  c.lon = std::clamp(c.lon, -180.0, 180.0);
  c.wallMs = std::max<int64_t>(c.wallMs, 0);
}

}  // namespace

char BaseGrade(double rateFpm) {
  const double sink = -rateFpm;
  if (sink < 120.0) return 'A';
  if (sink < 240.0) return 'B';
  if (sink < 360.0) return 'C';
  if (sink < 600.0) return 'D';
  if (sink < 840.0) return 'E';
  return 'F';
}

void LandingAnalysis::MarkChanged() {
  changed_ = true;
  ++revision_;
}

bool LandingAnalysis::TakeChanged() {
  const bool changed = changed_;
  changed_ = false;
  return changed;
}

void LandingAnalysis::OnTick(const LandingTick& tick, bool landingOpen) {
  if (started_) {
    // The recorder's go-around: the next contact belongs to a new landing.
    if (wasLandingOpen_ && !landingOpen) goAroundPending_ = true;
    const bool toGround = tick.onGround && wasOnGround_.has_value() && !*wasOnGround_;
    FollowOpenContacts(tick);
    if (toGround) AddContact(tick);
  } else if (landingOpen && !touchDownBehind_) {
    // The touch-down: the first contact, whatever the tick before it was
    // (a module not ready on the first tick on the ground delays it).
    started_ = true;
    AddContact(tick);
  }
  if (!landingOpen) touchDownBehind_ = false;
  wasLandingOpen_ = landingOpen;
  wasOnGround_ = tick.onGround;

  if (tick.onGround) {
    groundRadioAltFt_ = tick.radioAltFt;
  } else {
    NoteAirborne(tick);
  }
  recent_.push_back(tick);
  const auto stale = std::find_if(recent_.begin(), recent_.end(), [&tick](const LandingTick& t) {
    return tick.monotonicMs - t.monotonicMs <= kFlagWindowMs;
  });
  recent_.erase(recent_.begin(), stale);
}

void LandingAnalysis::NoteAirborne(const LandingTick& tick) {
  if (spellTicks_ == 0) {
    spellBaseFt_ = groundRadioAltFt_;
    spellHighFt_ = tick.radioAltFt;
  }
  if (spellTicks_ < kBounceTicks) ++spellTicks_;
  spellHighFt_ = std::max(spellHighFt_, tick.radioAltFt);
  airborne_.push_back(tick);
  if (airborne_.size() > 2) airborne_.erase(airborne_.begin());
}

void LandingAnalysis::AddContact(const LandingTick& tick) {
  if (result_.contacts.size() >= kMaxKeptContacts) return;
  Contact c;
  if (result_.landings == 0) result_.landings = 1;
  if (goAroundPending_) {
    ++result_.landings;
    goAroundPending_ = false;
  }
  c.landing = result_.landings;
  const bool firstOfLanding =
      std::none_of(result_.contacts.begin(), result_.contacts.end(),
                   [&c](const Contact& earlier) { return earlier.landing == c.landing; });
  c.bounce = !firstOfLanding &&
             (spellTicks_ >= kBounceTicks || spellHighFt_ - spellBaseFt_ >= kBounceGainFt);
  spellTicks_ = 0;

  // The airborne ticks that lead to this contact, when they are recent.
  const LandingTick* last = nullptr;
  const LandingTick* before = nullptr;
  if (!airborne_.empty() && tick.monotonicMs - airborne_.back().monotonicMs <= kAirborneFreshMs) {
    last = &airborne_.back();
    if (airborne_.size() == 2 &&
        tick.monotonicMs - airborne_.front().monotonicMs <= kAirborneFreshMs) {
      before = &airborne_.front();
    }
  }

  Carried carried{0.0, tick.vsFpm};
  if (last != nullptr) carried = CarryToGround(before, *last, tick);
  const int64_t contactMono =
      last != nullptr
          ? last->monotonicMs + static_cast<int64_t>(std::llround(carried.minutes * 60000.0))
          : tick.monotonicMs;
  c.monotonicMs = std::min(contactMono, tick.monotonicMs);
  c.wallMs = tick.wallMs - (tick.monotonicMs - c.monotonicMs);

  c.rateFpm = carried.rateFpm;
  c.source = RateSource::kEstimated;
  if (tick.touchdownVsRaw != 0) {
    const double latched = tick.touchdownVsRaw * kFpmPerRaw;
    bool plausible = latched >= -kLatchMaxSinkFpm && latched <= kLatchMaxClimbFpm;
    if (plausible && last != nullptr) {
      double lo = std::min({last->vsFpm, tick.vsFpm, carried.rateFpm});
      double hi = std::max({last->vsFpm, tick.vsFpm, carried.rateFpm});
      if (before != nullptr) {
        lo = std::min(lo, before->vsFpm);
        hi = std::max(hi, before->vsFpm);
      }
      const double slack = std::max(kLatchSlackFpm, kLatchSlackShare * std::fabs(last->vsFpm));
      plausible = latched >= lo - slack && latched <= hi + slack;
    }
    if (plausible) {
      c.rateFpm = latched;
      c.source = RateSource::kLatched;
    } else {
      c.latchedFpm = latched;
    }
  }

  if (last != nullptr) RaiseG(c.gMax, *last);
  RaiseG(c.gMax, tick);
  for (const LandingTick& earlier : recent_) {
    if (tick.monotonicMs - earlier.monotonicMs <= kFlagWindowMs) AddFlags(c.flags, earlier);
  }
  AddFlags(c.flags, tick);
  c.pitchDeg = tick.pitchDeg;
  c.bankDeg = tick.bankDeg;
  c.iasKt = tick.iasKt;
  c.groundSpeedKt = tick.groundSpeedKt;
  c.lat = tick.lat;
  c.lon = tick.lon;

  Bound(c);
  result_.contacts.push_back(c);
  open_.push_back(result_.contacts.size() - 1);
  Regrade();
  MarkChanged();
}

void LandingAnalysis::FollowOpenContacts(const LandingTick& tick) {
  bool moved = false;
  std::vector<std::size_t> stillOpen;
  for (const std::size_t index : open_) {
    Contact& c = result_.contacts[index];
    const int64_t since = tick.monotonicMs - c.monotonicMs;
    if (since <= kGWindowMs) {
      const std::optional<double> g = c.gMax;
      RaiseG(c.gMax, tick);
      moved = moved || g != c.gMax;
    }
    if (since <= kFlagWindowMs) {
      const ContactFlags flags = c.flags;
      AddFlags(c.flags, tick);
      moved = moved || !SameFlags(flags, c.flags);
    }
    if (since < std::max(kGWindowMs, kFlagWindowMs)) stillOpen.push_back(index);
  }
  open_ = std::move(stillOpen);
  if (moved) {
    Regrade();
    MarkChanged();
  }
}

void LandingAnalysis::Regrade() {
  result_.bounces = 0;
  result_.grade.clear();
  result_.gradedContact = -1;
  result_.gradeSteps.clear();
  if (result_.contacts.empty()) return;
  const int32_t final = result_.contacts.back().landing;
  bool crashed = false;
  int32_t gradedBounces = 0;
  bool banked = false;
  bool hardG = false;
  for (std::size_t i = 0; i < result_.contacts.size(); ++i) {
    const Contact& c = result_.contacts[i];
    if (c.landing != final) continue;
    if (c.bounce) ++result_.bounces;
    crashed = crashed || c.flags.crashed;
    // A paused or slewed contact takes no part in the grade, its bounce
    // included.
    if (!c.Gradable()) continue;
    if (c.bounce) ++gradedBounces;
    banked = banked || std::fabs(c.bankDeg) > kBankLimitDeg;
    hardG = hardG || (c.gMax && *c.gMax >= kHardG);
    if (result_.gradedContact < 0 ||
        c.rateFpm < result_.contacts[static_cast<std::size_t>(result_.gradedContact)].rateFpm) {
      result_.gradedContact = static_cast<int32_t>(i);
    }
  }
  if (result_.gradedContact < 0) return;
  const Contact& hardest = result_.contacts[static_cast<std::size_t>(result_.gradedContact)];
  int letter = crashed ? 'F' : BaseGrade(hardest.rateFpm);
  for (int32_t i = 0; i < gradedBounces; ++i) result_.gradeSteps.emplace_back("bounce");
  if (banked) result_.gradeSteps.emplace_back("bank");
  if (hardG) result_.gradeSteps.emplace_back("g");
  letter = std::min<int>('F', letter + static_cast<int>(result_.gradeSteps.size()));
  result_.grade = std::string(1, static_cast<char>(letter));
}

std::string LandingAnalysis::SaveState() const {
  nlohmann::ordered_json j;
  j["started"] = started_;
  j["landingOpen"] = wasLandingOpen_;
  j["goAroundPending"] = goAroundPending_;
  j["spellTicks"] = spellTicks_;
  j["spellBaseFt"] = spellBaseFt_;
  j["spellHighFt"] = spellHighFt_;
  j["groundRadioAltFt"] = groundRadioAltFt_;
  j["touchDownBehind"] = touchDownBehind_;
  j["result"] = LandingTree(result_, true);
  return j.dump();
}

bool LandingAnalysis::RestoreState(const std::string& text) {
  *this = LandingAnalysis{};
  if (text.size() > kMaxLandingFileBytes) return false;
  const std::optional<nlohmann::json> parsed = ParseShallowJson(text);
  if (!parsed || !parsed->is_object()) return false;
  const nlohmann::json& j = *parsed;
  const auto flag = [&j](const char* key, bool& out) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  const auto number = [&j](const char* key, auto& out) {
    using T = std::remove_reference_t<decltype(out)>;
    const auto it = j.find(key);
    if (it == j.end()) return false;
    if constexpr (std::is_integral_v<T>) {
      // A count of ticks: whole, from 0 to a million.
      if (!it->is_number_integer()) return false;
      const bool inRange = it->is_number_unsigned()
                               ? it->get<uint64_t>() <= 1000000U
                               : it->get<int64_t>() >= 0 && it->get<int64_t>() <= 1000000;
      if (!inRange) return false;
      out = static_cast<T>(it->get<int64_t>());
    } else {
      if (!it->is_number()) return false;
      out = it->get<T>();
      if (!std::isfinite(out)) return false;
    }
    return true;
  };
  LandingAnalysis restored;
  const auto result = j.find("result");
  if (!flag("started", restored.started_) || !flag("landingOpen", restored.wasLandingOpen_) ||
      !flag("goAroundPending", restored.goAroundPending_) ||
      !number("spellTicks", restored.spellTicks_) ||
      !number("spellBaseFt", restored.spellBaseFt_) ||
      !number("spellHighFt", restored.spellHighFt_) ||
      !number("groundRadioAltFt", restored.groundRadioAltFt_) || result == j.end()) {
    return false;
  }
  (void)flag("touchDownBehind", restored.touchDownBehind_);
  std::optional<LandingResult> parsedResult = LandingFromTree(*result);
  if (!parsedResult || parsedResult->contacts.size() > kMaxKeptContacts) return false;
  restored.result_ = std::move(*parsedResult);
  restored.Regrade();
  // The window shows the landing line again from the first tick.
  if (!restored.result_.contacts.empty()) restored.MarkChanged();
  *this = std::move(restored);
  return true;
}

}  // namespace fr::landing
