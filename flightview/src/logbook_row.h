// One logbook row worked out from a flight (internal to the logbook).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "flightview/flight_data.h"

namespace fr::flightview {

struct LogbookRow {
  std::optional<double> startTs;        // lift-off, else the first sample, else nullopt
  std::string aircraft;                 // empty when missing or unset
  std::optional<double> flightSeconds;  // lift-off to touch-down
  double distanceNm = 0;
  std::optional<double> landingVario;  // ft/min
  std::optional<double> landingIas;    // kt
  std::size_t events = 0;
  std::optional<double> fastSeconds;  // above 250 kt below FL100
  // The track thinned for the overview map: lat, lon, lat, lon, ...
  std::vector<double> mapPoints;
};

LogbookRow RowOf(const Flight& flight, std::size_t mapPoints);

}  // namespace fr::flightview
