// The landing analysis against flights played by a small simulator of its
// own: the aircraft moves every 1/60 s frame, as a simulator does, and the
// module word at 0x030C follows the vertical speed of every airborne frame
// and holds on the ground, as the offset documents describe; the analysis
// sees one tick every 180 ms, as the recorder does. The true rate of each
// contact is the frame's, so every figure is checked against the physics,
// not against the analysis's own arithmetic.
#include "landing/analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "landing/landing_file.h"

namespace fr::landing {
namespace {

constexpr double kFrameMs = 1000.0 / 60.0;
constexpr int64_t kTickMs = 180;
constexpr double kGearHeightFt = 6.0;  // radio altitude with the wheels on the ground

struct Truth {
  double rateFpm;  // vertical speed of the last airborne frame
  int64_t atMs;
};

// The simulated aircraft and its module.
class Sim {
 public:
  // Per-frame state; the script changes it between phases.
  double heightFt = 60.0;  // radio altitude of the wheels above the ground
  double vsFpm = -700.0;
  double accelFpmPerMin = 0.0;  // change of vsFpm per minute
  double g = 1.0;
  double bankDeg = 0.0;
  bool paused = false;
  bool slewing = false;
  bool crashed = false;
  double simRate = 1.0;
  bool landingOpen = false;  // the recorder's landed flag
  bool serveLatch = true;
  bool serveG = true;
  // A module whose touch-down word never moves (stale), when set.
  std::optional<double> staleLatchFpm;

  explicit Sim(LandingAnalysis& analysis) : analysis_(&analysis) {}
  void Attach(LandingAnalysis& analysis) { analysis_ = &analysis; }

  // Flies for ms: frames every 1/60 s, a tick every 180 ms.
  void Fly(int64_t ms) {
    const double end = nowMs_ + static_cast<double>(ms);
    while (nowMs_ < end) {
      Frame();
      nowMs_ += kFrameMs;
      if (nowMs_ >= nextTickMs_) {
        Tick();
        nextTickMs_ += kTickMs;
      }
    }
  }
  // Flies until the wheels touch, then on for ms more.
  void FlyToGroundThen(int64_t ms) {
    while (!onGround_) Fly(1);
    Fly(ms);
  }
  void LiftOff(double vsFpm, double accel) {
    onGround_ = false;
    this->vsFpm = vsFpm;
    accelFpmPerMin = accel;
  }
  [[nodiscard]] const std::vector<Truth>& Truths() const { return truths_; }
  [[nodiscard]] bool OnGround() const { return onGround_; }
  // The vertical speed of the last tick in the air, as the recorder saw it.
  [[nodiscard]] double LastAirborneTickVs() const { return lastAirborneTickVs_; }

 private:
  void Frame() {
    if (onGround_ || paused) return;
    const double dtMin = kFrameMs / 60000.0;
    const double next = heightFt + vsFpm * dtMin + accelFpmPerMin * dtMin * dtMin / 2.0;
    if (next <= 0.0) {
      // The wheels meet the ground within this frame: the module's word
      // keeps the last airborne frame's vertical speed.
      truths_.push_back({vsFpm, static_cast<int64_t>(nowMs_)});
      heightFt = 0.0;
      onGround_ = true;
      return;
    }
    heightFt = next;
    vsFpm += accelFpmPerMin * dtMin;
    latchedFpm_ = vsFpm;
  }
  void Tick() {
    LandingTick t;
    t.monotonicMs = static_cast<int64_t>(nowMs_);
    t.wallMs = 1'704'445'000'000 + t.monotonicMs;
    t.onGround = onGround_;
    t.paused = paused;
    t.slewing = slewing;
    t.crashed = crashed;
    t.simRate = simRate;
    t.vsFpm = onGround_ ? 0.0 : vsFpm;
    if (!onGround_) lastAirborneTickVs_ = vsFpm;
    t.radioAltFt = heightFt + kGearHeightFt;
    const double latched = staleLatchFpm ? *staleLatchFpm : latchedFpm_;
    t.touchdownVsRaw =
        serveLatch ? static_cast<int32_t>(std::lround(latched / (60.0 * 3.28084) * 256.0)) : 0;
    t.gForceRaw = serveG ? static_cast<int32_t>(std::lround(g * 624.0)) : 0;
    t.bankDeg = bankDeg;
    t.iasKt = 130;
    t.groundSpeedKt = 132.5;
    t.lat = 45.7261234567;
    t.lon = 5.0912345678;
    analysis_->OnTick(t, landingOpen);
  }

