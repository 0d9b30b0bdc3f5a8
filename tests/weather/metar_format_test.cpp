// The query of the METAR request: the box edges in the en-US general format
// with 15 significant digits.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "weather/metar.h"

namespace {

using fr::weather::FormatG15;
using fr::weather::MetarUrl;

TEST(FormatG15, WritesFifteenSignificantDigitsLikeTheGeneralFormat) {
  struct Case {
    double value;
    const char* expected;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {100.0, "100"},
      {2.5, "2.5"},
      {-1234.5678, "-1234.5678"},
      {48.7234 + 0.08, "48.8034"},  // 48.803399999999996 before rounding
      {179.95 + 0.08, "180.03"},
      {1.0 / 3.0, "0.333333333333333"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E+15"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1e-5, "1E-05"},
      {-5e-5, "-5E-05"},
      {1.5e-100, "1.5E-100"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormatG15(c.value), c.expected);
  }
}

TEST(MetarUrl, BuildsTheBoxOfEightHundredthsOfADegree) {
  struct Case {
    double lat;
    double lon;
    const char* query;
  };
  const Case cases[] = {
      {48.7234, 2.3622, "48.6434,2.2822,48.8034,2.4422"},
      {0.05, -0.08, "-0.03,-0.16,0.13,0"},
      // No clamping at the poles, no wrapping at the antimeridian.
      {89.95, 179.95, "89.87,179.87,90.03,180.03"},
      {-89.95, -179.95, "-90.03,-180.03,-89.87,-179.87"},
      {-33.9461, 151.1772, "-34.0261,151.0972,-33.8661,151.2572"},
      // An edge a hair from zero takes the exponent form.
      {0.08, -0.07999, "0,-0.15999,0.16,9.99999999999612E-06"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(MetarUrl("https://example.test", c.lat, c.lon),
              std::string("https://example.test/api/data/metar?bbox=") + c.query);
  }
}

}  // namespace
