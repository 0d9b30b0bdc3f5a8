// Every dataref the bridge subscribes to over X-Plane's UDP interface (RREF),
// with its subscription group, the X-Plane versions that know it and the
// array elements read. The position, true heading, elevation and height
// above ground come from the RPOS stream instead (kRposHz).
//
// A row with `count` > 1 stands for the elements `first` .. `first + count - 1`,
// each subscribed on its own as "name[i]"; `first` < 0 subscribes the name
// as it is (a scalar). Text datarefs (the aircraft title) are read this way,
// one byte per element: X-Plane answers a whole byte array with 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fr::xpbridge {

// How often X-Plane sends a group's values.
enum class Group : uint8_t {
  kFast,  // flight values the recorder compares tick by tick
  kSlow,  // weather, title, date and clock
};
inline constexpr int kFastHz = 10;
inline constexpr int kSlowHz = 1;
inline constexpr int kRposHz = kFastHz;  // RPOS: position, heading, elevation, height

// Near the ground the vertical speed and the on-ground flag are followed
// faster, so that the rate latched at a contact is that of the last
// airborne moment: at most this often, and never above X-Plane's frame
// rate as it last reported it (kAssumedFrameRate while it has not: the
// documented worst case, 20 frames a second).
inline constexpr int kNearGroundMaxHz = 50;
inline constexpr int kAssumedFrameRate = 20;

[[nodiscard]] constexpr int GroupHz(Group group) {
  return group == Group::kFast ? kFastHz : kSlowHz;
}

// The X-Plane weather sets: version 12 renamed the weather datarefs (the
// old names still answer there, but deprecated). Everything else is the
// same in both.
enum class XpSet : uint8_t {
  kBoth,
  kXp11Only,
  kXp12Only,
};

// What the bridge does with a value; one quantity per row.
enum class Quantity : uint8_t {
  kSimSpeed,           // sim/time/sim_speed: time multiplier (1 = real time)
  kGroundSpeedFactor,  // sim/time/ground_speed: ground-speed multiplier
  kZuluTimeSec,        // seconds since midnight UTC
  kLocalTimeSec,       // seconds since local midnight
  kLocalDateDays,      // days since 1 January, local date, 0-based
  kPaused,
  kIasKt,
  kTrueHeadingDeg,  // same frame as kMagHeadingDeg, for the variation
  kMagHeadingDeg,
  kOnGround,
  kStallWarning,
  kOverspeed,
  kCrashed,
  kFuelKg,
  kTotalMassKg,
  kVerticalSpeedMs,
  kAltimeterFt,
  kRadioAltFt,      // the radio altimeter: the wheels' height, 0 on the ground
  kNormalG,         // sim/flightmodel/forces/g_nrml: load factor, downward, in g
  kGroundSpeedMs,   // sim/flightmodel/position/groundspeed: m/s
  kFramePeriodSec,  // sim/operation/misc/frame_rate_period: seconds per frame
  kBaroSettingInHg,
  kEngineBurning,  // elements 0-3: engines 1-4
  kTitleByte,      // elements 0-255: the aircraft's description, one byte each
  // X-Plane 11 weather
  kQnhInHg11,
  kOatC11,
  kWindKt11,      // the wind acting on the aircraft, knots
  kWindMagDeg11,  // its direction, degrees magnetic
  kVisibilityM11,
  kCloudBaseM11,  // elements 0-2: the three cloud layers
  kCloudType11,   // elements 0-2: 0 clear, 1 cirrus, 2 scattered, 3 broken, 4 overcast, 5 stratus
  // X-Plane 12 weather
  kQnhPa12,
  kOatC12,
  kWindMs12,
  kWindDirDeg12,
  kVisibilitySm12,
  kCloudBaseM12,     // elements 0-2
  kCloudCoverage12,  // elements 0-2: coverage, 0-1
};

struct Dataref {
  std::string_view name;
  Group group;
  XpSet set;
  int16_t first;   // first array element, or -1 for a scalar
  uint16_t count;  // elements subscribed (1 for a scalar)
  Quantity quantity;
};

