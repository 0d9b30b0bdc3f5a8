// The 24-hour flight the report benchmarks share: a track sample every
// 2 s (43,200), an event every 43 s (2,000), both airport blocks with a
// METAR and the 250 kt statistics.
#pragma once

#include <cstdint>
#include <string>

#include "report/record.h"

namespace fr::bench {

inline constexpr int64_t kDayStart = 1704445623;

inline JSON::Json_record DayLongFlight() {
  JSON::Json_record r = JSON::NewFlightRecord();
  r.start_rec->Clk_simu_Z = "5 Jan. 2024 0930Z";
  r.start_rec->Acft = "Airbus A350-900 Ventora Livery";
  r.start_rec->Duzorav = "V1.3";
  for (auto* block : {&*r.take_off, &*r.landing}) {
    block->Metar.emplace();
    block->Metar->push_back(
        JSON::Json_metar{"LFPG 050930Z 27010KT 9999 FEW030 08/03 Q1013 NOSIG\n"});
    block->QNH = 1013;
    block->Visi = 9999;
  }
  int32_t tracks = 1;
  for (int i = 0; i < 43200; ++i) {
    JSON::Json_track& t = JSON::AppendTrack(r, tracks);
    t.TS = kDayStart + 2 * i;
    t.Lat = static_cast<double>(490097 - i * 3) / 10000.0;
    t.Lon = static_cast<double>(25479 + i * 7 - 150000) / 10000.0;
    t.AltMSL = 35000 + (i % 400) - 200;
    t.Altimeter = 34990 + (i % 400) - 200;
    t.ias = 270 + i % 17;
    t.baro = 1013;
  }
  int32_t events = 0;
  for (int i = 0; i < 2000; ++i) {
    JSON::record_event(r, events, kDayStart + 43 * i,
                       i % 2 == 0 ? "Overspeed : " + std::to_string(300 + i % 40) + " kt"
                                  : "Simulation rate changed to x" + std::to_string(1 + i % 4));
  }
  r.end_rec->FL100SpdTime = 42;
  r.end_rec->FL100SpdMax = 262;
  return r;
}

}  // namespace fr::bench
