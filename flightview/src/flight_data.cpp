// Reading the flight out of a report's JSON tree, noting what is missing.
#include "flightview/flight_data.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <numeric>

namespace fr::flightview {

namespace {

using nlohmann::json;

// A member of an object, or nullptr (noted) when it is missing or null.
const json* Member(const json* object, const char* key, const std::string& where,
                   Problems* problems) {
  if (object == nullptr) return nullptr;
  const auto it = object->find(key);
  if (it == object->end()) {
    if (problems != nullptr) problems->Add(where + "." + key + " is missing");
    return nullptr;
  }
  if (it->is_null()) {
    if (problems != nullptr) problems->Add(where + "." + key + " is null");
    return nullptr;
  }
  return &*it;
}

// A block of the root, or nullptr (noted) when it is missing or not an object.
const json* Block(const json& root, const char* key, Problems* problems) {
  if (!root.is_object()) return nullptr;
  const json* block = Member(&root, key, "report", problems);
  if (block != nullptr && !block->is_object()) {
    problems->Add(std::string("report.") + key + " is " + KindOf(*block) + ", not an object");
    return nullptr;
  }
  return block;
}

std::optional<double> NumberOf(const json* object, const char* key, const std::string& where,
                               Problems* problems) {
  const json* value = Member(object, key, where, problems);
  if (value == nullptr) return std::nullopt;
  if (!value->is_number()) {
    if (problems != nullptr)
      problems->Add(where + "." + key + " is " + KindOf(*value) + ", not a number");
    return std::nullopt;
  }
  return value->get<double>();
}

std::optional<std::string> TextOf(const json* object, const char* key, const std::string& where,
                                  Problems* problems) {
  const json* value = Member(object, key, where, problems);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) {
    if (problems != nullptr)
      problems->Add(where + "." + key + " is " + KindOf(*value) + ", not a text");
    return std::nullopt;
  }
  return value->get<std::string>();
}

Sample ReadSample(const json& root, const char* key, Problems* problems) {
  Sample s;
  const json* block = Block(root, key, problems);
  if (block == nullptr) return s;
  s.ts = NumberOf(block, "TS", key, problems);
  s.radioAlt = NumberOf(block, "RadioAlt", key, problems);
  s.vario = NumberOf(block, "Vario", key, problems);
  s.ias = NumberOf(block, "ias", key, problems);
  return s;
}

Track ReadTrack(const json& root, Problems* problems) {
  Track track;
  if (!root.is_object()) return track;
  const json* tracks = Member(&root, "tracks", "report", problems);
  if (tracks == nullptr) return track;
  if (!tracks->is_array()) {
    problems->Add("report.tracks is " + KindOf(*tracks) + ", not an array");
    return track;
  }
  track.total = tracks->size();
  std::size_t empty = 0;
  std::size_t noTime = 0;
  std::size_t badPosition = 0;
  std::size_t badValue = 0;
  const auto number = [](const json& sample, const char* key) -> std::optional<double> {
    const auto it = sample.find(key);
    if (it == sample.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  for (const json& sample : *tracks) {
    if (!sample.is_object()) {
      ++empty;
      continue;
    }
    const std::optional<double> ts = number(sample, "TS");
    if (!ts) {
      ++noTime;
      continue;
    }
    std::optional<double> lat = number(sample, "Lat");
    std::optional<double> lon = number(sample, "Lon");
    if (!lat || !lon || std::fabs(*lat) > 90 || std::fabs(*lon) > 180) {
      ++badPosition;
      lat.reset();
      lon.reset();
    }
    track.ts.push_back(*ts);
    track.lat.push_back(lat);
    track.lon.push_back(lon);
    track.msl.push_back(number(sample, "AltMSL"));
    track.alt.push_back(number(sample, "Altimeter"));
    track.ias.push_back(number(sample, "ias"));
    if (!track.msl.back() || !track.alt.back() || !track.ias.back()) ++badValue;
  }
  // A flight without any sample is written with one null element; only
  // further empty elements are worth a note.
  if (empty > 0 && !(empty == 1 && track.total == 1)) {
    problems->Add(std::to_string(empty) + " of " + std::to_string(track.total) +
                  " track samples are empty or not objects");
  }
  if (noTime > 0)
    problems->Add(std::to_string(noTime) + " track samples have no usable TS and are not drawn");
  if (badPosition > 0)
    problems->Add(std::to_string(badPosition) +
                  " track samples have no usable Lat/Lon and are left off the map");
  if (badValue > 0)
    problems->Add(std::to_string(badValue) +
                  " track samples lack AltMSL, Altimeter or ias and leave gaps in the profiles");
  return track;
}

std::vector<Event> ReadEvents(const json& root, Problems* problems) {
  std::vector<Event> events;
  if (!root.is_object()) return events;
  const json* list = Member(&root, "event", "report", problems);
  if (list == nullptr) return events;
  if (!list->is_array()) {
    problems->Add("report.event is " + KindOf(*list) + ", not an array");
    return events;
  }
  events.reserve(list->size());
  std::size_t empty = 0;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const json& item = (*list)[i];
    if (!item.is_object()) {
      ++empty;
      continue;
    }
    const std::string where = "event[" + std::to_string(i) + "]";
    Event e;
    e.ts = NumberOf(&item, "TS", where, problems);
    e.text = TextOf(&item, "event", where, problems);
    events.push_back(std::move(e));
  }
  if (empty > 0 && !(empty == 1 && list->size() == 1)) {
    problems->Add(std::to_string(empty) + " of " + std::to_string(list->size()) +
                  " events are empty or not objects");
  }
  return events;
}

// Samples in time order: the recorder appends them in order; a report that
// does not is put in order so that every look-up by time stays logarithmic.
void OrderByTime(Track& track) {
  if (std::is_sorted(track.ts.begin(), track.ts.end())) return;
  std::vector<std::size_t> order(track.ts.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return track.ts[a] < track.ts[b]; });
  const auto permute = [&](auto& values) {
    std::remove_reference_t<decltype(values)> sorted;
    sorted.reserve(values.size());
    for (const std::size_t i : order) sorted.push_back(values[i]);
    values = std::move(sorted);
  };
  permute(track.ts);
  permute(track.lat);
  permute(track.lon);
  permute(track.msl);
  permute(track.alt);
  permute(track.ias);
}

Airport ReadAirport(const json& root, const char* key, Problems* problems) {
  Airport a;
  const json* block = Block(root, key, problems);
  if (block == nullptr) return a;
  a.present = true;
  const auto n = [&](const char* field) { return NumberOf(block, field, key, problems); };
  a.qnh = n("QNH");
  a.baro = n("Baro");
  a.wdDeg = n("WdDeg");
  a.wdKts = n("WdKts");
  a.visi = n("Visi");
  a.ceiling = n("CldCeiling");
  a.oat = n("OAT");
  a.fuel = n("Fuel");
  a.zfw = n("ZFW");
  a.ias = n("IAS");
  a.hdg = n("HDG");
  const json* metar = Member(block, "Metar", key, problems);
  if (metar == nullptr) return a;
  if (!metar->is_array()) {
    problems->Add(std::string(key) + ".Metar is " + KindOf(*metar) + ", not an array");
    a.metarUnreadable = true;
    return a;
  }
  for (std::size_t i = 0; i < metar->size(); ++i) {
    const json& item = (*metar)[i];
    const std::string where = std::string(key) + ".Metar[" + std::to_string(i) + "]";
    if (!item.is_object()) {
      problems->Add(where + " is " + KindOf(item) + ", not an object");
      continue;
    }
    a.metar.push_back(TextOf(&item, "RawText", where, problems));
  }
  return a;
}

double Haversine(double lat1d, double lon1d, double lat2d, double lon2d) {
  constexpr double kEarthNm = 3440.065;
  constexpr double kRad = 3.14159265358979323846 / 180.0;
  const double lat1 = lat1d * kRad;
  const double lat2 = lat2d * kRad;
  const double dLat = lat2 - lat1;
  const double dLon = (lon2d - lon1d) * kRad;
  const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                   std::cos(lat1) * std::cos(lat2) * std::sin(dLon / 2) * std::sin(dLon / 2);
  return 2 * kEarthNm * std::asin(std::sqrt(std::min(1.0, a)));
}

}  // namespace