inline constexpr int kTitleBytes = 256;
inline constexpr int kEngines = 4;
inline constexpr int kCloudLayers = 3;

inline constexpr std::array<Dataref, 38> kDatarefs = {{
    // Fast group: the flight values.
    {"sim/time/sim_speed", Group::kFast, XpSet::kBoth, -1, 1, Quantity::kSimSpeed},
    {"sim/time/ground_speed", Group::kFast, XpSet::kBoth, -1, 1, Quantity::kGroundSpeedFactor},
    {"sim/time/paused", Group::kFast, XpSet::kBoth, -1, 1, Quantity::kPaused},
    {"sim/flightmodel/position/indicated_airspeed", Group::kFast, XpSet::kBoth, -1, 1,
     Quantity::kIasKt},
    {"sim/flightmodel/position/psi", Group::kFast, XpSet::kBoth, -1, 1, Quantity::kTrueHeadingDeg},
    {"sim/flightmodel/position/mag_psi", Group::kFast, XpSet::kBoth, -1, 1,
     Quantity::kMagHeadingDeg},
    {"sim/flightmodel/failures/onground_any", Group::kFast, XpSet::kBoth, -1, 1,
     Quantity::kOnGround},
    {"sim/cockpit2/annunciators/stall_warning", Group::kFast, XpSet::kBoth, -1, 1,
     Quantity::kStallWarning},
    {"sim/flightmodel/failures/over_vne", Group::kFast, XpSet::kBoth, -1, 1, Quantity::kOverspeed},
    {"sim/flightmodel2/misc/has_crashed", Group::kFast, XpSet::kBoth, -1, 1, Quantity::kCrashed},
    {"sim/flightmodel/weight/m_fuel_total", Group::kFast, XpSet::kBoth, -1, 1, Quantity::kFuelKg},
    {"sim/flightmodel/weight/m_total", Group::kFast, XpSet::kBoth, -1, 1, Quantity::kTotalMassKg},
    {"sim/flightmodel/position/vh_ind", Group::kFast, XpSet::kBoth, -1, 1,
     Quantity::kVerticalSpeedMs},
    {"sim/cockpit2/gauges/indicators/altitude_ft_pilot", Group::kFast, XpSet::kBoth, -1, 1,
     Quantity::kAltimeterFt},
    {"sim/cockpit2/gauges/actuators/barometer_setting_in_hg_pilot", Group::kFast, XpSet::kBoth, -1,
     1, Quantity::kBaroSettingInHg},
    {"sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot", Group::kFast, XpSet::kBoth,
     -1, 1, Quantity::kRadioAltFt},
    {"sim/flightmodel2/engines/engine_is_burning_fuel", Group::kFast, XpSet::kBoth, 0, kEngines,
     Quantity::kEngineBurning},
    {"sim/flightmodel/forces/g_nrml", Group::kFast, XpSet::kBoth, -1, 1, Quantity::kNormalG},
    {"sim/flightmodel/position/groundspeed", Group::kFast, XpSet::kBoth, -1, 1,
     Quantity::kGroundSpeedMs},
    // Slow group: clock, date, title, weather.
    {"sim/time/zulu_time_sec", Group::kSlow, XpSet::kBoth, -1, 1, Quantity::kZuluTimeSec},
    {"sim/time/local_time_sec", Group::kSlow, XpSet::kBoth, -1, 1, Quantity::kLocalTimeSec},
    {"sim/time/local_date_days", Group::kSlow, XpSet::kBoth, -1, 1, Quantity::kLocalDateDays},
    {"sim/operation/misc/frame_rate_period", Group::kSlow, XpSet::kBoth, -1, 1,
     Quantity::kFramePeriodSec},
    {"sim/aircraft/view/acf_descrip", Group::kSlow, XpSet::kBoth, 0, kTitleBytes,
     Quantity::kTitleByte},
    {"sim/weather/barometer_sealevel_inhg", Group::kSlow, XpSet::kXp11Only, -1, 1,
     Quantity::kQnhInHg11},
    {"sim/weather/temperature_ambient_c", Group::kSlow, XpSet::kXp11Only, -1, 1, Quantity::kOatC11},
    // X-Plane 11's wind_speed_kt[] and wind_direction_degt[] are the wind
    // layers', each at its altitude; the wind at the aircraft is the
    // cockpit's wind indicator.
    {"sim/cockpit2/gauges/indicators/wind_speed_kts", Group::kSlow, XpSet::kXp11Only, -1, 1,
     Quantity::kWindKt11},
    {"sim/cockpit2/gauges/indicators/wind_heading_deg_mag", Group::kSlow, XpSet::kXp11Only, -1, 1,
     Quantity::kWindMagDeg11},
    {"sim/weather/visibility_reported_m", Group::kSlow, XpSet::kXp11Only, -1, 1,
     Quantity::kVisibilityM11},
    {"sim/weather/cloud_base_msl_m", Group::kSlow, XpSet::kXp11Only, 0, kCloudLayers,
     Quantity::kCloudBaseM11},
    {"sim/weather/cloud_type", Group::kSlow, XpSet::kXp11Only, 0, kCloudLayers,
     Quantity::kCloudType11},
    {"sim/weather/aircraft/qnh_pas", Group::kSlow, XpSet::kXp12Only, -1, 1, Quantity::kQnhPa12},
    {"sim/weather/aircraft/temperature_ambient_deg_c", Group::kSlow, XpSet::kXp12Only, -1, 1,
     Quantity::kOatC12},
    {"sim/weather/aircraft/wind_now_speed_msc", Group::kSlow, XpSet::kXp12Only, -1, 1,
     Quantity::kWindMs12},
    {"sim/weather/aircraft/wind_now_direction_degt", Group::kSlow, XpSet::kXp12Only, -1, 1,
     Quantity::kWindDirDeg12},
    {"sim/weather/aircraft/visibility_reported_sm", Group::kSlow, XpSet::kXp12Only, -1, 1,
     Quantity::kVisibilitySm12},
    {"sim/weather/aircraft/cloud_base_msl_m", Group::kSlow, XpSet::kXp12Only, 0, kCloudLayers,
     Quantity::kCloudBaseM12},
    {"sim/weather/aircraft/cloud_coverage_percent", Group::kSlow, XpSet::kXp12Only, 0, kCloudLayers,
     Quantity::kCloudCoverage12},
}};