  LandingAnalysis* analysis_;
  double nowMs_ = 0.0;
  double nextTickMs_ = 7.0;  // ticks and frames are not in step
  bool onGround_ = false;
  double latchedFpm_ = 0.0;
  double lastAirborneTickVs_ = 0.0;
  std::vector<Truth> truths_;
};

// A flare from 30 ft at -700 ft/min to `rateAtGround` at the wheels.
void Approach(Sim& sim, double rateAtGround) {
  sim.heightFt = 30.0;
  sim.vsFpm = -700.0;
  // v1^2 = v0^2 + 2 a dh, dh = -30 ft.
  sim.accelFpmPerMin = (rateAtGround * rateAtGround - 700.0 * 700.0) / (2.0 * -30.0);
  sim.Fly(100);
}

// The contact as the recorder sees it: its landed flag set from the first
// tick on the ground.
void TouchDown(Sim& sim, int64_t thenMs) {
  while (!sim.OnGround()) sim.Fly(1);
  sim.landingOpen = true;
  sim.Fly(thenMs);
}

// A bounce: up at `upFpm`, back on the ground about `spellMs` later.
void Bounce(Sim& sim, double upFpm, double spellMs, int64_t thenMs) {
  sim.LiftOff(upFpm, -2.0 * upFpm / (spellMs / 60000.0));
  sim.FlyToGroundThen(thenMs);
}

struct Case {
  std::string name;
  std::function<void(Sim&, LandingAnalysis&)> fly;
  std::function<void(const Sim&, const LandingResult&)> check;
};

// The latched rate is the module's word: exact to its 1/256 m/s step.
constexpr double kLatchStepFpm = 60.0 * 3.28084 / 256.0;
// The estimate from two ticks carried to the ground, on a flare of constant
// deceleration: documented in docs/landing.md.
constexpr double kEstimateToleranceFpm = 15.0;

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"latched",
       [](Sim& sim, LandingAnalysis&) {
         Approach(sim, -180.0);
         TouchDown(sim, 3000);
       },
       [](const Sim& sim, const LandingResult& r) {
         ASSERT_EQ(r.contacts.size(), 1U);
         const Contact& c = r.contacts[0];
         EXPECT_EQ(c.source, RateSource::kLatched);
         EXPECT_NEAR(c.rateFpm, sim.Truths()[0].rateFpm, kLatchStepFpm);
         EXPECT_FALSE(c.bounce);
         EXPECT_EQ(r.bounces, 0);
         EXPECT_EQ(r.grade, "B");
         ASSERT_TRUE(c.gMax.has_value());
         EXPECT_NEAR(*c.gMax, 1.0, 0.01);
         EXPECT_NEAR(c.lat, 45.7261234567, 1e-12);
         EXPECT_TRUE(c.Gradable());
       }},
      {"latched but implausible: a stale word far from every tick",
       [](Sim& sim, LandingAnalysis&) {
         sim.staleLatchFpm = -1500.0;
         Approach(sim, -180.0);
         TouchDown(sim, 3000);
       },
       [](const Sim& sim, const LandingResult& r) {
         ASSERT_EQ(r.contacts.size(), 1U);
         const Contact& c = r.contacts[0];
         EXPECT_EQ(c.source, RateSource::kEstimated);
         ASSERT_TRUE(c.latchedFpm.has_value());
         EXPECT_NEAR(*c.latchedFpm, -1500.0, kLatchStepFpm);
         EXPECT_NEAR(c.rateFpm, sim.Truths()[0].rateFpm, kEstimateToleranceFpm);
       }},
      {"no latch: estimated from the last two airborne ticks",
       [](Sim& sim, LandingAnalysis&) {
         sim.serveLatch = false;
         sim.serveG = false;
         Approach(sim, -180.0);
         TouchDown(sim, 3000);
       },
       [](const Sim& sim, const LandingResult& r) {
         ASSERT_EQ(r.contacts.size(), 1U);
         const Contact& c = r.contacts[0];
         EXPECT_EQ(c.source, RateSource::kEstimated);
         EXPECT_FALSE(c.latchedFpm.has_value());
         EXPECT_NEAR(c.rateFpm, sim.Truths()[0].rateFpm, kEstimateToleranceFpm);
         // The contact's moment, carried between the ticks.
         EXPECT_NEAR(static_cast<double>(c.monotonicMs), static_cast<double>(sim.Truths()[0].atMs),
                     20.0);
         EXPECT_FALSE(c.gMax.has_value());
         EXPECT_EQ(r.grade, "B");
       }},
      {"bounce: a second contact after a spell in the air",
       [](Sim& sim, LandingAnalysis&) {
         Approach(sim, -300.0);
         sim.g = 1.45;
         TouchDown(sim, 200);
         sim.g = 1.0;
         Bounce(sim, 150.0, 900.0, 3000);
       },
       [](const Sim& sim, const LandingResult& r) {
         ASSERT_EQ(r.contacts.size(), 2U);
         ASSERT_EQ(sim.Truths().size(), 2U);
         EXPECT_FALSE(r.contacts[0].bounce);
         EXPECT_TRUE(r.contacts[1].bounce);
         EXPECT_EQ(r.contacts[1].landing, 1);
         for (int i = 0; i < 2; ++i) {
           SCOPED_TRACE(i);
           EXPECT_EQ(r.contacts[i].source, RateSource::kLatched);
           EXPECT_NEAR(r.contacts[i].rateFpm, sim.Truths()[i].rateFpm, kLatchStepFpm);
         }
         EXPECT_NEAR(*r.contacts[0].gMax, 1.45, 0.01);
         EXPECT_EQ(r.bounces, 1);
         // -300 ft/min is C; one letter down for the bounce.
         EXPECT_EQ(r.gradedContact, 0);
         EXPECT_EQ(r.grade, "D");
         EXPECT_EQ(r.gradeSteps, std::vector<std::string>{"bounce"});
       }},
      {"a wheel that unloads for one tick is a contact, not a bounce",
       [](Sim& sim, LandingAnalysis&) {
         Approach(sim, -100.0);
         TouchDown(sim, 200);
         Bounce(sim, 30.0, 175.0, 3000);
       },
       [](const Sim&, const LandingResult& r) {
         ASSERT_EQ(r.contacts.size(), 2U);
         EXPECT_FALSE(r.contacts[1].bounce);
         EXPECT_EQ(r.bounces, 0);
         EXPECT_EQ(r.grade, "A");
       }},
      {"touch-and-go: only the final landing is graded, every contact is kept",
       [](Sim& sim, LandingAnalysis&) {
         Approach(sim, -650.0);
         TouchDown(sim, 4000);
         sim.LiftOff(800.0, 0.0);
         sim.Fly(6000);
         sim.landingOpen = false;  // the recorder's go-around
         sim.Fly(30000);
         Approach(sim, -150.0);
         TouchDown(sim, 3000);
       },
       [](const Sim& sim, const LandingResult& r) {
         ASSERT_EQ(r.contacts.size(), 2U);
         EXPECT_EQ(r.contacts[0].landing, 1);
         EXPECT_EQ(r.contacts[1].landing, 2);
         EXPECT_FALSE(r.contacts[1].bounce);
         EXPECT_EQ(r.landings, 2);
         EXPECT_EQ(r.bounces, 0);
         EXPECT_EQ(r.gradedContact, 1);
         EXPECT_NEAR(r.contacts[0].rateFpm, sim.Truths()[0].rateFpm, kLatchStepFpm);
         EXPECT_EQ(r.grade, "B");
       }},
      {"slew at contact: flagged and not graded",
       [](Sim& sim, LandingAnalysis&) {
         Approach(sim, -200.0);
         sim.Fly(300);
         sim.slewing = true;
         TouchDown(sim, 3000);
       },
       [](const Sim&, const LandingResult& r) {
         ASSERT_EQ(r.contacts.size(), 1U);
         EXPECT_TRUE(r.contacts[0].flags.slewing);
         EXPECT_FALSE(r.contacts[0].Gradable());
         EXPECT_EQ(r.grade, "");
         EXPECT_EQ(r.gradedContact, -1);
       }},
      {"pause just after contact: flagged and not graded",
       [](Sim& sim, LandingAnalysis&) {
         Approach(sim, -200.0);
         TouchDown(sim, 1000);
         // Some modules serve a rate of 0 while paused: a pause, not a rate.
         sim.paused = true;
         sim.simRate = 0.0;
         sim.Fly(2000);
         sim.paused = false;
         sim.simRate = 1.0;
         sim.Fly(3000);
       },
       [](const Sim&, const LandingResult& r) {
         ASSERT_EQ(r.contacts.size(), 1U);
         EXPECT_TRUE(r.contacts[0].flags.paused);
         EXPECT_FALSE(r.contacts[0].flags.simRate);
         EXPECT_EQ(r.grade, "");
       }},
      {"sim rate 2: flagged, still graded",
       [](Sim& sim, LandingAnalysis&) {
         sim.simRate = 2.0;
         Approach(sim, -200.0);
         TouchDown(sim, 3000);
       },
       [](const Sim&, const LandingResult& r) {
         ASSERT_EQ(r.contacts.size(), 1U);
         EXPECT_TRUE(r.contacts[0].flags.simRate);
         EXPECT_TRUE(r.contacts[0].Gradable());
         EXPECT_EQ(r.grade, "B");
       }},
      {"crash after landing: F whatever the rate",
       [](Sim& sim, LandingAnalysis&) {
         Approach(sim, -100.0);
         TouchDown(sim, 1500);
         sim.crashed = true;
         sim.Fly(1000);
       },
       [](const Sim&, const LandingResult& r) {
         ASSERT_EQ(r.contacts.size(), 1U);
         EXPECT_TRUE(r.contacts[0].flags.crashed);
         EXPECT_EQ(r.grade, "F");
       }},
      {"bank and G at contact each take a letter",
       [](Sim& sim, LandingAnalysis&) {
         Approach(sim, -100.0);
         sim.bankDeg = -3.5;
         TouchDown(sim, 100);
         sim.g = 2.8;  // the G window runs on after the contact
         sim.Fly(300);
         sim.g = 1.0;
         sim.Fly(3000);
       },
       [](const Sim&, const LandingResult& r) {
         ASSERT_EQ(r.contacts.size(), 1U);
         EXPECT_NEAR(*r.contacts[0].gMax, 2.8, 0.01);
         EXPECT_EQ(r.gradeSteps, (std::vector<std::string>{"bank", "g"}));
         EXPECT_EQ(r.grade, "C");
       }},
      {"resume between two contacts",
       [](Sim& sim, LandingAnalysis& analysis) {
         Approach(sim, -250.0);
         TouchDown(sim, 200);
         sim.LiftOff(150.0, -2.0 * 150.0 / (1200.0 / 60000.0));
         sim.Fly(400);
         // The program stops in the air; a new one restores the journal's
         // state and goes on with the ticks that follow.
         LandingAnalysis resumed;
         ASSERT_TRUE(resumed.RestoreState(analysis.SaveState()));
         analysis = LandingAnalysis{};
         ASSERT_TRUE(analysis.RestoreState(resumed.SaveState()));
         sim.Attach(analysis);
         sim.FlyToGroundThen(3000);
       },
       [](const Sim& sim, const LandingResult& r) {
         ASSERT_EQ(r.contacts.size(), 2U);
         EXPECT_TRUE(r.contacts[1].bounce);
         EXPECT_EQ(r.contacts[1].source, RateSource::kLatched);
         EXPECT_NEAR(r.contacts[1].rateFpm, sim.Truths()[1].rateFpm, kLatchStepFpm);
         EXPECT_NEAR(r.contacts[0].rateFpm, sim.Truths()[0].rateFpm, 0.1);  // kept, rounded to 0.1
         EXPECT_EQ(r.bounces, 1);
         EXPECT_EQ(r.grade, "D");
       }},
  };
  return cases;
}

