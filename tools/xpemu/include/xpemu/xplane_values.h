// The scripted flight's state (simemu's SimValues, in the scenario's
// physical units) as X-Plane publishes it: dataref values in X-Plane's own
// units (knots, m/s, metres, kg, degrees, pascals or inches of mercury,
// statute miles or metres, zulu seconds of the day, the local date) and the
// RPOS position. X-Plane 11 and 12 differ in their weather datarefs: each
// version answers its own set and never the other's names, as X-Plane
// never answers a name it does not know.
#pragma once

#include <optional>
#include <string_view>

#include "simemu/sim_values.h"
#include "xpemu/protocol.h"

namespace fr::xpemu {

// The aircraft's centre of gravity above the ground with the wheels on it
// (a light single's): what y_agl and RPOS's height read on the runway.
inline constexpr double kDefaultCgHeightM = 1.5;

// What the flight state alone does not hold.
struct XPlaneContext {
  int version = 12;               // 11 or 12: which weather set answers
  double zuluSeconds = 0.0;       // zulu time of day, seconds (0 to 86400)
  int utcOffsetHours = 0;         // local time = zulu + offset (X-Plane's time zone)
  double actualRateJitter = 0.0;  // the frame-rate wobble of the "actual" sim speed, as a fraction
  double cgHeightM = kDefaultCgHeightM;  // centre of gravity above the wheels' contact
  // What the flight state holds only as its change over time: the load
  // factor (g_nrml, 1 in steady level flight) and the bank (right wing down
  // positive), from the vertical speed's and the heading's rates.
  double normalG = 1.0;
  double bankDeg = 0.0;
  double framePeriodSec = 0.05;  // sim/operation/misc/frame_rate_period: 1 / frame rate
};

// Which X-Plane versions know a dataref.
enum class XPlaneSet { kBoth, k11, k12 };

// The value X-Plane would send for an RREF subscription to `name`
// ("name" or "name[n]"); nullopt for a name this version does not know
// (X-Plane never answers it). A whole byte array without an index reads 0,
// a numeric array without one reads its first element.
[[nodiscard]] std::optional<float> DatarefValue(std::string_view name,
                                                const simemu::SimValues& values,
                                                const XPlaneContext& context);

// Whether `name` ("name" or "name[n]") is in the emulator's table, and for
// which versions; nullopt when unknown to both.
[[nodiscard]] std::optional<XPlaneSet> DatarefSet(std::string_view name);

// The RPOS position of the flight state (true airspeed taken as ground
// speed, no wind drift); its height above ground is the centre of
// gravity's, `cgHeightM` above the wheels.
[[nodiscard]] Rpos PositionOf(const simemu::SimValues& values,
                              double cgHeightM = kDefaultCgHeightM);

// X-Plane's time zone for a longitude: whole hours, rounded.
[[nodiscard]] int UtcOffsetForLongitude(double lonDeg);

// Day of the month (1-31) and month (1-12) of a day of the year (1-366).
struct DayMonth {
  int day = 1;
  int month = 1;
};
[[nodiscard]] DayMonth DayMonthOf(int dayOfYear, int year);

}  // namespace fr::xpemu
