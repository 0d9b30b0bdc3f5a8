// The flight for the pilot's other tools: GPX 1.1 (track, lift-off / 50 ft /
// touch-down and the events as waypoints), KML 2.2 (the track as a timed
// gx:Track, the same marks as placemarks) and CSV (RFC 4180, one track
// sample a line). Altitudes in GPX and KML are metres above mean sea level
// as both formats define them; the CSV keeps the report's feet and knots.
//
// Only track samples with a time stamp and a position are written to the
// GPX and KML tracks; the CSV has every sample with a time stamp (an empty
// cell where a value is missing). Texts from the report are escaped for XML
// (bytes that are not UTF-8 become U+FFFD) or quoted for CSV.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "flightview/flight_data.h"

namespace fr::flightview {

// A value for the exports: the report's numbers are doubles of any size,
// but readers of GPX and KML take decimals of a few dozen digits at most
// (libxml2 refuses more), and no altitude or speed of an aircraft is near a
// million. Beyond +-1,000,000 a value is left out as if missing.
std::optional<double> Bounded(const std::optional<double>& value);

// Speeds worked out from the track, one per sample (nullopt where a
// neighbour with the needed values is missing or the time does not advance).
struct DerivedSpeeds {
  std::vector<std::optional<double>> groundKt;     // along the great circle
  std::vector<std::optional<double>> verticalFpm;  // from AltMSL
};
DerivedSpeeds SpeedsOf(const Track& track);

// A point worth a name: lift-off, 50 ft, touch-down (placed where the track
// was at their time) and each timed event (placed at its nearest track
// sample that has a position).
struct Mark {
  std::string name;
  std::string description;
  bool phase = false;  // a lift-off / 50 ft / touch-down sample, not an event
  double ts = 0;
  Position at;
  std::optional<double> mslFt;
};
// Marks that have a place; events without a time, or a flight without any
// position, give none.
std::vector<Mark> MarksOf(const Flight& flight);

std::string GpxText(const Flight& flight);
std::string KmlText(const Flight& flight);
std::string CsvText(const Flight& flight);

// One CSV text field (not for numbers), quoted when it holds a comma, a
// quote, CR or LF (quotes doubled). A text starting with = + - @ gets a
// leading ' so that a spreadsheet does not run it as a formula.
std::string CsvField(std::string_view text);

}  // namespace fr::flightview
