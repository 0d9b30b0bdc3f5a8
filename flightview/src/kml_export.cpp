// KML 2.2 (OGC 07-147r2) with Google's gx extension for the timed track:
// one Placemark holding a gx:Track (kml:when and gx:coord per sample, IAS,
// ground speed and vertical speed as gx:SimpleArrayData), and a Placemark
// per mark (lift-off, 50 ft, touch-down, events) with its TimeStamp.
#include <cmath>
#include <string>

#include "flightview/exports.h"
#include "flightview/text_format.h"

namespace fr::flightview {

namespace {

constexpr double kMetresPerFoot = 0.3048;

std::string Coordinates(double lat, double lon, const std::optional<double>& mslFt,
                        char separator) {
  std::string out = Fixed(lon, 7);
  out += separator;
  out += Fixed(lat, 7);
  out += separator;
  out += Fixed(mslFt.value_or(0) * kMetresPerFoot, 1);
  return out;
}

void Values(std::string& out, const char* name, const std::vector<std::size_t>& picks,
            const std::vector<std::optional<double>>& values, int decimals) {
  out += "<gx:SimpleArrayData name=\"";
  out += name;
  out += "\">";
  for (const std::size_t i : picks) {
    out += "<gx:value>";
    if (const auto value = Bounded(values[i])) out += Fixed(*value, decimals);
    out += "</gx:value>";
  }
  out += "</gx:SimpleArrayData>\n";
}

}  // namespace

std::string KmlText(const Flight& flight) {
  const Track& track = flight.track;
  const DerivedSpeeds speeds = SpeedsOf(track);
  const std::string aircraft = AircraftText(flight);
  const std::string title = "Flight" + (aircraft.empty() ? std::string() : " " + aircraft);

  // The samples with a position and a time KML can take.
  std::vector<std::size_t> picks;
  for (std::size_t i = 0; i < track.ts.size(); ++i) {
    if (track.lat[i] && !IsoUtcText(track.ts[i]).empty()) picks.push_back(i);
  }

  std::string out;
  out.reserve(512 + picks.size() * 160);
  out +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<kml xmlns=\"http://www.opengis.net/kml/2.2\" "
      "xmlns:gx=\"http://www.google.com/kml/ext/2.2\">\n<Document>\n";
  out += "<name>" + EscapeHtml(title) + "</name>\n";
  const std::string clock = ClockText(flight);
  if (!clock.empty()) {
    out += "<description>Simulator time " + EscapeHtml(clock) + "</description>\n";
  }
  out +=
      "<Style id=\"track\"><LineStyle><color>ff1f6fe0</color><width>3</width></LineStyle>"
      "</Style>\n"
      "<Schema id=\"speeds\">"
      "<gx:SimpleArrayField name=\"ias\" type=\"float\"><displayName>IAS (kt)</displayName>"
      "</gx:SimpleArrayField>"
      "<gx:SimpleArrayField name=\"gs\" type=\"float\"><displayName>Ground speed (kt)"
      "</displayName></gx:SimpleArrayField>"
      "<gx:SimpleArrayField name=\"vs\" type=\"float\"><displayName>Vertical speed (ft/min)"
      "</displayName></gx:SimpleArrayField>"
      "</Schema>\n";

  for (const Mark& m : MarksOf(flight)) {
    out += "<Placemark><name>" + EscapeHtml(m.name) + "</name>";
    if (!m.description.empty()) {
      out += "<description>" + EscapeHtml(m.description) + "</description>";
    }
    const std::string when = IsoUtcText(m.ts);
    if (!when.empty()) out += "<TimeStamp><when>" + when + "</when></TimeStamp>";
    out += "<Point><altitudeMode>absolute</altitudeMode><coordinates>" +
           Coordinates(m.at.lat, m.at.lon, m.mslFt, ',') + "</coordinates></Point></Placemark>\n";
  }

  if (!picks.empty()) {
    out += "<Placemark><name>" + EscapeHtml(title) +
           "</name><styleUrl>#track</styleUrl>\n<gx:Track><altitudeMode>absolute</altitudeMode>\n";
    for (const std::size_t i : picks) out += "<when>" + IsoUtcText(track.ts[i]) + "</when>\n";
    for (const std::size_t i : picks) {
      out += "<gx:coord>" + Coordinates(*track.lat[i], *track.lon[i], Bounded(track.msl[i]), ' ') +
             "</gx:coord>\n";
    }
    out += "<ExtendedData><SchemaData schemaUrl=\"#speeds\">\n";
    Values(out, "ias", picks, track.ias, 0);
    Values(out, "gs", picks, speeds.groundKt, 1);
    Values(out, "vs", picks, speeds.verticalFpm, 0);
    out += "</SchemaData></ExtendedData>\n</gx:Track></Placemark>\n";
  }
  out += "</Document>\n</kml>\n";
  return out;
}

}  // namespace fr::flightview
