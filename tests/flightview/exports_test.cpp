// The exports and the landing figures in process: what each format holds for
// a flight, and odd reports. Reading the files back with real consumers
// (gpsbabel, xmllint, Python's csv) is consumers_test.cpp.
#include "flightview/exports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "flight_files.h"
#include "flightview/flight_data.h"
#include "flightview/flight_page.h"
#include "report/json.h"

namespace fr::flightview {
namespace {

using nlohmann::json;
using testfiles::Count;

Flight SampleFlightRead(uint32_t seed, int samples, testsupport::SampleFlightFacts* facts) {
  return ReadFlight(json::parse(report::ToJson(testsupport::SampleFlight(seed, samples, facts))));
}

// RFC 4180 records: quoted fields may hold commas, quotes (doubled) and line
// breaks; records end with CRLF.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text, bool* wellFormed) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;
  *wellFormed = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      if (!field.empty()) *wellFormed = false;  // a quote inside an unquoted field
      quoted = true;
    } else if (c == ',') {
      record.push_back(std::move(field));
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      record.push_back(std::move(field));
      field.clear();
      records.push_back(std::move(record));
      record.clear();
      ++i;
    } else if (c == '\n' || c == '\r') {
      *wellFormed = false;  // a bare line break outside quotes
    } else {
      field += c;
    }
  }
  if (quoted || !field.empty() || !record.empty()) *wellFormed = false;
  return records;
}

TEST(Exports, AFlightsTrackMarksAndSpeeds) {
  testsupport::SampleFlightFacts facts;
  const Flight flight = SampleFlightRead(7, 120, &facts);

  const std::string gpx = GpxText(flight);
  EXPECT_EQ(Count(gpx, "<trkpt "), 120u);
  EXPECT_EQ(Count(gpx, "<wpt "), static_cast<std::size_t>(3 + facts.events));
  EXPECT_NE(gpx.find("<name>Touch-down</name>"), std::string::npos);
  EXPECT_NE(gpx.find("<time>2024-05-15T12:00:00Z</time>"), std::string::npos) << gpx.substr(0, 800);
  // Altitudes in metres: the first sample is at 800 ft.
  EXPECT_NE(gpx.find("<ele>243.8</ele>"), std::string::npos);
  EXPECT_NE(gpx.find("<fr:ias>"), std::string::npos);

  const std::string kml = KmlText(flight);
  EXPECT_EQ(Count(kml, "<when>"), 120u + 3 + facts.events);  // track + the marks' time stamps
  EXPECT_EQ(Count(kml, "<gx:coord>"), 120u);
  EXPECT_EQ(Count(kml, "<Placemark>"), static_cast<std::size_t>(1 + 3 + facts.events));
  // Each array of the track has one value per sample.
  EXPECT_EQ(Count(kml, "<gx:value>"), 3u * 120u);

  bool wellFormed = false;
  const auto csv = ParseCsv(CsvText(flight), &wellFormed);
  EXPECT_TRUE(wellFormed);
  ASSERT_EQ(csv.size(), 121u);
  EXPECT_EQ(csv[0][0], "time_utc");
  for (const auto& row : csv) EXPECT_EQ(row.size(), csv[0].size());
  // 0.0015 deg of latitude and 0.002 deg of longitude every 2 s at 44 deg N:
  // about 0.13 NM per 2 s, some 240 kt.
  const double gs = std::stod(csv[50][7]);
  EXPECT_NEAR(gs, 240, 20);
  std::size_t withEvents = 0;
  for (const auto& row : csv) withEvents += row[9].empty() ? 0 : 1;
  EXPECT_GE(withEvents, 1u);
}

TEST(Exports, OddReportsGiveWholeFilesInEveryFormat) {
  for (const testfiles::OddReport& odd : testfiles::OddReports()) {
    SCOPED_TRACE(odd.name);
    const Flight flight = ReadFlight(json::parse(odd.json));
    const std::string gpx = GpxText(flight);
    const std::string kml = KmlText(flight);
    const std::string csv = CsvText(flight);
    EXPECT_EQ(Count(gpx, "<trkpt "), odd.placedSamples);
    EXPECT_EQ(Count(kml, "<gx:coord>"), odd.kml());
    EXPECT_NE(gpx.find("</gpx>"), std::string::npos);
    EXPECT_NE(kml.find("</kml>"), std::string::npos);
    // Markup from the report is character data, never elements.
    for (const std::string* xml : {&gpx, &kml}) {
      EXPECT_EQ(xml->find("<b "), std::string::npos);
      EXPECT_EQ(xml->find("]]>"), std::string::npos);
    }
    // GPX longitudes stay below 180.
    EXPECT_EQ(gpx.find("lon=\"180."), std::string::npos);
    bool wellFormed = false;
    const auto rows = ParseCsv(csv, &wellFormed);
    EXPECT_TRUE(wellFormed);
    ASSERT_EQ(rows.size(), odd.timedSamples + 1);
    for (const auto& row : rows) EXPECT_EQ(row.size(), 10u);
    // A text that a spreadsheet would run as a formula is not left as one.
    for (const auto& row : rows) EXPECT_TRUE(row[9].empty() || row[9][0] != '=') << row[9];
  }
}