TEST(LandingAnalysisTest, ContactsOfEachFlight) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    LandingAnalysis analysis;
    Sim sim(analysis);
    sim.Fly(2000);  // on the approach before anything
    EXPECT_TRUE(analysis.Result().contacts.empty());
    c.fly(sim, analysis);
    c.check(sim, analysis.Result());
  }
}

// The report's way, the harder of the two ticks around the contact, reads
// a flare harder than it was; the estimate does not. The figures are printed
// for docs/landing.md.
TEST(LandingAnalysisTest, EstimateBeatsTheHarderOfTwoTicks) {
  for (const double rate : {-90.0, -180.0, -320.0, -480.0}) {
    SCOPED_TRACE(rate);
    LandingAnalysis analysis;
    Sim sim(analysis);
    sim.serveLatch = false;
    Approach(sim, rate);
    TouchDown(sim, 1000);
    ASSERT_EQ(analysis.Result().contacts.size(), 1U);
    const double truth = sim.Truths()[0].rateFpm;
    const double estimated = analysis.Result().contacts[0].rateFpm;
    const double harderTick = std::min(sim.LastAirborneTickVs(), 0.0);
    EXPECT_NEAR(estimated, truth, kEstimateToleranceFpm);
    EXPECT_LT(harderTick, truth);
    EXPECT_LT(std::fabs(estimated - truth), std::fabs(harderTick - truth));
    std::printf("flare to %.0f ft/min: true %.1f, estimated %.1f, harder tick %.1f\n", rate, truth,
                estimated, harderTick);
  }
}

