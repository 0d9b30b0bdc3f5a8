// Made-up flight records: a climb out, a leg and an approach with lift-off,
// 50 ft and touch-down samples, a few events and both airport blocks. The
// seed varies the place, the aircraft, the length and the landing, so a
// folder of them looks like a pilot's season.
#pragma once

#include <cstdint>
#include <string>

#include "report/record.h"

namespace fr::testsupport {

struct SampleFlightFacts {
  int64_t liftOff = 0;  // host time, s
  int64_t fifty = 0;    // the 50 ft sample before touch-down
  int64_t touchDown = 0;
  double touchDownLat = 0;
  double touchDownLon = 0;
  int32_t touchDownVario = 0;
  int32_t touchDownIas = 0;
  std::string aircraft;
  int samples = 0;  // track samples
  int events = 0;
};

// The record of flight `seed` (any value), with `samples` track samples 2 s
// apart (at least 4). `facts` (optional) receives what the record holds.
JSON::Json_record SampleFlight(uint32_t seed, int samples = 240,
                               SampleFlightFacts* facts = nullptr);

}  // namespace fr::testsupport