TEST(Exports, CsvFieldQuoting) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"=1+1", "'=1+1"},
      {"-2,3", "\"'-2,3\""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CsvField(c.in), c.out);
  }
}

TEST(Landing, FiguresFromTheSamplesAndTheTrack) {
  testsupport::SampleFlightFacts facts;
  const Flight flight = SampleFlightRead(11, 200, &facts);
  const Landing landing = LandingOf(flight);
  ASSERT_TRUE(landing.vario && landing.ias && landing.fromFiftySeconds && landing.fromFiftyNm);
  EXPECT_EQ(*landing.vario, facts.touchDownVario);
  EXPECT_EQ(*landing.ias, facts.touchDownIas);
  EXPECT_EQ(*landing.fromFiftySeconds, static_cast<double>(facts.touchDown - facts.fifty));
  // 8 s at about 240 kt over the ground: about 0.53 NM.
  EXPECT_NEAR(*landing.fromFiftyNm, 240.0 * 8 / 3600, 0.06);
  ASSERT_TRUE(landing.lat && landing.lon);
  EXPECT_NEAR(*landing.lat, facts.touchDownLat, 1e-9);
  EXPECT_NEAR(*landing.lon, facts.touchDownLon, 1e-9);

  // The panel on the page, and the place for the map's marker.
  const std::string page = HtmlPage(flight);
  EXPECT_NE(page.find("id=\"landing\""), std::string::npos);
  EXPECT_NE(page.find(std::to_string(facts.touchDownVario) + "\xC2\xA0"
                                                             "ft/min"),
            std::string::npos);
  EXPECT_NE(page.find("\"landing\":["), std::string::npos);
}

TEST(Landing, WithoutTouchDownOrFiftyFeet) {
  struct Case {
    const char* name;
    const char* json;
    bool touchDown;
    bool fromFifty;
    bool place;
  };
  const Case cases[] = {
      {"no samples at all", "{}", false, false, false},
      {"touch-down never taken", R"({"touch_down":{"TS":0,"RadioAlt":0,"Vario":0,"ias":0}})", false,
       false, false},
      {"touch-down without track or 50 ft",
       R"({"touch_down":{"TS":100,"RadioAlt":0,"Vario":-200,"ias":60}})", true, false, false},
      {"50 ft after touch-down",
       R"({"touch_down":{"TS":100,"Vario":-200,"ias":60},"fifty":{"TS":120,"Vario":-500,"ias":70},)"
       R"("tracks":[{"TS":90,"Lat":1,"Lon":2}]})",
       true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Flight flight = ReadFlight(json::parse(c.json));
    const Landing landing = LandingOf(flight);
    EXPECT_EQ(landing.vario.has_value(), c.touchDown);
    EXPECT_EQ(landing.fromFiftySeconds.has_value(), c.fromFifty);
    EXPECT_EQ(landing.lat.has_value(), c.place);
    const std::string page = HtmlPage(flight);
    EXPECT_NE(page.find("id=\"landing\""), std::string::npos);
    if (!c.touchDown) {
      EXPECT_NE(page.find("No touch-down was recorded."), std::string::npos);
    }
  }
}

TEST(FlightData, UnorderedTracksAreReadInTimeOrder) {
  const Flight flight = ReadFlight(json::parse(
      R"({"tracks":[{"TS":30,"Lat":3,"Lon":3},{"TS":10,"Lat":1,"Lon":1},{"TS":20,"Lat":2,"Lon":2}]})"));
  ASSERT_EQ(flight.track.ts.size(), 3u);
  EXPECT_EQ(flight.track.ts, (std::vector<double>{10, 20, 30}));
  EXPECT_EQ(*flight.track.lat[0], 1);
  EXPECT_EQ(NearestSample(flight.track, 24), 1u);
  const auto at = PositionAt(flight.track, 25);
  ASSERT_TRUE(at);
  EXPECT_NEAR(at->lat, 2.5, 1e-12);
}

}  // namespace
}  // namespace fr::flightview