std::string KindOf(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "an array";
    case json::value_t::string:
      return "a text";
    case json::value_t::boolean:
      return "true or false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "a number";
    default:
      return "not a JSON value";
  }
}

bool Taken(const Sample& s) {
  return s.ts && *s.ts > 0;
}

Flight ReadFlight(const json& report) {
  Flight f;
  Problems* problems = &f.problems;
  if (!report.is_object()) {
    f.isObject = false;
    problems->Add("the report's JSON text is " + KindOf(report) +
                  ", not an object: it holds no flight record");
  }
  const json* start = Block(report, "start_rec", problems);
  f.clock = TextOf(start, "Clk_simu_Z", "start_rec", problems);
  f.aircraft = TextOf(start, "Acft", "start_rec", problems);
  f.version = TextOf(start, "Duzorav", "start_rec", problems);
  f.liftOff = ReadSample(report, "lift_off", problems);
  f.fifty = ReadSample(report, "fifty", problems);
  f.touchDown = ReadSample(report, "touch_down", problems);
  const json* end = Block(report, "end_rec", problems);
  f.fastTime = NumberOf(end, "FL100SpdTime", "end_rec", problems);
  f.fastMax = NumberOf(end, "FL100SpdMax", "end_rec", problems);
  f.track = ReadTrack(report, problems);
  OrderByTime(f.track);
  f.events = ReadEvents(report, problems);
  f.takeOff = ReadAirport(report, "take_off", problems);
  f.landing = ReadAirport(report, "landing", problems);
  return f;
}

