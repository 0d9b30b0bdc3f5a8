// The landing analysis: every contact of the landing measured from the
// simulator's own touch-down values where the module gives them, bounces
// and go-arounds told apart, and a grade of the final landing.
//
// It lives beside the flight record and never changes a value of it: the
// recording loop hands it one LandingTick per good recording tick through
// OnTick and reads the result back; the result goes to the window (the
// landing line) and to its own file beside the report (landing_file.h).
//
// Thread: the recording loop's worker only. Nothing here blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fr::landing {

// The simulator values of one tick that the analysis uses, in plain units.
// The raw module words are kept raw: 0 means "the module does not give it".
struct LandingTick {
  int64_t wallMs = 0;       // host clock, ms since 1970 UTC (the contact's time)
  int64_t monotonicMs = 0;  // steady clock, ms (durations; never set back)
  bool onGround = false;
  bool paused = false;
  bool slewing = false;
  bool crashed = false;
  double simRate = 1.0;
  double vsFpm = 0.0;          // vertical speed, ft/min, full precision
  double radioAltFt = 0.0;     // radio altitude, ft, full precision
  int32_t touchdownVsRaw = 0;  // touch-down vertical speed word, m/s x 256; 0 = none
  int32_t gForceRaw = 0;       // normal G x 624, signed 16 bits; 0 = none
  double pitchDeg = 0.0;       // nose up positive
  double bankDeg = 0.0;        // right wing down positive
  double groundSpeedKt = 0.0;
  int32_t iasKt = 0;
  double lat = 0.0;  // decimal degrees, full precision
  double lon = 0.0;
};

// Where a contact's rate comes from.
enum class RateSource {
  kLatched,    // the module's touch-down vertical speed, plausible against the ticks
  kEstimated,  // the last two airborne ticks carried to the ground
};

// Conditions around a contact (within kFlagWindowMs before or after it).
struct ContactFlags {
  bool paused = false;
  bool slewing = false;
  bool simRate = false;  // a simulation rate other than 1
  bool crashed = false;
};

struct Contact {
  int32_t landing = 1;  // 1 for the first landing; a go-around starts the next
  bool bounce = false;  // after an airborne spell that follows this landing's first contact
  int64_t wallMs = 0;   // the contact's moment (the estimated one where known)
  int64_t monotonicMs = 0;
  double rateFpm = 0.0;  // negative when descending
  RateSource source = RateSource::kEstimated;
  // Latched but refused: the module's value, kept for the record.
  std::optional<double> latchedFpm;
  // Highest normal G from the last airborne tick to kGWindowMs after the
  // contact, as sampled by the ticks: a lower bound of the true peak.
  // No value when the module gives no G.
  std::optional<double> gMax;
  double pitchDeg = 0.0;
  double bankDeg = 0.0;
  int32_t iasKt = 0;
  double groundSpeedKt = 0.0;
  double lat = 0.0;
  double lon = 0.0;
  ContactFlags flags;
  // Neither paused nor slewing around it: its rate may be graded.
  [[nodiscard]] bool Gradable() const { return !flags.paused && !flags.slewing; }
};

// What the window shows and the file holds beside the contacts.
struct LandingResult {
  std::vector<Contact> contacts;  // time order, every landing
  int32_t landings = 0;           // landings seen (go-arounds + 1); 0 before the first contact
  int32_t bounces = 0;            // bounces of the final landing
  // "A" to "F"; empty when no contact of the final landing can be graded.
  std::string grade;
  // The contact the grade is based on (index into contacts); -1 when none.
  int32_t gradedContact = -1;
  // The letters taken off the base letter, in order: "bounce", "bank", "g".
  std::vector<std::string> gradeSteps;
};

// Thresholds, documented in docs/landing.md.
inline constexpr int64_t kGWindowMs = 2000;
inline constexpr int64_t kFlagWindowMs = 3000;
inline constexpr int32_t kBounceTicks = 2;
inline constexpr double kBounceGainFt = 1.5;
inline constexpr double kBankLimitDeg = 2.0;
inline constexpr double kHardG = 2.6;
// A landing has a handful of contacts; a simulator whose on-ground flag
// flickers must not grow the analysis (or the journal's state) without
// end. Contacts past this many are not kept.
inline constexpr std::size_t kMaxKeptContacts = 100;

// The letter of a sink rate (ft/min, negative descending) before the steps
// down: A below 120, B below 240, C below 360 (6 ft/s), D below 600
// (10 ft/s), E below 840, F from 840.
[[nodiscard]] char BaseGrade(double rateFpm);

class LandingAnalysis {
 public:
  // One good recording tick. `landingOpen` is the recorder's landed flag
  // (set at touch-down, cleared by a go-around): nothing is measured before
  // it is first set, and its clearing starts a new landing.
  void OnTick(const LandingTick& tick, bool landingOpen);

  // The contacts so far, the bounces and the grade.
  [[nodiscard]] const LandingResult& Result() const { return result_; }
  // True when the result changed since the last call (a new contact, a G
  // window or a flag that moved the figures); clears the mark.
  bool TakeChanged();
  // Counts every change of the result (for the journal: a new value means
  // there is something new to keep).
  [[nodiscard]] uint64_t Revision() const { return revision_; }

  // A flight resumed with its touch-down behind it and none of the
  // analysis's state (a journal of an earlier version): the landed flag,
  // set already, is no new touch-down, and no contact is made up for it.
  void TouchDownBehind() { touchDownBehind_ = true; }

  // The whole state as compact JSON text, for the flight journal.
  [[nodiscard]] std::string SaveState() const;
  // Restores a state saved by SaveState; false (and the analysis left
  // empty) when the text cannot be read. The ticks of the earlier run are
  // not carried over: the next contact after a restore is estimated from
  // the ticks that follow it.
  bool RestoreState(const std::string& text);

 private:
  void Regrade();

  void MarkChanged();
  void AddContact(const LandingTick& tick);
  void FollowOpenContacts(const LandingTick& tick);
  void NoteAirborne(const LandingTick& tick);

  LandingResult result_;
  bool changed_ = false;
  uint64_t revision_ = 0;
  bool started_ = false;  // the first touch-down has been seen
  bool wasLandingOpen_ = false;
  bool goAroundPending_ = false;  // the next contact starts a new landing
  // Set by TouchDownBehind until the landed flag is next seen cleared.
  bool touchDownBehind_ = false;
  std::optional<bool> wasOnGround_;
  // The last two airborne ticks, newest last; only ticks of this run.
  std::vector<LandingTick> airborne_;
  // The airborne spell since the last contact: ticks in the air, the
  // radio altitude on the ground before it and the highest one in it.
  int32_t spellTicks_ = 0;
  double spellBaseFt_ = 0.0;
  double spellHighFt_ = 0.0;
  double groundRadioAltFt_ = 0.0;  // the last ground tick's radio altitude
  // Ticks of the last kFlagWindowMs, for the flags before a contact.
  std::vector<LandingTick> recent_;
  // Contacts of this run whose G or flag window is still open.
  std::vector<std::size_t> open_;
};

}  // namespace fr::landing
