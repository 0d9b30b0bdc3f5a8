#include "xpemu/xplane_values.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace fr::xpemu {

namespace {

using simemu::SimValues;

constexpr double kMetresPerFoot = 0.3048;
constexpr double kMetresPerStatuteMile = 1609.344;
constexpr double kMetresPerSecondPerKnot = 1852.0 / 3600.0;
constexpr double kPascalsPerInchHg = 3386.389;
constexpr double kPi = 3.14159265358979323846;

double Wrap360(double degrees) {
  const double wrapped = std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0);
  return wrapped >= 360.0 ? 0.0 : wrapped;
}

bool IsLeap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The local date and time: zulu shifted by the time zone, the day of the
// year following across midnight (and across the new year).
struct Local {
  int dayOfYear0 = 0;  // days since 1 January of `year`
  int year = 2024;
  double seconds = 0.0;
};
Local LocalOf(const SimValues& v, const XPlaneContext& c) {
  double seconds = c.zuluSeconds + c.utcOffsetHours * 3600.0;
  int day = v.dayOfYear - 1;
  int year = v.year;
  if (seconds >= 86400.0) {
    seconds -= 86400.0;
    ++day;
  } else if (seconds < 0.0) {
    seconds += 86400.0;
    --day;
  }
  if (day < 0) {
    --year;
    day += IsLeap(year) ? 366 : 365;
  } else if (day >= (IsLeap(year) ? 366 : 365)) {
    day -= IsLeap(year) ? 366 : 365;
    ++year;
  }
  return {day, year, seconds};
}

// The scenario's cloud layers as X-Plane's: present layers, lowest base
// first (X-Plane numbers its layers from the ground up).
std::array<simemu::CloudLayer, 3> Layers(const SimValues& v) {
  std::array<simemu::CloudLayer, 3> layers{};
  std::size_t n = 0;
  for (const simemu::CloudLayer& l : {v.cloudA, v.cloudB}) {
    if (l.coverOktas > 0.0) layers[n++] = l;
  }
  if (n == 2 && layers[1].baseM < layers[0].baseM) std::swap(layers[0], layers[1]);
  return layers;
}
simemu::CloudLayer Layer(const SimValues& v, int i) {
  return Layers(v)[static_cast<std::size_t>(std::clamp(i, 0, 2))];
}
// X-Plane 11's cloud type: 0 clear, 2 scattered, 3 broken, 4 overcast.
double CloudType11(double oktas) {
  if (oktas <= 0.0) return 0.0;
  if (oktas >= 8.0) return 4.0;
  return oktas > 4.0 ? 3.0 : 2.0;
}

// The static pressure at the aircraft's altitude in the standard
// atmosphere below the tropopause, from the sea-level pressure.
double StaticPressurePa(const SimValues& v) {
  const double h = v.altMslFt * kMetresPerFoot;
  return v.qnhHpa * 100.0 * std::pow(std::max(0.0, 1.0 - 2.25577e-5 * h), 5.25588);
}

// The simulation rate as X-Plane splits it: the time acceleration (up to
// 4) times the ground-speed multiplier.
int SimSpeed(const SimValues& v) {
  return static_cast<int>(std::clamp(std::round(v.simRate), 1.0, 4.0));
}
int GroundSpeedMultiplier(const SimValues& v) {
  return std::max(1, static_cast<int>(std::round(v.simRate / SimSpeed(v))));
}

// A wind layer of the weather: the lowest at 1000 m above sea level, the
// next ones 2000 m apart, each stronger and veered from the wind at the
// aircraft, so that a layer is never mistaken for it.
struct WindLayer {
  double speedKt = 0.0;
  double directionDeg = 0.0;
  double altitudeM = 0.0;
};
WindLayer LayerWind(const SimValues& v, int i) {
  const int layer = std::max(0, i);
  return {v.windKt * 0.6 + 7.0 + 12.0 * layer, Wrap360(v.windDeg + 25.0 + 10.0 * layer),
          1000.0 + 2000.0 * layer};
}

float TitleByte(const SimValues& v, int i) {
  if (i < 0 || static_cast<std::size_t>(i) >= v.title.size()) return 0.0F;
  return static_cast<float>(static_cast<unsigned char>(v.title[static_cast<std::size_t>(i)]));
}

using ValueFn = double (*)(const SimValues&, const XPlaneContext&, int index);

struct Entry {
  std::string_view name;
  XPlaneSet set;
  int arraySize;  // 0: a scalar
  bool bytes;     // a byte array (text), one element per index
  ValueFn value;
};

