// The HTML page of a report: escaping of every text that comes from the
// report, records that are not what the recorder writes, and the limits of
// what is drawn.
#include "flightview/flight_page.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace fr::flightview {
namespace {

using nlohmann::json;

const std::string kFffd = "\xEF\xBF\xBD";

// The JSON embedded for the page's script.
json PageData(const std::string& page) {
  const std::string open = "id=\"fr-data\">";
  const auto from = page.find(open);
  EXPECT_NE(from, std::string::npos);
  if (from == std::string::npos) return json();
  const auto to = page.find("</script>", from);
  return json::parse(page.substr(from + open.size(), to - from - open.size()));
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// A record of the recorder's shape with a few samples and events.
json SampleRecord() {
  const json block = {{"Metar", {{{"RawText", "LFLL 141200Z 19008KT CAVOK 15/05 Q1018\n"}}}},
                      {"Baro", 1018},
                      {"QNH", 1018},
                      {"Visi", 9999},
                      {"CldCeiling", 9999},
                      {"OAT", 15},
                      {"WdDeg", 190},
                      {"WdKts", 8},
                      {"IAS", 95},
                      {"HDG", 178},
                      {"Fuel", 600},
                      {"ZFW", 1500}};
  json record = {
      {"start_rec",
       {{"Clk_simu_Z", "14 May 2024 1430Z"}, {"Acft", "Ventora Test Twin"}, {"Duzorav", "V1.3"}}},
      {"take_off", block},
      {"landing", block},
      {"lift_off", {{"TS", 1715688008}, {"RadioAlt", 3}, {"Vario", 450}, {"ias", 92}}},
      {"fifty", {{"TS", 1715691700}, {"RadioAlt", 50}, {"Vario", -600}, {"ias", 85}}},
      {"touch_down", {{"TS", 1715691733}, {"RadioAlt", 0}, {"Vario", -180}, {"ias", 80}}},
      {"end_rec", {{"FL100SpdTime", 0}, {"FL100SpdMax", 0}}},
      {"tracks", json::array()},
      {"event", json::array()}};
  // 1 degree of latitude apart: 60.04 NM on the sphere of 3440.065 NM.
  record["tracks"].push_back({{"TS", 1715688008},
                              {"Lat", 45.0},
                              {"Lon", 5.0},
                              {"AltMSL", 820},
                              {"Altimeter", 810},
                              {"ias", 92},
                              {"baro", 1018}});
  record["tracks"].push_back({{"TS", 1715691733},
                              {"Lat", 46.0},
                              {"Lon", 5.0},
                              {"AltMSL", 900},
                              {"Altimeter", 890},
                              {"ias", 80},
                              {"baro", 1018}});
  record["event"].push_back({{"TS", 1715688018}, {"event", "STOPPING ENGINE 3"}});
  return record;
}

struct EscapeCase {
  const char* name;
  std::string in;
  std::string html;
  std::string script;
};

TEST(HtmlEscape, TextsForHtmlAndForScripts) {
  const std::vector<EscapeCase> cases = {
      {"plain", "LFLL 141200Z", "LFLL 141200Z", "\"LFLL 141200Z\""},
      {"markup", "<b>&\"'", "&lt;b&gt;&amp;&quot;&#39;", "\"\\u003cb\\u003e\\u0026\\\"'\""},
      {"script end", "</script><script>alert(1)</script>",
       "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;",
       "\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\""},
      {"accents kept", "Caf\xC3\xA9 \xE2\x82\xAC", "Caf\xC3\xA9 \xE2\x82\xAC",
       "\"Caf\xC3\xA9 \xE2\x82\xAC\""},
      {"line separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "\"a\\u2028b\\u2029\""},
      {"line break, tab, backslash", "a\nb\tc\\", "a\nb\tc\\", "\"a\\nb\\tc\\\\\""},
      {"NUL, the unset string", std::string("\0", 1), kFffd, "\"\\u0000\""},
      {"control character",
       "a\x01"
       "b",
       "a" + kFffd + "b", "\"a\\u0001b\""},
      {"stray byte",
       "a\xFF"
       "b",
       "a" + kFffd + "b", "\"a\\ufffdb\""},
      {"overlong slash", "\xC0\xAF", kFffd + kFffd, "\"\\ufffd\\ufffd\""},
      {"cut sequence", "\xE2\x82", kFffd + kFffd, "\"\\ufffd\\ufffd\""},
      {"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd, "\"\\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeHtml(c.in), c.html);
    const std::string script = ScriptJsonString(c.in);
    EXPECT_EQ(script, c.script);
    // Whatever the input, the literal is valid JSON and never holds < > &.
    EXPECT_TRUE(json::accept(script));
    EXPECT_EQ(script.find_first_of("<>&"), std::string::npos);
  }
  // Valid UTF-8 comes back unchanged through JSON.
  for (const std::string& text :
       {std::string("</script>\xE2\x80\xA8\n\"\\"), std::string("\0x", 2)}) {
    EXPECT_EQ(json::parse(ScriptJsonString(text)).get<std::string>(), text);
  }
}

TEST(HtmlPage, TextsFromTheReportCannotAddMarkupOrScripts) {
  const std::string attack =
      "</script><script>alert(1)</script><img src=x onerror=alert(2)>\xE2\x80\xA8<!--";
  json record = SampleRecord();
  record["start_rec"]["Acft"] = attack;
  record["start_rec"]["Clk_simu_Z"] = attack;
  record["start_rec"]["Duzorav"] = attack;
  record["take_off"]["Metar"][0]["RawText"] = attack;
  record["event"].push_back({{"TS", 1715688020}, {"event", attack}});
  const std::string page = HtmlPage(record);

  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<!--"), std::string::npos);
  // Every script element is one of the page's own, carrying the nonce that
  // the page's content security policy requires.
  const std::size_t scripts = Count(page, "<script");
  EXPECT_GE(scripts, 2u);
  EXPECT_EQ(Count(page, "<script nonce=\""), scripts);
  EXPECT_EQ(Count(page, "</script>"), scripts);
  EXPECT_NE(page.find("script-src 'nonce-"), std::string::npos);
  // The texts are there, escaped: title, header, METAR and the table.
  EXPECT_GE(Count(page, "&lt;img src=x onerror=alert(2)&gt;"), 5u);
  // The script sees the event text exactly as recorded.
  const json data = PageData(page);
  ASSERT_EQ(data["ev"].size(), 2u);
  EXPECT_EQ(data["ev"][1][2], attack);
}

struct OddCase {
  const char* name;
  std::string json;
  std::vector<std::string> shown;  // texts the page must hold
};

TEST(HtmlPage, OddRecordsGiveAPageThatSaysWhatIsMissing) {
  const std::string flight = SampleRecord().dump();
  const auto with = [&](const char* pointer, const json& value) {
    json record = SampleRecord();
    record[json::json_pointer(pointer)] = value;
    return record.dump();
  };
  const auto without = [&](const char* key) {
    json record = SampleRecord();
    record.erase(key);
    return record.dump();
  };
  json badSamples = SampleRecord();
  badSamples["tracks"].push_back({{"TS", 1715688100}, {"Lat", 999.0}, {"Lon", 5.0}});
  badSamples["tracks"].push_back({{"Lat", 45.5}, {"Lon", 5.0}});
  badSamples["tracks"].push_back(nullptr);
  json badEvents = SampleRecord();
  badEvents["event"].push_back(nullptr);
  badEvents["event"].push_back({{"TS", "soon"}});

  const std::vector<OddCase> cases = {
      {"not an object", "[1,2,3]", {"is an array, not an object: it holds no flight record"}},
      {"a bare number", "42", {"is a number, not an object"}},
      {"empty object",
       "{}",
       {"report.start_rec is missing", "report.tracks is missing", "report.event is missing",
        "report.take_off is missing"}},
      {"null block", with("/start_rec", nullptr), {"report.start_rec is null"}},
      {"block of the wrong kind",
       with("/landing", "LFPG"),
       {"report.landing is a text, not an object"}},
      {"aircraft is a number",
       with("/start_rec/Acft", 42),
       {"start_rec.Acft is a number, not a text"}},
      {"QNH as text", with("/take_off/QNH", "1013"), {"take_off.QNH is a text, not a number"}},
      {"METAR not an array",
       with("/take_off/Metar", json::object()),
       {"take_off.Metar is an object, not an array"}},
      {"METAR element not an object",
       with("/landing/Metar", json::array({7})),
       {"landing.Metar[0] is a number, not an object"}},
      {"missing sample member", with("/touch_down/Vario", nullptr), {"touch_down.Vario is null"}},
      {"tracks not an array", with("/tracks", "many"), {"report.tracks is a text, not an array"}},
      {"event list not an array", with("/event", 3), {"report.event is a number, not an array"}},
      {"missing end block", without("end_rec"), {"report.end_rec is missing"}},
      {"odd track samples",
       badSamples.dump(),
       {"1 of 5 track samples are empty", "1 track samples have no usable TS",
        "1 track samples have no usable Lat/Lon", "lack AltMSL, Altimeter or ias"}},
      {"odd events",
       badEvents.dump(),
       {"1 of 3 events are empty", "event[2].TS is a text, not a number",
        "event[2].event is missing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = HtmlPage(json::parse(c.json));
    EXPECT_NE(page.find("Missing or unreadable data"), std::string::npos);
    for (const auto& text : c.shown) EXPECT_NE(page.find(text), std::string::npos) << text;
    // The page is whole and its data readable by the script.
    EXPECT_NE(page.find("</html>"), std::string::npos);
    ASSERT_NO_THROW((void)PageData(page));
  }
}

TEST(HtmlPage, ARecordAsCreatedShowsUnsetValuesWithoutComplaint) {
  // What the recorder holds before anything is filled: unset strings, zero
  // samples and arrays of one null element.
  const json block = {{"Metar", nullptr}, {"Baro", 0}, {"QNH", 0},   {"Visi", 0},
                      {"CldCeiling", 0},  {"OAT", 0},  {"WdDeg", 0}, {"WdKts", 0},
                      {"IAS", 0},         {"HDG", 0},  {"Fuel", 0},  {"ZFW", 0}};
  const json sample = {{"TS", 0}, {"RadioAlt", 0}, {"Vario", 0}, {"ias", 0}};
  const std::string unset(1, '\0');
  const json record = {{"start_rec", {{"Clk_simu_Z", unset}, {"Acft", unset}, {"Duzorav", unset}}},
                       {"take_off", block},
                       {"landing", block},
                       {"lift_off", sample},
                       {"fifty", sample},
                       {"touch_down", sample},
                       {"end_rec", {{"FL100SpdTime", 0}, {"FL100SpdMax", 0}}},
                       {"tracks", json::array({nullptr})},
                       {"event", json::array({nullptr})}};
  const std::string page = HtmlPage(record);
  EXPECT_GE(Count(page, "(not set)"), 3u);
  EXPECT_EQ(Count(page, "not recorded"), 3u);
  EXPECT_NE(page.find("No event was recorded."), std::string::npos);
  // A METAR of null is noted (the recorder sets one at every capture).
  EXPECT_NE(page.find("take_off.Metar is null"), std::string::npos);
  EXPECT_EQ(page.find("track samples are empty"), std::string::npos);
  EXPECT_EQ(page.find("events are empty"), std::string::npos);
  EXPECT_EQ(PageData(page)["t"].size(), 0u);
}

TEST(HtmlPage, HeaderFigures) {
  const std::string page = HtmlPage(SampleRecord());
  // Lift-off 12:00:08, touch-down 13:02:13.
  EXPECT_NE(page.find("1 h 02 min 05 s (lift-off 2024-05-14 12:00:08 UTC, touch-down "
                      "2024-05-14 13:02:13 UTC)"),
            std::string::npos);
  EXPECT_NE(page.find("60.0\xC2\xA0NM (111.2\xC2\xA0km)"), std::string::npos);
  EXPECT_NE(page.find("190\xC2\xB0 / 8\xC2\xA0kt"), std::string::npos);
  EXPECT_NE(page.find("none (9999)"), std::string::npos);
  EXPECT_NE(page.find("<pre class=\"metar\">LFLL 141200Z 19008KT CAVOK 15/05 Q1018\n</pre>"),
            std::string::npos);
  EXPECT_EQ(page.find("Missing or unreadable data"), std::string::npos);
  // Times in the data run from lift-off.
  const json data = PageData(page);
  EXPECT_EQ(data["t0"], 1715688008);
  EXPECT_EQ(data["t"], json::array({0, 3725}));
  EXPECT_EQ(data["marks"][2], json::array({"Touch-down", 3725}));
  // The numbers the script labels (the legend's event count), and the
  // header's own labels.
  EXPECT_EQ(data["events"], SampleRecord()["event"].size());
  EXPECT_EQ(data["total"], SampleRecord()["tracks"].size());
  EXPECT_NE(page.find("<th scope=\"row\">Distance along the track</th>"), std::string::npos);
  EXPECT_NE(page.find("<th scope=\"row\">Track samples / events</th>"), std::string::npos);
}

TEST(HtmlPage, IntervalsAbove250KtComeFromTheRecordersEvents) {
  json record = SampleRecord();
  const auto event = [&](int64_t ts, const char* text) {
    record["event"].push_back({{"TS", ts}, {"event", text}});
  };
  event(1715688100, "IAS above 250 kts below FL100");
  event(1715688160, "IAS lower or equal 250 kts below FL100 or altitude above FL100");
  event(1715688300, "IAS above 250 kts below FL100");  // still open at the end
  const json data = PageData(HtmlPage(record));
  EXPECT_EQ(data["fast"], json::parse("[[92,152],[292,null]]"));
}

TEST(HtmlPage, LongRecordsAreThinnedForDrawingButTablesKeepEveryRow) {
  json record = SampleRecord();
  record["tracks"] = json::array();
  for (int i = 0; i < 2500; ++i) {
    record["tracks"].push_back({{"TS", 1715688008 + 2 * i},
                                {"Lat", 45.0 + i * 1e-4},
                                {"Lon", 5.0},
                                {"AltMSL", i},
                                {"Altimeter", i},
                                {"ias", 100},
                                {"baro", 1013}});
  }
  record["event"] = json::array();
  for (int i = 0; i < 25; ++i) {
    record["event"].push_back({{"TS", 1715688008 + i}, {"event", "event " + std::to_string(i)}});
  }
  PageLimits limits;
  limits.drawnSamples = 1000;
  limits.eventMarkers = 10;
  const std::string page = HtmlPage(record, limits);
  const json data = PageData(page);
  EXPECT_EQ(data["stride"], 3);
  EXPECT_EQ(data["total"], 2500);
  // Every third sample; the last one is among them.
  ASSERT_EQ(data["t"].size(), 834u);
  EXPECT_EQ(data["t"][1], 6);
  EXPECT_EQ(data["t"].back(), 4998);
  EXPECT_EQ(data["ev"].size(), 9u);
  EXPECT_EQ(data["evStride"], 3);
  EXPECT_EQ(Count(page, "<tr id=\"ev"), 25u);
  EXPECT_NE(page.find(">event 24<"), std::string::npos);
}

}  // namespace
}  // namespace fr::flightview