TEST(LandingAnalysisTest, NothingBeforeTheTouchDown) {
  // On the ground before lift-off, a touch of the runway before the
  // recorder's touch-down: no contact until the landed flag is set.
  LandingAnalysis analysis;
  Sim sim(analysis);
  Approach(sim, -200.0);
  sim.FlyToGroundThen(2000);
  EXPECT_TRUE(analysis.Result().contacts.empty());
  EXPECT_FALSE(analysis.TakeChanged());
  sim.landingOpen = true;
  sim.Fly(200);
  ASSERT_EQ(analysis.Result().contacts.size(), 1U);
  EXPECT_TRUE(analysis.TakeChanged());
  EXPECT_FALSE(analysis.TakeChanged());
}

// A simulator whose on-ground flag flickers every tick for an hour: the
// analysis keeps its bounded number of contacts and its state stays small.
TEST(LandingAnalysisTest, FlickeringGroundFlagStaysBounded) {
  LandingAnalysis analysis;
  LandingTick t;
  t.touchdownVsRaw = -256;
  analysis.OnTick(t, false);
  for (int i = 0; i < 20000; ++i) {
    t.monotonicMs += 180;
    t.wallMs += 180;
    t.onGround = i % 2 == 0;
    t.radioAltFt = t.onGround ? 5.0 : 9.0;
    // Now and then the recorder's go-around and a new touch-down.
    analysis.OnTick(t, i % 100 > 30);
  }
  EXPECT_EQ(analysis.Result().contacts.size(), kMaxKeptContacts);
  const std::string state = analysis.SaveState();
  EXPECT_LT(state.size(), kMaxLandingFileBytes / 4);
  LandingAnalysis restored;
  EXPECT_TRUE(restored.RestoreState(state));
  EXPECT_EQ(restored.Result().contacts.size(), kMaxKeptContacts);
}