// The rows followed faster near the ground: what the touch-down rate is
// latched from.
[[nodiscard]] constexpr bool FollowedNearGround(Quantity quantity) {
  return quantity == Quantity::kVerticalSpeedMs || quantity == Quantity::kOnGround;
}

// The frequency asked for near the ground, from X-Plane's frame rate (0:
// not known); kFastHz when that is no faster.
[[nodiscard]] constexpr int NearGroundHz(int frameRate) {
  const int cap = frameRate > 0 ? frameRate : kAssumedFrameRate;
  const int hz = cap < kNearGroundMaxHz ? cap : kNearGroundMaxHz;
  return hz > kFastHz ? hz : kFastHz;
}

// Whether a row is subscribed when talking to X-Plane `major` (11 or 12;
// 0 when unknown: both weather sets are subscribed and the one that answers
// is used, the other's names never answering).
[[nodiscard]] constexpr bool RowApplies(const Dataref& row, int major) {
  if (major == 0 || row.set == XpSet::kBoth) return true;
  return row.set == (major >= 12 ? XpSet::kXp12Only : XpSet::kXp11Only);
}

// The name sent in the request for element `i` (0 .. count - 1) of a row:
// "name" for a scalar, "name[first + i]" for an array element.
[[nodiscard]] inline std::string SubscriptionName(const Dataref& row, int i) {
  if (row.first < 0) return std::string(row.name);
  return std::string(row.name) + "[" + std::to_string(row.first + i) + "]";
}

// Every subscription of the table (all rows, both sets), counting elements.
[[nodiscard]] constexpr std::size_t TotalElements() {
  std::size_t total = 0;
  for (const Dataref& row : kDatarefs) total += row.count;
  return total;
}

}  // namespace fr::xpbridge
