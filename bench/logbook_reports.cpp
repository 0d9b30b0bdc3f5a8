// Writes COUNT made-up reports (testsupport's SampleFlight: 240 track
// samples 2 s apart, a few events, both airport blocks) into FOLDER, for
// bench/logbook.sh to time `rptdecode --logbook` over them.
//
// Run: logbook_reports FOLDER COUNT
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "flights/sample_flight.h"
#include "report/report_file.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: logbook_reports FOLDER COUNT\n";
    return 1;
  }
  const long count = std::strtol(argv[2], nullptr, 10);
  for (long i = 0; i < count; ++i) {
    const auto seed = static_cast<uint32_t>(i);
    const fr::report::WriteResult written = fr::report::WriteReport(
        fr::testsupport::SampleFlight(seed), argv[1], 1715688000 + int64_t{3600} * i);
    if (!written.ok()) {
      std::cerr << "logbook_reports: " << written.message << '\n';
      return 1;
    }
  }
  return 0;
}