// Garbled simulator values are kept within what the file's reader takes:
// the file of such a flight still reads.
TEST(LandingAnalysisTest, GarbledValuesStillMakeAReadableFile) {
  LandingAnalysis analysis;
  LandingTick t;
  analysis.OnTick(t, false);
  t.vsFpm = -1.6e9;
  t.radioAltFt = 1e9;
  t.iasKt = 2'000'000'000;
  t.groundSpeedKt = 1e12;
  t.lat = 1e7;
  t.lon = -1e7;
  t.touchdownVsRaw = -2'000'000'000;
  t.monotonicMs = 180;
  analysis.OnTick(t, false);
  t.onGround = true;
  t.monotonicMs = 360;
  analysis.OnTick(t, true);
  ASSERT_EQ(analysis.Result().contacts.size(), 1U);
  EXPECT_TRUE(ParseLandingJson(LandingJson(analysis.Result())).has_value());
}

// A flight resumed from a journal that holds no analysis (an earlier
// version's) has its touch-down behind it: no contact is made up at the
// resume, the next real one is measured.
TEST(LandingAnalysisTest, ResumedWithoutStateInventsNoContact) {
  for (const bool behind : {true, false}) {
    SCOPED_TRACE(behind ? "touch-down behind" : "touch-down on the first tick");
    LandingAnalysis analysis;
    if (behind) analysis.TouchDownBehind();
    LandingTick t;
    t.onGround = true;
    for (int i = 0; i < 10; ++i) {
      t.monotonicMs += 180;
      analysis.OnTick(t, true);
    }
    // A flight resumed in the air whose first tick is its touch-down has
    // one contact; one landed before the stop has none made up.
    EXPECT_EQ(analysis.Result().contacts.size(), behind ? 0U : 1U);
    // After a go-around the next touch-down is measured either way.
    t.onGround = false;
    t.monotonicMs += 180;
    analysis.OnTick(t, false);
    t.onGround = true;
    t.monotonicMs += 180;
    analysis.OnTick(t, true);
    EXPECT_EQ(analysis.Result().contacts.size(), behind ? 1U : 2U);
  }
}