#define FR_V [](const SimValues& v, const XPlaneContext& c, int i) -> double
// Unused parameters are part of the one signature every entry shares.
#define FR_UNUSED (void)v, (void)c, (void)i

const Entry kTable[] = {
    // Time: zulu seconds of the day, local time, local date (days since
    // 1 January), the clock's fields.
    {"sim/time/zulu_time_sec", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return c.zuluSeconds;
}  // namespace
}  // namespace fr::xpemu
, {"sim/time/local_time_sec", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return LocalOf(v, c).seconds;
}
}
, {"sim/time/local_date_days", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return LocalOf(v, c).dayOfYear0;
}
}
, {"sim/cockpit2/clock_timer/zulu_time_hours", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return std::floor(c.zuluSeconds / 3600.0);
}
}
, {"sim/cockpit2/clock_timer/zulu_time_minutes", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return std::fmod(std::floor(c.zuluSeconds / 60.0), 60.0);
}
}
, {"sim/cockpit2/clock_timer/zulu_time_seconds", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return std::fmod(std::floor(c.zuluSeconds), 60.0);
}
}
, {"sim/cockpit2/clock_timer/local_time_hours", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return std::floor(LocalOf(v, c).seconds / 3600.0);
}
}
, {"sim/cockpit2/clock_timer/local_time_minutes", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return std::fmod(std::floor(LocalOf(v, c).seconds / 60.0), 60.0);
}
}
, {"sim/cockpit2/clock_timer/current_day", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
const Local l = LocalOf(v, c);
return DayMonthOf(l.dayOfYear0 + 1, l.year).day;
}
}
, {"sim/cockpit2/clock_timer/current_month", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
const Local l = LocalOf(v, c);
return DayMonthOf(l.dayOfYear0 + 1, l.year).month;
}
}
,  // DataRefs.txt: "1 = realtime, 2 = 2x, 0 = paused".
    {"sim/time/sim_speed", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.paused ? 0 : SimSpeed(v);
}
}
, {"sim/time/ground_speed", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return GroundSpeedMultiplier(v);
}
}
,
    // The rate achieved frame by frame: it wobbles with the frame rate.
    {"sim/time/sim_speed_actual", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.simRate * (1.0 + c.actualRateJitter);
}
}
, {"sim/time/sim_speed_actual_ogl", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.simRate * (1.0 + c.actualRateJitter);
}
}
, {"sim/time/paused", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.paused ? 1 : 0;
}
}
,

    // Speeds, heading, vertical speed.
    {"sim/flightmodel/position/indicated_airspeed", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.iasKt;
}
}
, {"sim/flightmodel/position/indicated_airspeed2", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.iasKt;
}
}
, {"sim/cockpit2/gauges/indicators/airspeed_kts_pilot", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.iasKt;
}
}
, {"sim/flightmodel/position/true_airspeed", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.iasKt * kMetresPerSecondPerKnot;
}
}
, {"sim/flightmodel/position/groundspeed", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.iasKt * kMetresPerSecondPerKnot;
}
}
, {"sim/flightmodel/position/psi", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return Wrap360(v.trueHeadingDeg);
}
}
, {"sim/flightmodel/position/true_psi", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return Wrap360(v.trueHeadingDeg);
}
}
, {"sim/flightmodel/position/mag_psi", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return Wrap360(v.trueHeadingDeg - v.magVarDeg);
}
}
, {"sim/flightmodel/position/magpsi", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return Wrap360(v.trueHeadingDeg - v.magVarDeg);
}
}
,
    // X-Plane's variation is added to the true heading to give the
    // magnetic one: negative east.
    {"sim/flightmodel/position/magnetic_variation", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return -v.magVarDeg;
}
}
, {"sim/flightmodel/position/vh_ind", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.vsFpm * kMetresPerFoot / 60.0;
}
}
, {"sim/flightmodel/position/local_vy", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.vsFpm * kMetresPerFoot / 60.0;
}
}
, {"sim/flightmodel/position/vh_ind_fpm", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.vsFpm;
}
}
, {"sim/flightmodel/position/vh_ind_fpm2", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.vsFpm;
}
}
, {"sim/cockpit2/gauges/indicators/vvi_fpm_pilot", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.vsFpm;
}
}
,

    // Position and heights.
    // DataRefs.txt: g_nrml "Total g-forces on the plane as a multiple,
    // downward" (Gs).
    {"sim/flightmodel/forces/g_nrml", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return c.normalG;
}
}
,  // DataRefs.txt: frame_rate_period "The frame rate period. Use the
   // reciprocal to get the frame rate" (secs).
    {"sim/operation/misc/frame_rate_period", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return c.framePeriodSec;
}
}
, {"sim/flightmodel/position/theta", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return PositionOf(v, c.cgHeightM).pitchDeg;
}
}
, {"sim/flightmodel/position/phi", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return c.bankDeg;
}
}
,

    {"sim/flightmodel/position/latitude", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.latDeg;
}
}
, {"sim/flightmodel/position/longitude", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.lonDeg;
}
}
, {"sim/flightmodel/position/elevation", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.altMslFt * kMetresPerFoot;
}
}
,  // The height of the centre of gravity above the ground: several feet
   // with the wheels on the runway. The radio altimeter reads the wheels'
   // height, 0 on the ground.
    {"sim/flightmodel/position/y_agl", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.radioAltFt * kMetresPerFoot + c.cgHeightM;
}
}
, {"sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot", XPlaneSet::kBoth, 0, false,
   FR_V{FR_UNUSED;
return v.radioAltFt;
}
}
, {"sim/cockpit2/gauges/indicators/altitude_ft_pilot", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.altimeterFt;
}
}
, {"sim/flightmodel/misc/h_ind", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.altimeterFt;
}
}
,

    // States and alerts.
    {"sim/flightmodel/failures/onground_any", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.onGround ? 1 : 0;
}
}
, {"sim/flightmodel/failures/onground_all", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.onGround ? 1 : 0;
}
}
, {"sim/flightmodel2/gear/on_ground", XPlaneSet::kBoth, 10, false, FR_V{FR_UNUSED;
return v.onGround && i < 3 ? 1 : 0;
}
}
, {"sim/flightmodel2/misc/has_crashed", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.crashed ? 1 : 0;
}
}
, {"sim/cockpit2/annunciators/stall_warning", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.stallWarning ? 1 : 0;
}
}
, {"sim/flightmodel/failures/stallwarning", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.stallWarning ? 1 : 0;
}
}
, {"sim/flightmodel/failures/over_vne", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.overspeedWarning ? 1 : 0;
}
}
, {"sim/flightmodel/failures/over_vfe", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return 0;
}
}
, {"sim/flightmodel/failures/over_vle", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return 0;
}
}
, {"sim/aircraft/engine/acf_num_engines", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return 4;
}
}
, {"sim/flightmodel/engine/ENGN_running", XPlaneSet::kBoth, 16, false, FR_V{FR_UNUSED;
return i < 4 && v.engines[static_cast<std::size_t>(i)] ? 1 : 0;
}
}
, {"sim/flightmodel2/engines/engine_is_burning_fuel", XPlaneSet::kBoth, 16, false, FR_V{FR_UNUSED;
return i < 4 && v.engines[static_cast<std::size_t>(i)] ? 1 : 0;
}
}
,

    // Weights: the fuel in two tanks, the zero-fuel weight as the empty
    // aircraft (no payload).
    {"sim/flightmodel/weight/m_fuel_total", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.fuelKg;
}
}
, {"sim/flightmodel/weight/m_fuel", XPlaneSet::kBoth, 9, false, FR_V{FR_UNUSED;
return i < 2 ? v.fuelKg / 2.0 : 0.0;
}
}
, {"sim/flightmodel/weight/m_total", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.zfwKg + v.fuelKg;
}
}
, {"sim/flightmodel/weight/m_fixed", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return 0;
}
}
, {"sim/aircraft/weight/acf_m_empty", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.zfwKg;
}
}
,

    // The aircraft's name, one byte per element.
    {"sim/aircraft/view/acf_descrip", XPlaneSet::kBoth, 260, true, FR_V{FR_UNUSED;
return TitleByte(v, i);
}
}
, {"sim/aircraft/view/acf_ui_name", XPlaneSet::kBoth, 260, true, FR_V{FR_UNUSED;
return TitleByte(v, i);
}
}
,

    // Instruments and temperature, in both versions.
    {"sim/cockpit2/gauges/actuators/barometer_setting_in_hg_pilot", XPlaneSet::kBoth, 0, false,
     FR_V{FR_UNUSED;
return v.baroHpa * 100.0 / kPascalsPerInchHg;
}
}
, {"sim/cockpit/misc/barometer_setting", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.baroHpa * 100.0 / kPascalsPerInchHg;
}
}
,  // The wind acting on the aircraft: speed in knots, direction magnetic.
    {"sim/cockpit2/gauges/indicators/wind_speed_kts", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.windKt;
}
}
, {"sim/cockpit2/gauges/indicators/wind_heading_deg_mag", XPlaneSet::kBoth, 0, false,
   FR_V{FR_UNUSED;
return Wrap360(v.windDeg - v.magVarDeg);
}
}
, {"sim/cockpit2/temperature/outside_air_temp_degc", XPlaneSet::kBoth, 0, false, FR_V{FR_UNUSED;
return v.oatC;
}
}
,

    // X-Plane 11's weather: inches of mercury, knots, metres, three cloud
    // layers with coverage 0-6 and a type.
    {"sim/weather/barometer_sealevel_inhg", XPlaneSet::k11, 0, false, FR_V{FR_UNUSED;
return v.qnhHpa * 100.0 / kPascalsPerInchHg;
}
}
, {"sim/weather/barometer_current_inhg", XPlaneSet::k11, 0, false, FR_V{FR_UNUSED;
return StaticPressurePa(v) / kPascalsPerInchHg;
}
}
, {"sim/weather/temperature_ambient_c", XPlaneSet::k11, 0, false, FR_V{FR_UNUSED;
return v.oatC;
}
}
,  // The three wind layers, each at its own altitude: not the wind at the
   // aircraft.
    {"sim/weather/wind_speed_kt", XPlaneSet::k11, 3, false, FR_V{FR_UNUSED;
return LayerWind(v, i).speedKt;
}
}
, {"sim/weather/wind_direction_degt", XPlaneSet::k11, 3, false, FR_V{FR_UNUSED;
return LayerWind(v, i).directionDeg;
}
}
, {"sim/weather/wind_altitude_msl_m", XPlaneSet::k11, 3, false, FR_V{FR_UNUSED;
return LayerWind(v, i).altitudeM;
}
}
, {"sim/weather/visibility_reported_m", XPlaneSet::k11, 0, false, FR_V{FR_UNUSED;
return v.visibilityM;
}
}
, {"sim/weather/cloud_base_msl_m", XPlaneSet::k11, 3, false, FR_V{FR_UNUSED;
return Layer(v, i).baseM;
}
}
, {"sim/weather/cloud_tops_msl_m", XPlaneSet::k11, 3, false, FR_V{FR_UNUSED;
const simemu::CloudLayer l = Layer(v, i);
return l.coverOktas > 0 ? l.baseM + 1000.0 : 0.0;
}
}
, {"sim/weather/cloud_coverage", XPlaneSet::k11, 3, false, FR_V{FR_UNUSED;
return Layer(v, i).coverOktas * 6.0 / 8.0;
}
}
, {"sim/weather/cloud_type", XPlaneSet::k11, 3, false, FR_V{FR_UNUSED;
return CloudType11(Layer(v, i).coverOktas);
}
}
,

    // X-Plane 12's weather at the aircraft: pascals, m/s, statute miles,
    // coverage as a ratio 0-1.
    {"sim/weather/aircraft/qnh_pas", XPlaneSet::k12, 0, false, FR_V{FR_UNUSED;
return v.qnhHpa * 100.0;
}
}
, {"sim/weather/aircraft/barometer_current_pas", XPlaneSet::k12, 0, false, FR_V{FR_UNUSED;
return StaticPressurePa(v);
}
}
, {"sim/weather/region/sealevel_pressure_pas", XPlaneSet::k12, 0, false, FR_V{FR_UNUSED;
return v.qnhHpa * 100.0;
}
}
, {"sim/weather/aircraft/temperature_ambient_deg_c", XPlaneSet::k12, 0, false, FR_V{FR_UNUSED;
return v.oatC;
}
}
, {"sim/weather/aircraft/wind_now_speed_msc", XPlaneSet::k12, 0, false, FR_V{FR_UNUSED;
return v.windKt * kMetresPerSecondPerKnot;
}
}
, {"sim/weather/aircraft/wind_now_direction_degt", XPlaneSet::k12, 0, false, FR_V{FR_UNUSED;
return Wrap360(v.windDeg);
}
}
,  // The 13 atmospheric layers' winds, each at its own altitude.
    {"sim/weather/aircraft/wind_speed_kts", XPlaneSet::k12, 13, false, FR_V{FR_UNUSED;
return LayerWind(v, i).speedKt;
}
}
, {"sim/weather/aircraft/wind_direction_degt", XPlaneSet::k12, 13, false, FR_V{FR_UNUSED;
return LayerWind(v, i).directionDeg;
}
}
, {"sim/weather/aircraft/visibility_reported_sm", XPlaneSet::k12, 0, false, FR_V{FR_UNUSED;
return v.visibilityM / kMetresPerStatuteMile;
}
}
, {"sim/weather/aircraft/cloud_base_msl_m", XPlaneSet::k12, 3, false, FR_V{FR_UNUSED;
return Layer(v, i).baseM;
}
}
, {"sim/weather/aircraft/cloud_tops_msl_m", XPlaneSet::k12, 3, false, FR_V{FR_UNUSED;
const simemu::CloudLayer l = Layer(v, i);
return l.coverOktas > 0 ? l.baseM + 1000.0 : 0.0;
}
}
, {"sim/weather/aircraft/cloud_coverage_percent", XPlaneSet::k12, 3, false, FR_V{FR_UNUSED;
return Layer(v, i).coverOktas / 8.0;
}
}
, {"sim/weather/aircraft/cloud_type", XPlaneSet::k12, 3, false, FR_V{FR_UNUSED;
return Layer(v, i).coverOktas > 0 ? 2.0 : 0.0;
}
}
,
}
;