double DistanceNm(const Track& track) {
  if (track.ts.empty()) return 0;
  return DistanceNm(track, track.ts.front(), track.ts.back());
}

double DistanceNm(const Track& track, double from, double to) {
  double total = 0;
  std::optional<Position> previous;
  if (track.ts.empty() || !(from <= to)) return 0;
  // The ends interpolated, the samples strictly inside added between them.
  previous = PositionAt(track, from);
  const auto first = std::upper_bound(track.ts.begin(), track.ts.end(), from) - track.ts.begin();
  for (auto i = static_cast<std::size_t>(first); i < track.ts.size() && track.ts[i] < to; ++i) {
    if (!track.lat[i]) continue;
    if (previous) total += Haversine(previous->lat, previous->lon, *track.lat[i], *track.lon[i]);
    previous = Position{*track.lat[i], *track.lon[i]};
  }
  const std::optional<Position> last = PositionAt(track, to);
  if (previous && last) total += Haversine(previous->lat, previous->lon, last->lat, last->lon);
  return total;
}

std::optional<Position> PositionAt(const Track& track, double ts) {
  const std::size_t n = track.ts.size();
  // The last sample with a position at or before ts, and the first after.
  const auto upper = static_cast<std::size_t>(
      std::upper_bound(track.ts.begin(), track.ts.end(), ts) - track.ts.begin());
  std::optional<std::size_t> before;
  for (std::size_t i = upper; i > 0; --i) {
    if (track.lat[i - 1]) {
      before = i - 1;
      break;
    }
  }
  std::optional<std::size_t> after;
  for (std::size_t i = upper; i < n; ++i) {
    if (track.lat[i]) {
      after = i;
      break;
    }
  }
  if (!before && !after) return std::nullopt;
  if (!after) return Position{*track.lat[*before], *track.lon[*before]};
  if (!before) return Position{*track.lat[*after], *track.lon[*after]};
  const double t0 = track.ts[*before];
  const double t1 = track.ts[*after];
  const double k = t1 > t0 ? std::clamp((ts - t0) / (t1 - t0), 0.0, 1.0) : 0.0;
  const double lat0 = *track.lat[*before];
  const double lon0 = *track.lon[*before];
  double lon1 = *track.lon[*after];
  // Across the antimeridian the short way round.
  if (lon1 - lon0 > 180) lon1 -= 360;
  if (lon1 - lon0 < -180) lon1 += 360;
  double lon = lon0 + k * (lon1 - lon0);
  if (lon > 180) lon -= 360;
  if (lon < -180) lon += 360;
  return Position{lat0 + k * (*track.lat[*after] - lat0), lon};
}

std::size_t NearestSample(const Track& track, double ts) {
  const auto it = std::lower_bound(track.ts.begin(), track.ts.end(), ts);
  auto i = static_cast<std::size_t>(it - track.ts.begin());
  if (i == track.ts.size()) return i - 1;
  if (i > 0 && ts - track.ts[i - 1] <= track.ts[i] - ts) return i - 1;
  return i;
}

Landing LandingOf(const Flight& flight) {
  Landing l;
  if (!Taken(flight.touchDown)) return l;
  l.vario = flight.touchDown.vario;
  l.ias = flight.touchDown.ias;
  const double td = *flight.touchDown.ts;
  if (Taken(flight.fifty) && *flight.fifty.ts <= td) {
    l.fromFiftySeconds = td - *flight.fifty.ts;
    if (!flight.track.ts.empty()) l.fromFiftyNm = DistanceNm(flight.track, *flight.fifty.ts, td);
  }
  if (const auto at = PositionAt(flight.track, td)) {
    l.lat = at->lat;
    l.lon = at->lon;
  }
  return l;
}

std::string AircraftText(const Flight& flight) {
  return flight.aircraft && *flight.aircraft != kUnset ? *flight.aircraft : std::string();
}

std::string ClockText(const Flight& flight) {
  return flight.clock && *flight.clock != kUnset ? *flight.clock : std::string();
}

}  // namespace fr::flightview
