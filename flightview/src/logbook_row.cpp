#include "logbook_row.h"

#include <cmath>

namespace fr::flightview {

LogbookRow RowOf(const Flight& flight, std::size_t mapPoints) {
  LogbookRow row;
  const Track& track = flight.track;
  if (Taken(flight.liftOff)) {
    row.startTs = flight.liftOff.ts;
  } else if (!track.ts.empty()) {
    row.startTs = track.ts.front();
  }
  row.aircraft = AircraftText(flight);
  if (Taken(flight.liftOff) && Taken(flight.touchDown) &&
      *flight.touchDown.ts >= *flight.liftOff.ts) {
    row.flightSeconds = *flight.touchDown.ts - *flight.liftOff.ts;
  }
  row.distanceNm = DistanceNm(track);
  if (Taken(flight.touchDown)) {
    row.landingVario = flight.touchDown.vario;
    row.landingIas = flight.touchDown.ias;
  }
  row.events = flight.events.size();
  row.fastSeconds = flight.fastTime;

  std::size_t placed = 0;
  for (const auto& lat : track.lat) placed += lat ? 1 : 0;
  if (placed > 0 && mapPoints > 0) {
    const std::size_t stride = (placed + mapPoints - 1) / mapPoints;
    std::size_t seen = 0;
    std::size_t lastPlaced = 0;
    for (std::size_t i = 0; i < track.ts.size(); ++i) {
      if (!track.lat[i]) continue;
      lastPlaced = i;
      if (seen++ % stride != 0) continue;
      row.mapPoints.push_back(std::round(*track.lat[i] * 1e4) / 1e4);
      row.mapPoints.push_back(std::round(*track.lon[i] * 1e4) / 1e4);
    }
    // The last position always: the track ends where the flight did.
    if ((placed - 1) % stride != 0) {
      row.mapPoints.push_back(std::round(*track.lat[lastPlaced] * 1e4) / 1e4);
      row.mapPoints.push_back(std::round(*track.lon[lastPlaced] * 1e4) / 1e4);
    }
  }
  return row;
}

}  // namespace fr::flightview
