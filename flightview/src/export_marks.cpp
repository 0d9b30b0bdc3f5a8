// What the three exports share: the speeds worked out from the track and the
// named points (lift-off, 50 ft, touch-down, events).
#include <cmath>

#include "flightview/exports.h"

namespace fr::flightview {

std::optional<double> Bounded(const std::optional<double>& value) {
  if (!value || !(std::fabs(*value) <= 1e6)) return std::nullopt;
  return value;
}

DerivedSpeeds SpeedsOf(const Track& track) {
  const std::size_t n = track.ts.size();
  DerivedSpeeds speeds;
  speeds.groundKt.resize(n);
  speeds.verticalFpm.resize(n);
  if (n < 2) return speeds;
  for (std::size_t i = 0; i < n; ++i) {
    // Centred where both neighbours exist, one-sided at the ends.
    const std::size_t a = i == 0 ? 0 : i - 1;
    const std::size_t b = i + 1 == n ? i : i + 1;
    const double dt = track.ts[b] - track.ts[a];
    if (!(dt > 0)) continue;
    if (track.lat[a] && track.lat[b]) {
      Track pair;
      pair.ts = {track.ts[a], track.ts[b]};
      pair.lat = {track.lat[a], track.lat[b]};
      pair.lon = {track.lon[a], track.lon[b]};
      speeds.groundKt[i] = Bounded(DistanceNm(pair) / (dt / 3600.0));
    }
    if (Bounded(track.msl[a]) && Bounded(track.msl[b])) {
      speeds.verticalFpm[i] = Bounded((*track.msl[b] - *track.msl[a]) / (dt / 60.0));
    }
  }
  return speeds;
}

std::vector<Mark> MarksOf(const Flight& flight) {
  std::vector<Mark> marks;
  const Track& track = flight.track;
  for (const auto& [name, sample] :
       {std::pair<const char*, const Sample*>{"Lift-off", &flight.liftOff},
        {"50 ft", &flight.fifty},
        {"Touch-down", &flight.touchDown}}) {
    if (!Taken(*sample)) continue;
    const std::optional<Position> at = PositionAt(track, *sample->ts);
    if (!at) continue;
    Mark m;
    m.name = name;
    m.phase = true;
    m.ts = *sample->ts;
    m.at = *at;
    m.mslFt = Bounded(track.msl[NearestSample(track, m.ts)]);
    std::string description;
    const std::optional<double> ias = Bounded(sample->ias);
    const std::optional<double> vario = Bounded(sample->vario);
    const std::optional<double> radioAlt = Bounded(sample->radioAlt);
    if (ias) description += "IAS " + std::to_string(std::lround(*ias)) + " kt";
    if (vario) {
      if (!description.empty()) description += ", ";
      description += "vertical speed " + std::to_string(std::lround(*vario)) + " ft/min";
    }
    if (radioAlt) {
      if (!description.empty()) description += ", ";
      description += "radio altitude " + std::to_string(std::lround(*radioAlt)) + " ft";
    }
    m.description = description;
    marks.push_back(std::move(m));
  }
  for (const Event& e : flight.events) {
    if (!e.ts || track.ts.empty()) continue;
    // The nearest sample with a position.
    const std::size_t nearest = NearestSample(track, *e.ts);
    std::optional<Position> at;
    if (track.lat[nearest]) {
      at = Position{*track.lat[nearest], *track.lon[nearest]};
    } else {
      at = PositionAt(track, track.ts[nearest]);
    }
    if (!at) continue;
    Mark m;
    m.name = e.text && *e.text != kUnset ? *e.text : std::string("Event");
    m.ts = *e.ts;
    m.at = *at;
    m.mslFt = Bounded(track.msl[nearest]);
    marks.push_back(std::move(m));
  }
  return marks;
}

std::string CsvField(std::string_view text) {
  std::string value;
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@')) {
    value = "'";
  }
  value += text;
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace fr::flightview
