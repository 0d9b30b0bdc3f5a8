// CSV (RFC 4180): a header row, then one track sample a line, CRLF line
// ends. Numbers as the report holds them (ft, kt), speeds worked out from
// the track, and the events recorded nearest each sample.
#include <string>
#include <vector>

#include "flightview/exports.h"
#include "flightview/text_format.h"

namespace fr::flightview {

std::string CsvText(const Flight& flight) {
  const Track& track = flight.track;
  const DerivedSpeeds speeds = SpeedsOf(track);

  // Each timed event goes to its nearest sample's line.
  std::vector<std::string> events(track.ts.size());
  if (!track.ts.empty()) {
    for (const Event& e : flight.events) {
      if (!e.ts) continue;
      std::string& cell = events[NearestSample(track, *e.ts)];
      if (!cell.empty()) cell += "; ";
      cell += e.text && *e.text != kUnset ? CleanUtf8(*e.text) : std::string("Event");
    }
  }
  const auto number = [](const std::optional<double>& raw, int decimals) {
    const std::optional<double> value = Bounded(raw);
    if (!value) return std::string();
    return decimals < 0 ? NumberText(*value) : Fixed(*value, decimals);
  };
  std::string out =
      "time_utc,ts,lat,lon,alt_msl_ft,altimeter_ft,ias_kt,ground_speed_kt,vertical_speed_fpm,"
      "events\r\n";
  out.reserve(out.size() + track.ts.size() * 100);
  for (std::size_t i = 0; i < track.ts.size(); ++i) {
    out += IsoUtcText(track.ts[i]);
    out += ',' + NumberText(track.ts[i]);
    out += ',' + number(track.lat[i], 7);
    out += ',' + number(track.lon[i], 7);
    out += ',' + number(track.msl[i], -1);
    out += ',' + number(track.alt[i], -1);
    out += ',' + number(track.ias[i], -1);
    out += ',' + number(speeds.groundKt[i], 1);
    out += ',' + number(speeds.verticalFpm[i], 0);
    out += ',' + CsvField(events[i]);
    out += "\r\n";
  }
  return out;
}

}  // namespace fr::flightview
