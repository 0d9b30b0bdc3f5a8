// Writes the report of a 24-hour flight (43,200 track samples every 2 s,
// 2,000 events, the same flight as bench_report) into a folder, for
// bench/html_page.sh to time `rptdecode --html` and the page in Chromium.
//
// Run: day_report FOLDER   (prints the report's path)
#include <cstdint>
#include <iostream>
#include <string>

#include "report/record.h"
#include "report/report_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: day_report FOLDER\n";
    return 1;
  }
  constexpr int64_t kStart = 1704445623;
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
    t.TS = kStart + 2 * i;
    t.Lat = static_cast<double>(490097 - i * 3) / 10000.0;
    t.Lon = static_cast<double>(25479 + i * 7 - 150000) / 10000.0;
    t.AltMSL = 35000 + (i % 400) - 200;
    t.Altimeter = 34990 + (i % 400) - 200;
    t.ias = 270 + i % 17;
    t.baro = 1013;
  }
  int32_t events = 0;
  for (int i = 0; i < 2000; ++i) {
    JSON::record_event(r, events, kStart + 43 * i,
                       i % 2 == 0 ? "Overspeed : " + std::to_string(300 + i % 40) + " kt"
                                  : "Simulation rate changed to x" + std::to_string(1 + i % 4));
  }
  r.lift_off->TS = kStart;
  r.lift_off->RadioAlt = 12;
  r.lift_off->Vario = 1800;
  r.lift_off->ias = 160;
  r.touch_down->TS = kStart + 2 * 43199;
  r.touch_down->Vario = -240;
  r.touch_down->ias = 140;
  r.end_rec->FL100SpdTime = 42;
  r.end_rec->FL100SpdMax = 262;
  const fr::report::WriteResult written = fr::report::WriteReport(r, argv[1], kStart + 86400);
  if (!written.ok()) {
    std::cerr << "day_report: " << written.message << '\n';
    return 1;
  }
  std::cout << written.path << '\n';
  return 0;
}
