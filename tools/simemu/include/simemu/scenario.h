// A flight scenario: a timeline of keyframes in physical units and of link
// faults, read from the line-based text format of docs/scenario-format.md.
// Continuous values are interpolated linearly between the keyframes that set
// them; flags, texts, the simulation rate and the date step; the simulator
// clock runs on from the last value set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simemu/sim_values.h"

namespace fr::simemu {

// Limits that keep a scenario file bounded.
inline constexpr std::size_t kScenarioMaxBytes = 1 << 20;
inline constexpr std::size_t kScenarioMaxLineLength = 512;
inline constexpr std::size_t kScenarioMaxKeyframes = 10000;
inline constexpr double kScenarioMaxSeconds = 48.0 * 3600.0;
inline constexpr double kScenarioMaxFaultSeconds = 3600.0;
// The simulator's frame: a module updates its offsets once per frame, and
// its latches (0x030C) keep the value of a frame, whenever a client reads.
inline constexpr double kScenarioFramesPerSecond = 30.0;

enum class LinkFaultKind {
  kStopAnswering,   // requests read but never answered
  kDropConnection,  // every connection closed on its next request
  kRestart,         // the module gone: connections dropped, none accepted
  kRefuse,          // no new connection accepted; open ones keep working
};

struct LinkFault {
  LinkFaultKind kind = LinkFaultKind::kStopAnswering;
  double startSeconds = 0.0;
  double durationSeconds = 0.0;
};

// One tracked value: keyframes (time, value) in time order.
struct TrackPoint {
  double seconds = 0.0;
  double value = 0.0;
};

// The parsed timeline. Build one with ParseScenario / LoadScenarioFile.
struct Scenario {
  // The channels of the timeline, one value each.
  enum Channel : int {
    // Continuous, interpolated.
    kLat,
    kLon,
    kAltMsl,
    kRadioAlt,
    kAltimeter,
    kIas,
    kVs,
    kZfw,
    kFuel,
    kQnh,
    kBaro,
    kVisibility,
    kOat,
    kWindKt,
    kCloudABase,
    kCloudACover,
    kCloudBBase,
    kCloudBCover,
    kNormalG,
    kPitch,
    kBank,
    kGroundSpeed,
    // Angles: interpolated along the shorter way round.
    kHeading,
    kMagVar,
    kWindDir,
    // Stepped.
    kSimRate,
    kClockMinutes,
    kDay,
    kYear,
    kOnGround,
    kPaused,
    kSlew,
    kCrashed,
    kCrashDetect,
    kUnlimitedFuel,
    kNotReady,
    kInMenu,
    kStallWarning,
    kOverspeedWarning,
    kEngine1,
    kEngine2,
    kEngine3,
    kEngine4,
    kChannelCount
  };

  std::vector<TrackPoint> tracks[kChannelCount];
  std::vector<std::pair<double, std::string>> titles;
  std::vector<LinkFault> faults;
  // Aircraft reloads (reload N): from the keyframe's time, for N seconds,
  // the title reads empty (first byte 0), as while a simulator reloads the
  // aircraft.
  struct Reload {
    double startSeconds = 0.0;
    double durationSeconds = 0.0;
  };
  std::vector<Reload> reloads;
  std::vector<double> keyframes;  // the times of the "at" lines
  // Header settings for the module, when given.
  std::optional<uint16_t> simCode;
  std::optional<bool> xplane;
  // False: the module answers 0 at 0x030C and 0x11BA (landing_offsets 0).
  std::optional<bool> landingOffsets;
  // True: the module serves the rate as 0 while paused (paused_rate_zero 1).
  std::optional<bool> pausedRateZero;

  // The time of the last keyframe or the end of the last fault or reload,
  // whichever is later.
  [[nodiscard]] double EndSeconds() const;
  // The simulator's values at `seconds` since the start; fields never set
  // keep SimValues' defaults.
  [[nodiscard]] SimValues ValuesAt(double seconds) const;
  // The time of the last simulator frame (a multiple of
  // 1 / kScenarioFramesPerSecond) at or before `seconds` in which the
  // aircraft was in the air; `seconds` itself when it is in the air then;
  // none when it has not flown yet. A spell in the air shorter than a frame
  // falls between frames and is not seen, as in the simulator.
  [[nodiscard]] std::optional<double> LastAirborneFrame(double seconds) const;
  // Whether a fault of that kind is active at `seconds` (start included,
  // end excluded).
  [[nodiscard]] bool FaultActive(LinkFaultKind kind, double seconds) const;
};

enum class ScenarioErrorCode { kOk, kSyntax, kUnreadable, kTooLarge };

struct [[nodiscard]] ScenarioResult {
  ScenarioErrorCode code = ScenarioErrorCode::kOk;
  int line = 0;         // 1-based line of a syntax error, 0 otherwise
  std::string message;  // "line 12: ..." for syntax errors
  Scenario scenario;
  [[nodiscard]] bool ok() const { return code == ScenarioErrorCode::kOk; }
};

ScenarioResult ParseScenario(std::string_view text);
ScenarioResult LoadScenarioFile(const std::string& path);

}  // namespace fr::simemu
