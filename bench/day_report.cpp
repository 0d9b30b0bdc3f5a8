// Writes the report of a 24-hour flight (43,200 track samples every 2 s,
// 2,000 events, the same flight as bench_report) into a folder, for
// bench/html_page.sh to time `rptdecode --html` and the page in Chromium.
//
// Run: day_report FOLDER   (prints the report's path)
#include <cstdint>
#include <iostream>
#include <string>

#include "day_flight.h"
#include "report/record.h"
#include "report/report_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: day_report FOLDER\n";
    return 1;
  }
  constexpr int64_t kStart = fr::bench::kDayStart;
  JSON::Json_record r = fr::bench::DayLongFlight();
  r.lift_off->TS = kStart;
  r.lift_off->RadioAlt = 12;
  r.lift_off->Vario = 1800;
  r.lift_off->ias = 160;
  r.touch_down->TS = kStart + 2 * 43199;
  r.touch_down->Vario = -240;
  r.touch_down->ias = 140;
  const fr::report::WriteResult written = fr::report::WriteReport(r, argv[1], kStart + 86400);
  if (!written.ok()) {
    std::cerr << "day_report: " << written.message << '\n';
    return 1;
  }
  std::cout << written.path << '\n';
  return 0;
}
