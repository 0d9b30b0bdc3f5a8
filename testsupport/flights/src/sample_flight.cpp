#include "flights/sample_flight.h"

#include <algorithm>
#include <cmath>

namespace fr::testsupport {

namespace {

constexpr const char* kAircraft[] = {"Cessna 172SP", "Airbus A320", "Beechcraft Baron 58",
                                     "Boeing 737-800"};

}  // namespace

JSON::Json_record SampleFlight(uint32_t seed, int samples, SampleFlightFacts* facts) {
  samples = std::max(samples, 4);
  JSON::Json_record r = JSON::NewFlightRecord();
  const int64_t start = 1715688000 + static_cast<int64_t>(seed % 5000) * 86400 / 7;
  r.start_rec->Acft = kAircraft[seed % 4];
  r.start_rec->Clk_simu_Z = "2024-05-14 12:00:00Z";
  r.start_rec->Duzorav = "V1.3";
  // Somewhere between the Alps and Scandinavia, heading north-east.
  const double lat0 = 44.0 + (seed % 97) * 0.1;
  const double lon0 = 4.0 + (seed % 89) * 0.12;
  const int climb = samples / 4;
  const int descent = samples - samples / 4;
  r.tracks->clear();
  for (int i = 0; i < samples; ++i) {
    JSON::Json_track t;
    t.TS = start + 2 * i;
    t.Lat = lat0 + i * 0.0015;
    t.Lon = lon0 + i * 0.002;
    const int level = 4500 + static_cast<int>(seed % 5) * 500;
    const double up = std::min(1.0, static_cast<double>(i) / climb);
    const double down =
        i <= descent ? 1.0 : static_cast<double>(samples - 1 - i) / (samples - 1 - descent);
    t.AltMSL = 800 + static_cast<int32_t>((level - 800) * std::min(up, down));
    t.Altimeter = t.AltMSL - 10;
    t.ias = i == 0 || i == samples - 1 ? 60 : 110 + static_cast<int32_t>(seed % 7) * 10;
    t.baro = 1013;
    r.tracks->push_back(t);
  }
  const auto& first = *r.tracks->front();
  const auto& last = *r.tracks->back();
  r.lift_off->TS = first.TS + 2;
  r.lift_off->RadioAlt = 2;
  r.lift_off->Vario = 500;
  r.lift_off->ias = 65;
  r.fifty->TS = last.TS - 9;
  r.fifty->RadioAlt = 50;
  r.fifty->Vario = -600;
  r.fifty->ias = 70;
  r.touch_down->TS = last.TS - 1;
  r.touch_down->RadioAlt = 0;
  r.touch_down->Vario = -(80 + static_cast<int32_t>(seed % 400));
  r.touch_down->ias = 62 + static_cast<int32_t>(seed % 9);
  r.end_rec->FL100SpdTime = static_cast<int32_t>(seed % 3 == 0 ? 40 + seed % 60 : 0);
  r.end_rec->FL100SpdMax = r.end_rec->FL100SpdTime > 0 ? 262 : 0;
  r.event->clear();
  const char* texts[] = {"Flaps 1", "Gear up", "IAS above 250 kts below FL100",
                         "IAS lower or equal 250 kts below FL100 or altitude above FL100",
                         "Gear down"};
  const int events = 2 + static_cast<int>(seed % 4);
  for (int e = 0; e < events; ++e) {
    JSON::Json_event_record ev;
    ev.TS = first.TS + (last.TS - first.TS) * (e + 1) / (events + 1);
    ev.event = texts[e % 5];
    r.event->push_back(ev);
  }
  for (auto* airport : {&r.take_off, &r.landing}) {
    (*airport)->QNH = 1013;
    (*airport)->Baro = 1013;
    (*airport)->Metar.emplace();
    JSON::Json_metar m;
    m.RawText = "LFLY 141200Z 27010KT 9999 FEW040 18/09 Q1013";
    (*airport)->Metar->push_back(m);
  }
  if (facts != nullptr) {
    facts->liftOff = r.lift_off->TS;
    facts->fifty = r.fifty->TS;
    facts->touchDown = r.touch_down->TS;
    // Touch-down is one second before the last sample, halfway from the one
    // before it.
    const auto& before = *(*r.tracks)[samples - 2];
    facts->touchDownLat = (before.Lat + last.Lat) / 2;
    facts->touchDownLon = (before.Lon + last.Lon) / 2;
    facts->touchDownVario = r.touch_down->Vario;
    facts->touchDownIas = r.touch_down->ias;
    facts->aircraft = r.start_rec->Acft;
    facts->samples = samples;
    facts->events = events;
  }
  return r;
}

}  // namespace fr::testsupport
