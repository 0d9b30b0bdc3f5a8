// The flight as the page, the logbook and the exports need it, read from a
// report's decoded JSON tree. The tree is taken as it comes: members may be
// missing, null or of the wrong kind, arrays may be huge. What cannot be used
// is noted in Flight::problems (one line each, for the reader); nothing here
// throws on a tree of any shape.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fr::flightview {

// A string field the recorder never filled holds one NUL character.
inline constexpr std::string_view kUnset("\0", 1);

// What the report lacks or holds in the wrong kind, one line each.
class Problems {
 public:
  void Add(std::string text) { list_.push_back(std::move(text)); }
  [[nodiscard]] const std::vector<std::string>& List() const { return list_; }

 private:
  std::vector<std::string> list_;
};

// lift_off, fifty or touch_down.
struct Sample {
  std::optional<double> ts;        // host time, s since 1970 UTC
  std::optional<double> radioAlt;  // ft
  std::optional<double> vario;     // ft/min
  std::optional<double> ias;       // kt
};

// A sample counts as taken when its time stamp is set (a block never filled
// keeps all four values at 0).
bool Taken(const Sample& s);

// The usable track samples (those with a time stamp), oldest first. A
// position outside -90..90 / -180..180 is dropped (both halves).
struct Track {
  std::vector<double> ts;
  std::vector<std::optional<double>> lat, lon;
  std::vector<std::optional<double>> msl;  // AltMSL, ft
  std::vector<std::optional<double>> alt;  // Altimeter, ft
  std::vector<std::optional<double>> ias;  // kt
  std::size_t total = 0;                   // elements in the report's array
};

struct Event {
  std::optional<double> ts;
  std::optional<std::string> text;  // may be kUnset
};

// The take-off or landing block.
struct Airport {
  bool present = false;
  std::optional<double> qnh, baro, wdDeg, wdKts, visi, ceiling, oat, fuel, zfw, ias, hdg;
  // The METAR texts (RawText of each item that is an object).
  std::vector<std::optional<std::string>> metar;
  bool metarUnreadable = false;  // Metar is not an array
};

// The landing as the landing panel shows it.
struct Landing {
  std::optional<double> vario;  // touch-down vertical speed, ft/min
  std::optional<double> ias;    // touch-down IAS, kt
  // From the 50 ft sample to touch-down: time (s) and distance along the
  // track (NM), when both samples were taken and touch-down is not before.
  std::optional<double> fromFiftySeconds;
  std::optional<double> fromFiftyNm;
  // Touch-down's place: the track sample nearest its time (positions
  // interpolated between the two samples around it).
  std::optional<double> lat, lon;
};

struct Flight {
  Problems problems;
  bool isObject = true;  // false: the JSON text is not an object at all
  std::optional<std::string> clock, aircraft, version;  // start_rec texts
  Sample liftOff, fifty, touchDown;
  std::optional<double> fastTime, fastMax;  // end_rec FL100SpdTime, FL100SpdMax
  Track track;
  std::vector<Event> events;
  Airport takeOff, landing;
};

// Reads everything the page shows. Bounded by the tree (linear in its size).
Flight ReadFlight(const nlohmann::json& report);

// "a number", "a text", ... for the problem lines.
std::string KindOf(const nlohmann::json& value);

// Great-circle length of the track (samples without a position skipped), NM.
double DistanceNm(const Track& track);
// The same between two times (each clamped into the track).
double DistanceNm(const Track& track, double from, double to);

// The position at time `ts`: interpolated between the samples with a
// position around it, the nearest end outside them; nullopt without any.
struct Position {
  double lat = 0;
  double lon = 0;
};
std::optional<Position> PositionAt(const Track& track, double ts);

// The index of the track sample nearest in time to `ts` (track not empty).
std::size_t NearestSample(const Track& track, double ts);

Landing LandingOf(const Flight& flight);

// The aircraft and the simulator date texts, empty when missing or unset.
std::string AircraftText(const Flight& flight);
std::string ClockText(const Flight& flight);

}  // namespace fr::flightview