#undef FR_V
#undef FR_UNUSED

struct Name {
  std::string_view base;
  int index = -1;  // -1: no index given
  bool valid = true;
};
Name Split(std::string_view name) {
  Name n{name, -1, true};
  if (name.empty() || name.back() != ']') return n;
  const std::size_t open = name.rfind('[');
  if (open == std::string_view::npos || open + 2 > name.size() - 1) return {name, -1, false};
  int index = 0;
  for (std::size_t k = open + 1; k + 1 < name.size(); ++k) {
    const char ch = name[k];
    if (ch < '0' || ch > '9' || index > 100000) return {name, -1, false};
    index = index * 10 + (ch - '0');
  }
  return {name.substr(0, open), index, true};
}

const Entry* Find(const Name& n) {
  if (!n.valid) return nullptr;
  for (const Entry& e : kTable) {
    if (e.name == n.base) return &e;
  }
  return nullptr;
}

}  // namespace

int UtcOffsetForLongitude(double lonDeg) {
  return static_cast<int>(std::lround(std::clamp(lonDeg, -180.0, 180.0) / 15.0));
}

DayMonth DayMonthOf(int dayOfYear, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int day = std::max(1, dayOfYear);
  for (int m = 0; m < 12; ++m) {
    const int length = kDays[m] + (m == 1 && IsLeap(year) ? 1 : 0);
    if (day <= length) return {day, m + 1};
    day -= length;
  }
  return {31, 12};
}