// Figures on a threshold grade the same after the journal's round trip.
TEST(LandingAnalysisTest, GradeSurvivesTheJournal) {
  for (const double bank : {2.004, 1.996}) {
    SCOPED_TRACE(bank);
    LandingAnalysis analysis;
    Sim sim(analysis);
    Approach(sim, -110.0);
    sim.bankDeg = bank;
    TouchDown(sim, 3000);
    ASSERT_EQ(analysis.Result().contacts.size(), 1U);
    const std::string grade = analysis.Result().grade;
    EXPECT_EQ(grade, bank > 2.0 ? "B" : "A");
    LandingAnalysis restored;
    ASSERT_TRUE(restored.RestoreState(analysis.SaveState()));
    EXPECT_EQ(restored.Result().grade, grade);
    EXPECT_TRUE(restored.TakeChanged());  // the window hears of it again
  }
}

TEST(LandingAnalysisTest, BaseGradeBoundaries) {
  struct Row {
    double rate;
    char grade;
  };
  for (const Row& row : std::vector<Row>{{0.0, 'A'},
                                         {-119.9, 'A'},
                                         {-120.0, 'B'},
                                         {-239.9, 'B'},
                                         {-240.0, 'C'},
                                         {-359.9, 'C'},
                                         {-360.0, 'D'},
                                         {-599.9, 'D'},
                                         {-600.0, 'E'},
                                         {-839.9, 'E'},
                                         {-840.0, 'F'},
                                         {-3000.0, 'F'}}) {
    SCOPED_TRACE(row.rate);
    EXPECT_EQ(BaseGrade(row.rate), row.grade);
  }
}

TEST(LandingAnalysisTest, RestoreRefusesWhatIsNotAState) {
  for (const std::string& text : std::vector<std::string>{
           "", "[]", "{}", "{\"started\":true}", "not json",
           // Nested past any state: refused before anything walks it.
           std::string(100000, '[') + std::string(100000, ']'),
        R"({"started":true,"landingOpen":true,"goAroundPending":false,"spellTicks":0,)"
        R"("spellBaseFt":0,"spellHighFt":0,"groundRadioAltFt":0,"result":{"format":2}})"}) {
    SCOPED_TRACE(text.substr(0, 80));
    LandingAnalysis analysis;
    EXPECT_FALSE(analysis.RestoreState(text));
    EXPECT_TRUE(analysis.Result().contacts.empty());
  }
}

}  // namespace
}  // namespace fr::landing
