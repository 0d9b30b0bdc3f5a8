// GPX 1.1 (https://www.topografix.com/GPX/1/1/): the marks as <wpt>, the
// track as one <trk> with one <trkseg>. IAS, ground speed and vertical speed
// go into each point's <extensions> under this program's own namespace,
// which the schema admits there (xsd:any, namespace ##other).
#include <cmath>
#include <string>

#include "flightview/exports.h"
#include "flightview/text_format.h"

namespace fr::flightview {

namespace {

constexpr double kMetresPerFoot = 0.3048;

std::string Latitude(double value) {
  return Fixed(value, 7);
}

// GPX longitudes run from -180 inclusive to 180 exclusive.
std::string Longitude(double value) {
  double rounded = std::round(value * 1e7) / 1e7;
  if (rounded >= 180) rounded -= 360;
  return Fixed(rounded, 7);
}

void Point(std::string& out, const char* element, double lat, double lon,
           const std::optional<double>& mslFt, double ts) {
  out += "<";
  out += element;
  out += " lat=\"" + Latitude(lat) + "\" lon=\"" + Longitude(lon) + "\">";
  if (mslFt) out += "<ele>" + Fixed(*mslFt * kMetresPerFoot, 1) + "</ele>";
  const std::string time = IsoUtcText(ts);
  if (!time.empty()) out += "<time>" + time + "</time>";
}

}  // namespace

std::string GpxText(const Flight& flight) {
  const Track& track = flight.track;
  const DerivedSpeeds speeds = SpeedsOf(track);
  const std::string aircraft = AircraftText(flight);
  const std::string title = "Flight" + (aircraft.empty() ? std::string() : " " + aircraft);

  std::string out;
  out.reserve(256 + track.ts.size() * 200);
  out +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<gpx version=\"1.1\" creator=\"rptdecode\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
      "xmlns:fr=\"urn:ventora:duzorav:gpx:1\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 "
      "http://www.topografix.com/GPX/1/1/gpx.xsd\">\n";
  out += "<metadata><name>" + EscapeHtml(title) + "</name>";
  const std::string clock = ClockText(flight);
  if (!clock.empty()) out += "<desc>Simulator time " + EscapeHtml(clock) + "</desc>";
  if (!track.ts.empty() && !IsoUtcText(track.ts.front()).empty()) {
    out += "<time>" + IsoUtcText(track.ts.front()) + "</time>";
  }
  out += "</metadata>\n";

  for (const Mark& m : MarksOf(flight)) {
    Point(out, "wpt", m.at.lat, m.at.lon, m.mslFt, m.ts);
    out += "<name>" + EscapeHtml(m.name) + "</name>";
    if (!m.description.empty()) out += "<desc>" + EscapeHtml(m.description) + "</desc>";
    out += m.phase ? "<type>Flight phase</type>" : "<type>Event</type>";
    out += "</wpt>\n";
  }

  out += "<trk><name>" + EscapeHtml(title) + "</name><trkseg>\n";
  for (std::size_t i = 0; i < track.ts.size(); ++i) {
    if (!track.lat[i]) continue;
    Point(out, "trkpt", *track.lat[i], *track.lon[i], Bounded(track.msl[i]), track.ts[i]);
    const std::optional<double> ias = Bounded(track.ias[i]);
    if (ias || speeds.groundKt[i] || speeds.verticalFpm[i]) {
      out += "<extensions>";
      if (ias) out += "<fr:ias>" + NumberText(*ias) + "</fr:ias>";
      if (speeds.groundKt[i]) out += "<fr:gs>" + Fixed(*speeds.groundKt[i], 1) + "</fr:gs>";
      if (speeds.verticalFpm[i]) out += "<fr:vs>" + Fixed(*speeds.verticalFpm[i], 0) + "</fr:vs>";
      out += "</extensions>";
    }
    out += "</trkpt>\n";
  }
  out += "</trkseg></trk>\n</gpx>\n";
  return out;
}

}  // namespace fr::flightview