std::optional<XPlaneSet> DatarefSet(std::string_view name) {
  const Name n = Split(name);
  const Entry* e = Find(n);
  if (e == nullptr) return std::nullopt;
  if (n.index >= 0 && (e->arraySize == 0 || n.index >= e->arraySize)) return std::nullopt;
  return e->set;
}

std::optional<float> DatarefValue(std::string_view name, const SimValues& values,
                                  const XPlaneContext& context) {
  const Name n = Split(name);
  const Entry* e = Find(n);
  if (e == nullptr) return std::nullopt;
  if (e->set == XPlaneSet::k11 && context.version != 11) return std::nullopt;
  if (e->set == XPlaneSet::k12 && context.version != 12) return std::nullopt;
  if (n.index >= 0 && (e->arraySize == 0 || n.index >= e->arraySize)) return std::nullopt;
  if (n.index < 0 && e->bytes) return 0.0F;
  return static_cast<float>(e->value(values, context, std::max(0, n.index)));
}

Rpos PositionOf(const SimValues& v, double cgHeightM) {
  const double speed = v.iasKt * kMetresPerSecondPerKnot;
  const double climb = v.vsFpm * kMetresPerFoot / 60.0;
  const double heading = Wrap360(v.trueHeadingDeg) * kPi / 180.0;
  Rpos p;
  p.lonDeg = v.lonDeg;
  p.latDeg = v.latDeg;
  p.elevationM = v.altMslFt * kMetresPerFoot;
  p.aglM = static_cast<float>(v.radioAltFt * kMetresPerFoot + cgHeightM);
  p.pitchDeg = speed > 1.0 ? static_cast<float>(std::atan2(climb, speed) * 180.0 / kPi) : 0.0F;
  p.headingDeg = static_cast<float>(Wrap360(v.trueHeadingDeg));
  p.vx = static_cast<float>(speed * std::sin(heading));
  p.vy = static_cast<float>(climb);
  p.vz = static_cast<float>(-speed * std::cos(heading));
  return p;
}

}  // namespace fr::xpemu
