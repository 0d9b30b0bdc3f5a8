// The record's JSON text: exact layout, number forms, escapes, UTF-8 repair,
// and read-back of every value with an independent JSON parser.
#include "report/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "report/record.h"

namespace {

// ordered_json keeps the members in the order of the text, so the order can
// be checked too.
using Json = nlohmann::ordered_json;

constexpr const char* kFreshRecordText =
    R"({"start_rec":{"Clk_simu_Z":"\u0000","Acft":"\u0000","Duzorav":"\u0000"},)"
    R"("take_off":{"Metar":null,"Baro":0,"QNH":0,"Visi":0,"CldCeiling":0,"OAT":0,"WdDeg":0,)"
    R"("WdKts":0,"IAS":0,"HDG":0,"Fuel":0,"ZFW":0},)"
    R"("landing":{"Metar":null,"Baro":0,"QNH":0,"Visi":0,"CldCeiling":0,"OAT":0,"WdDeg":0,)"
    R"("WdKts":0,"IAS":0,"HDG":0,"Fuel":0,"ZFW":0},)"
    R"("lift_off":{"TS":0,"RadioAlt":0,"Vario":0,"ias":0},)"
    R"("fifty":{"TS":0,"RadioAlt":0,"Vario":0,"ias":0},)"
    R"("touch_down":{"TS":0,"RadioAlt":0,"Vario":0,"ias":0},)"
    R"("end_rec":{"FL100SpdTime":0,"FL100SpdMax":0},"tracks":[null],"event":[null]})";

// Collects member names in the order ordered_json keeps them. Comparing the result with a vector
// therefore checks names, count and order in one assertion.
std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Compares bit patterns instead of values, so -0.0 against 0.0 fails and so does a drift of one
// unit in the last place. The is_number_float check also rejects an integer token such as 45,
// which enforces the point form on read-back. An ASSERT here leaves only this helper; the caller
// keeps running.
void ExpectSameDouble(const Json& value, double expected) {
  ASSERT_TRUE(value.is_number_float()) << value.dump();
  const double parsed = value.get<double>();
  EXPECT_EQ(std::bit_cast<uint64_t>(parsed), std::bit_cast<uint64_t>(expected))
      << parsed << " vs " << expected;
}

// A missing airport block must read back as JSON null. Otherwise all twelve members must appear in
// the fixed order. Metar must be null or an array of the same length, whose elements are null or
// an object holding RawText alone. Each remaining field is read as int32.
void ExpectSameArpt(const Json& j, const std::optional<JSON::Json_arpt_data>& block) {
  if (!block) {
    EXPECT_TRUE(j.is_null());
    return;
  }
  EXPECT_EQ(Keys(j), (std::vector<std::string>{"Metar", "Baro", "QNH", "Visi", "CldCeiling", "OAT",
                                               "WdDeg", "WdKts", "IAS", "HDG", "Fuel", "ZFW"}));
  if (!block->Metar) {
    EXPECT_TRUE(j.at("Metar").is_null());
  } else {
    // Stops the helper when the lengths differ, before at() reaches past the end of a shorter
    // array and throws.
    ASSERT_EQ(j.at("Metar").size(), block->Metar->size());
    for (std::size_t i = 0; i < block->Metar->size(); ++i) {
      const auto& metar = (*block->Metar)[i];
      if (!metar) {
        EXPECT_TRUE(j.at("Metar").at(i).is_null());
      } else {
        EXPECT_EQ(Keys(j.at("Metar").at(i)), std::vector<std::string>{"RawText"});
        EXPECT_EQ(j.at("Metar").at(i).at("RawText").get<std::string>(), metar->RawText);
      }
    }
  }
  EXPECT_EQ(j.at("Baro").get<int32_t>(), block->Baro);
  EXPECT_EQ(j.at("QNH").get<int32_t>(), block->QNH);
  EXPECT_EQ(j.at("Visi").get<int32_t>(), block->Visi);
  EXPECT_EQ(j.at("CldCeiling").get<int32_t>(), block->CldCeiling);
  EXPECT_EQ(j.at("OAT").get<int32_t>(), block->OAT);
  EXPECT_EQ(j.at("WdDeg").get<int32_t>(), block->WdDeg);
  EXPECT_EQ(j.at("WdKts").get<int32_t>(), block->WdKts);
  EXPECT_EQ(j.at("IAS").get<int32_t>(), block->IAS);
  EXPECT_EQ(j.at("HDG").get<int32_t>(), block->HDG);
  EXPECT_EQ(j.at("Fuel").get<int32_t>(), block->Fuel);
  EXPECT_EQ(j.at("ZFW").get<int32_t>(), block->ZFW);
}

// Same null-or-object rule for a landing-phase sample. TS is read as int64 because
// FilledRecordText puts both int64 limits through it.
void ExpectSameLdg(const Json& j, const std::optional<JSON::Json_ldg_data>& sample) {
  if (!sample) {
    EXPECT_TRUE(j.is_null());
    return;
  }
  EXPECT_EQ(Keys(j), (std::vector<std::string>{"TS", "RadioAlt", "Vario", "ias"}));
  EXPECT_EQ(j.at("TS").get<int64_t>(), sample->TS);
  EXPECT_EQ(j.at("RadioAlt").get<int32_t>(), sample->RadioAlt);
  EXPECT_EQ(j.at("Vario").get<int32_t>(), sample->Vario);
  EXPECT_EQ(j.at("ias").get<int32_t>(), sample->ias);
}

// Parses the text and checks every member name, their order and every value
// against the record. For records whose strings are well-formed UTF-8.
void ExpectTextMatchesRecord(const std::string& text, const JSON::Json_record& record) {
  // Json::parse throws on malformed text, including ill-formed UTF-8. ASSERT_NO_THROW turns that
  // into a failure and stops before at() runs on a null value.
  Json j;
  ASSERT_NO_THROW(j = Json::parse(text));
  // The top level always has these nine members in this order, whether they are null or not.
  EXPECT_EQ(Keys(j),
            (std::vector<std::string>{"start_rec", "take_off", "landing", "lift_off", "fifty",
                                      "touch_down", "end_rec", "tracks", "event"}));
  // start_rec has no helper of its own but follows the same rule: null when absent, otherwise
  // exactly three string members in order.
  if (record.start_rec) {
    EXPECT_EQ(Keys(j.at("start_rec")), (std::vector<std::string>{"Clk_simu_Z", "Acft", "Duzorav"}));
    EXPECT_EQ(j.at("start_rec").at("Clk_simu_Z").get<std::string>(), record.start_rec->Clk_simu_Z);
    EXPECT_EQ(j.at("start_rec").at("Acft").get<std::string>(), record.start_rec->Acft);
    EXPECT_EQ(j.at("start_rec").at("Duzorav").get<std::string>(), record.start_rec->Duzorav);
  } else {
    EXPECT_TRUE(j.at("start_rec").is_null());
  }
  ExpectSameArpt(j.at("take_off"), record.take_off);
  ExpectSameArpt(j.at("landing"), record.landing);
  ExpectSameLdg(j.at("lift_off"), record.lift_off);
  ExpectSameLdg(j.at("fifty"), record.fifty);
  ExpectSameLdg(j.at("touch_down"), record.touch_down);
  if (record.end_rec) {
    EXPECT_EQ(Keys(j.at("end_rec")), (std::vector<std::string>{"FL100SpdTime", "FL100SpdMax"}));
    EXPECT_EQ(j.at("end_rec").at("FL100SpdTime").get<int32_t>(), record.end_rec->FL100SpdTime);
    EXPECT_EQ(j.at("end_rec").at("FL100SpdMax").get<int32_t>(), record.end_rec->FL100SpdMax);
  } else {
    EXPECT_TRUE(j.at("end_rec").is_null());
  }
  // A present array must have the record's length, and each element is checked on its own because
  // elements may be null, as the fresh record's [null] shows. The continue skips the member checks
  // for a null element.
  if (record.tracks) {
    ASSERT_EQ(j.at("tracks").size(), record.tracks->size());
    for (std::size_t i = 0; i < record.tracks->size(); ++i) {
      const auto& sample = (*record.tracks)[i];
      const Json& t = j.at("tracks").at(i);
      if (!sample) {
        EXPECT_TRUE(t.is_null());
        continue;
      }
      EXPECT_EQ(Keys(t), (std::vector<std::string>{"TS", "Lat", "Lon", "AltMSL", "Altimeter", "ias",
                                                   "baro"}));
      EXPECT_EQ(t.at("TS").get<int64_t>(), sample->TS);
      // Lat and Lon go through ExpectSameDouble, so the writer must give them a point or exponent
      // and enough digits to round-trip bit for bit.
      ExpectSameDouble(t.at("Lat"), sample->Lat);
      ExpectSameDouble(t.at("Lon"), sample->Lon);
      EXPECT_EQ(t.at("AltMSL").get<int32_t>(), sample->AltMSL);
      EXPECT_EQ(t.at("Altimeter").get<int32_t>(), sample->Altimeter);
      EXPECT_EQ(t.at("ias").get<int32_t>(), sample->ias);
      EXPECT_EQ(t.at("baro").get<int32_t>(), sample->baro);
    }
  } else {
    EXPECT_TRUE(j.at("tracks").is_null());
  }
  if (record.event) {
    ASSERT_EQ(j.at("event").size(), record.event->size());
    for (std::size_t i = 0; i < record.event->size(); ++i) {
      const auto& event = (*record.event)[i];
      const Json& e = j.at("event").at(i);
      if (!event) {
        EXPECT_TRUE(e.is_null());
        continue;
      }
      EXPECT_EQ(Keys(e), (std::vector<std::string>{"TS", "event"}));
      EXPECT_EQ(e.at("TS").get<int64_t>(), event->TS);
      EXPECT_EQ(e.at("event").get<std::string>(), event->event);
    }
  } else {
    EXPECT_TRUE(j.at("event").is_null());
  }
}

// The text written between two neighbouring member names.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  // Returns the text after the first occurrence of from, up to the next occurrence of to. For
  // {"a":1,"b":2} with from "a": and to ,"b" the result is 1. A missing marker yields a bracketed
  // message, so EXPECT_EQ prints something readable instead of comparing garbage.
  const auto start = text.find(from);
  if (start == std::string::npos) return "<" + from + " missing>";
  const auto value = start + from.size();
  // The search for to starts after from, so an earlier occurrence of to in the text is not picked
  // up.
  const auto stop = text.find(to, value);
  if (stop == std::string::npos) return "<" + to + " missing>";
  return text.substr(value, stop - value);
}

// Counts blanks, tabs and line breaks between the string values.
int WhiteSpaceOutsideStrings(const std::string& text) {
  // Walks the text with a flag for being inside a string literal. Whitespace counts only while the
  // flag is off, so spaces inside values such as "Engine 1 started" are ignored.
  int count = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the character after a backslash, so an escaped quote inside a string does not end
        // it and an escaped backslash does not escape the closing quote.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++count;
    }
  }
  return count;
}

// A fresh record must give exactly the constant text and must also read back member by member.
TEST(ToJson, FreshRecordText) {
  const JSON::Json_record record = JSON::NewFlightRecord();
  const std::string text = fr::report::ToJson(record);
  EXPECT_EQ(text, kFreshRecordText);
  ExpectTextMatchesRecord(text, record);
}

TEST(ToJson, EmptyReferencesAndArraysAreWrittenAsNullAndEmpty) {
  // Every optional member of a default-constructed record is written as null, and all nine still
  // appear in order.
  JSON::Json_record bare;  // the constructor sets nothing
  EXPECT_EQ(fr::report::ToJson(bare),
            R"({"start_rec":null,"take_off":null,"landing":null,"lift_off":null,"fifty":null,)"
            R"("touch_down":null,"end_rec":null,"tracks":null,"event":null})");

  JSON::Json_record record = JSON::NewFlightRecord();
  // An engaged but empty vector must be written as [], which is distinct from the null of an
  // absent one.
  record.tracks.emplace();  // present but without elements
  // Makes two empty optionals, then engages only the second. The expected text shows the first
  // staying null and the default-constructed element written with RawText as an escaped NUL.
  record.take_off->Metar.emplace(2);
  (*record.take_off->Metar)[1].emplace();
  const std::string text = fr::report::ToJson(record);
  EXPECT_EQ(Between(text, R"("take_off":{"Metar":)", R"(,"Baro")"),
            R"([null,{"RawText":"\u0000"}])");
  EXPECT_EQ(Between(text, R"("tracks":)", R"(,"event")"), "[]");
  ExpectTextMatchesRecord(text, record);
}

TEST(ToJson, FilledRecordText) {
  JSON::Json_record record = JSON::NewFlightRecord();
  record.start_rec->Clk_simu_Z = "5 Jan. 2024 0930Z";
  record.start_rec->Acft = "Airbus A320 \"Néo\" \\ Aéro";
  record.start_rec->Duzorav = "V1.3";
  record.take_off->Metar.emplace(1);
  (*record.take_off->Metar)[0].emplace().RawText =
      "LFBD 050930Z 27010KT 9999 FEW020 05/M01 Q1013\n";
  record.take_off->Baro = 1013;
  record.take_off->QNH = 1012;
  record.take_off->Visi = 9999;
  record.take_off->CldCeiling = 9999;
  record.take_off->OAT = -5;
  record.take_off->WdDeg = 270;
  record.take_off->WdKts = 10;
  record.take_off->IAS = 145;
  record.take_off->HDG = 228;
  record.take_off->Fuel = 5400;
  // The int32 extremes check that the writer loses neither sign nor width. Minus 2147483648 is the
  // case that would go wrong with naive negation.
  record.take_off->ZFW = std::numeric_limits<int32_t>::max();
  record.landing->Metar.emplace(1);  // one empty element
  record.landing->OAT = std::numeric_limits<int32_t>::min();
  // 4294967303 is 2^32 + 7 (4294967296 + 7), so narrowing TS to 32 bits would wrap it to 7.
  record.lift_off = JSON::Json_ldg_data{4294967303, 12, 1850, 152};  // TS above 2^32
  record.fifty = JSON::Json_ldg_data{std::numeric_limits<int64_t>::max(), 50, -720, 138};
  record.touch_down = JSON::Json_ldg_data{std::numeric_limits<int64_t>::min(), 0, -180, 132};
  record.end_rec->FL100SpdTime = 42;
  record.end_rec->FL100SpdMax = 268;
  // Starting the track counter at 1 and the event counter at 0, the three AppendTrack and two
  // record_event calls give exactly three tracks and two events. The fresh record's null elements
  // do not remain in the expected text.
  int32_t iCntTrack = 1;
  const auto add_track = [&](int64_t ts, double lat, double lon) {
    JSON::Json_track& t = JSON::AppendTrack(record, iCntTrack);
    t.TS = ts;
    t.Lat = lat;
    t.Lon = lon;
    t.AltMSL = -30;
    t.Altimeter = 35000;
    t.ias = 250;
    t.baro = 1013;
  };
  add_track(1704447000, 45.0, -1.3675);
  // 0.1 + 0.2 is not 0.3 in binary, so its shortest round-trip form needs seventeen significant
  // digits. 1e-5 lies below 1e-4 and therefore takes the exponent form.
  add_track(1704447002, 0.1 + 0.2, 1e-5);
  // 123456789.125 is exact in binary (.125 is 1/8), so all its digits appear. 1.5e300 is written
  // with a signed exponent.
  add_track(1704447004, 1.5e300, 123456789.125);
  int32_t iCntEvent = 0;
  JSON::record_event(record, iCntEvent, 1704447000, "Engine 1 started");
  // The em dash and > pass through unescaped; only the characters StringEscapes lists are escaped.
  JSON::record_event(record, iCntEvent, 1704447000, "Vitesse > 250 kt — FL100");

  const std::string text = fr::report::ToJson(record);
  // Compared whole, so spacing, member order, escapes and number forms are all pinned at once.
  EXPECT_EQ(
      text,
      R"({"start_rec":{"Clk_simu_Z":"5 Jan. 2024 0930Z","Acft":"Airbus A320 \"Néo\" \\ Aéro",)"
      R"("Duzorav":"V1.3"},)"
      R"("take_off":{"Metar":[{"RawText":"LFBD 050930Z 27010KT 9999 FEW020 05/M01 Q1013\n"}],)"
      R"("Baro":1013,"QNH":1012,"Visi":9999,"CldCeiling":9999,"OAT":-5,"WdDeg":270,"WdKts":10,)"
      R"("IAS":145,"HDG":228,"Fuel":5400,"ZFW":2147483647},)"
      R"("landing":{"Metar":[null],"Baro":0,"QNH":0,"Visi":0,"CldCeiling":0,"OAT":-2147483648,)"
      R"("WdDeg":0,"WdKts":0,"IAS":0,"HDG":0,"Fuel":0,"ZFW":0},)"
      R"("lift_off":{"TS":4294967303,"RadioAlt":12,"Vario":1850,"ias":152},)"
      R"("fifty":{"TS":9223372036854775807,"RadioAlt":50,"Vario":-720,"ias":138},)"
      R"("touch_down":{"TS":-9223372036854775808,"RadioAlt":0,"Vario":-180,"ias":132},)"
      R"("end_rec":{"FL100SpdTime":42,"FL100SpdMax":268},)"
      R"("tracks":[{"TS":1704447000,"Lat":45.0,"Lon":-1.3675,"AltMSL":-30,"Altimeter":35000,)"
      R"("ias":250,"baro":1013},)"
      R"({"TS":1704447002,"Lat":0.30000000000000004,"Lon":1.0e-05,"AltMSL":-30,)"
      R"("Altimeter":35000,"ias":250,"baro":1013},)"
      R"({"TS":1704447004,"Lat":1.5e+300,"Lon":123456789.125,"AltMSL":-30,"Altimeter":35000,)"
      R"("ias":250,"baro":1013}],)"
      R"("event":[{"TS":1704447000,"event":"Engine 1 started"},)"
      R"({"TS":1704447000,"event":"Vitesse > 250 kt — FL100"}]})");
  ExpectTextMatchesRecord(text, record);
}

// The text of one double, as written for a track latitude.
std::string DoubleText(double value) {
  // Writes a fresh record with one track and cuts Lat's text out between its own name and the Lon
  // name.
  JSON::Json_record record = JSON::NewFlightRecord();
  int32_t iCntTrack = 1;
  JSON::AppendTrack(record, iCntTrack).Lat = value;
  return Between(fr::report::ToJson(record), R"("Lat":)", R"(,"Lon")");
}

TEST(ToJson, DoublesInShortestRoundTripFormWithAPoint) {
  struct Case {
    double value;
    const char* text;
  };
  // The cases show the rule: plain notation for magnitudes from 1e-4 up to below 1e15, otherwise
  // an exponent with a sign and at least two digits. A whole number always carries .0 or a
  // mantissa point. Each text is also parsed back and compared bit for bit.
  const Case cases[] = {
      {0.0, "0.0"},
      {2.0, "2.0"},
      {45.0, "45.0"},
      {-1.3675, "-1.3675"},
      {44.8378, "44.8378"},
      {-179.9999, "-179.9999"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-5, "1.0e-05"},
      {0.0001, "0.0001"},  // plain notation from 1e-4 up to below 1e15
      {0.00012345, "0.00012345"},
      {-2.5e-7, "-2.5e-07"},
      {100000.0, "100000.0"},
      {999999999999999.0, "999999999999999.0"},
      {1e15, "1.0e+15"},
      {123456.0, "123456.0"},
      {1e300, "1.0e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5.0e-324"},
      {9007199254740993.0, "9.007199254740992e+15"},  // 2^53 + 1 rounds to 2^53
  };
  for (const Case& c : cases) {
    // Labels any failure inside the loop with the expected text of the case.
    SCOPED_TRACE(c.text);
    const std::string text = DoubleText(c.value);
    EXPECT_EQ(text, c.text);
    Json parsed;
    ASSERT_NO_THROW(parsed = Json::parse(text));
    ExpectSameDouble(parsed, c.value);
  }
}

// A position just south of the equator or west of the prime meridian rounds
// to negative zero (the recorder keeps 4 decimals); zero has one text, 0.0,
// for latitude and longitude alike.
TEST(ToJson, NegativeZeroIsWrittenAsZero) {
  // -0.00004 * 10000 gives -0.4, std::round keeps the sign and gives -0.0, and dividing by 10000
  // leaves -0.0. The signbit assertion confirms that the input really is negative zero.
  const double rounded = std::round(-0.00004 * 10000.0) / 10000.0;
  ASSERT_TRUE(std::signbit(rounded));
  for (const double value : {-0.0, rounded}) {
    JSON::Json_record record = JSON::NewFlightRecord();
    int32_t iCntTrack = 1;
    auto& sample = JSON::AppendTrack(record, iCntTrack);
    sample.Lat = value;
    sample.Lon = value;
    const std::string text = fr::report::ToJson(record);
    // Both coordinates must come out unsigned, as 0.0.
    EXPECT_EQ(Between(text, R"("Lat":)", R"(,"Lon")"), "0.0");
    EXPECT_EQ(Between(text, R"("Lon":)", R"(,"AltMSL")"), "0.0");
  }
}

// NaN of either sign and both infinities have no JSON token, and each must be written as 0.0. Only
// the text is compared, since 0.0 cannot match their bit patterns.
TEST(ToJson, NonFiniteDoublesAreWrittenAsZero) {
  for (const double value :
       {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(DoubleText(value), "0.0");
  }
}

// Any finite bit pattern must come back bit for bit.
TEST(ToJson, EveryDoubleReadsBackExactly) {
  // A fixed seed makes the run repeatable. Raw 64-bit patterns reach every exponent, including
  // subnormals that a value distribution would rarely produce.
  std::mt19937_64 random(20240105);
  JSON::Json_record record = JSON::NewFlightRecord();
  int32_t iCntTrack = 1;
  // Patterns that decode to NaN or infinity are drawn again, because those are written as 0.0 and
  // could not round-trip.
  const auto next_finite = [&] {
    for (;;) {
      const double value = std::bit_cast<double>(random());
      if (std::isfinite(value)) return value;
    }
  };
  std::uniform_real_distribution<double> latitude(-90.0, 90.0);
  for (int i = 0; i < 5000; ++i) {
    JSON::Json_track& t = JSON::AppendTrack(record, iCntTrack);
    t.TS = i;
    t.Lat = next_finite();
    // Lon stays within ±90 and is rounded to four decimals, so it exercises short decimal forms
    // while Lat exercises full-length ones.
    t.Lon = std::round(latitude(random) * 10000.0) / 10000.0;  // as the recorder rounds
  }
  // All 5000 tracks go through one text and are checked against the record bit for bit.
  ExpectTextMatchesRecord(fr::report::ToJson(record), record);
}

// The text of one string, as written for the aircraft title.
std::string StringText(const std::string& value) {
  // Like DoubleText but for the Acft string. The cut-out text includes its quotes.
  JSON::Json_record record = JSON::NewFlightRecord();
  record.start_rec->Acft = value;
  return Between(fr::report::ToJson(record), R"("Acft":)", R"(,"Duzorav")");
}

// Writes and parses the record, then returns the decoded title. Parse errors propagate as
// exceptions, which callers wrap in ASSERT_NO_THROW.
std::string ParsedTitle(const std::string& value) {
  JSON::Json_record record = JSON::NewFlightRecord();
  record.start_rec->Acft = value;
  return Json::parse(fr::report::ToJson(record)).at("start_rec").at("Acft").get<std::string>();
}

struct StringCase {
  const char* name;
  std::string input;
  std::string json;     // as written, quotes included
  std::string decoded;  // what a JSON reader gets back
};

// For each case, checks the exact written form, then that a JSON reader accepts the text and
// decodes it to the expected bytes.
void CheckStringCases(const std::vector<StringCase>& cases) {
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StringText(c.input), c.json);
    std::string parsed;
    ASSERT_NO_THROW(parsed = ParsedTitle(c.input));  // the reader also rejects bad UTF-8
    EXPECT_EQ(parsed, c.decoded);
  }
}

TEST(ToJson, StringEscapes) {
  using namespace std::string_literals;
  CheckStringCases({
      {"empty", "", R"("")", ""},
      {"plain", "Cessna 172", R"("Cessna 172")", "Cessna 172"},
      {"NUL", "\0"s, R"("\u0000")", "\0"s},
      {"NUL inside", "a\0b"s, R"("a\u0000b")", "a\0b"s},
      {"quotation mark", "\"", R"("\"")", "\""},
      {"backslash", "C:\\Reports\\", R"("C:\\Reports\\")", "C:\\Reports\\"},
      {"solidus unescaped", "a/b", R"("a/b")", "a/b"},
      {"backspace", "\b", R"("\b")", "\b"},
      {"tab", "\t", R"("\t")", "\t"},
      {"line feed", "METAR\n", R"("METAR\n")", "METAR\n"},
      {"form feed", "\f", R"("\f")", "\f"},
      {"carriage return", "\r\n", R"("\r\n")", "\r\n"},
      {"SOH", "\x01", R"("\u0001")", "\x01"},
      {"vertical tab", "\x0b", R"("\u000b")", "\x0b"},
      {"ESC", "\x1b[0m", R"("\u001b[0m")", "\x1b[0m"},
      {"unit separator", "\x1f", R"("\u001f")", "\x1f"},
      {"space", " ", R"(" ")", " "},
      {"DEL unescaped", "\x7f", "\"\x7f\"", "\x7f"},
      {"U+0084 unescaped", "\xC2\x84", "\"\xC2\x84\"", "\xC2\x84"},
      {"U+0085 next line", "a\xC2\x85z", R"("a\u0085z")", "a\xC2\x85z"},
      {"U+00A0 unescaped", "\xC2\xA0", "\"\xC2\xA0\"", "\xC2\xA0"},
      {"U+2027 unescaped", "\xE2\x80\xA7", "\"\xE2\x80\xA7\"", "\xE2\x80\xA7"},
      {"U+2028 line separator", "\xE2\x80\xA8", R"("\u2028")", "\xE2\x80\xA8"},
      {"U+2029 paragraph separator", "x\xE2\x80\xA9", R"("x\u2029")", "x\xE2\x80\xA9"},
      {"U+202A unescaped", "\xE2\x80\xAA", "\"\xE2\x80\xAA\"", "\xE2\x80\xAA"},
      {"accented letters", "Aéroport Mérignac ÇÀÜ", R"("Aéroport Mérignac ÇÀÜ")",
       "Aéroport Mérignac ÇÀÜ"},
      {"emoji", "✈ \xF0\x9F\x9B\xA9", "\"✈ \xF0\x9F\x9B\xA9\"", "✈ \xF0\x9F\x9B\xA9"},
      {"largest scalar", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\"", "\xF4\x8F\xBF\xBF"},
      {"U+FFFD itself", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\"", "\xEF\xBF\xBD"},
  });
}

TEST(ToJson, EveryControlCharacterIsEscaped) {
  // Covers all 32 control characters, including NUL at 0.
  for (int c = 0; c < 0x20; ++c) {
    SCOPED_TRACE(c);
    const std::string input(1, static_cast<char>(c));
    const std::string text = StringText(input);
    switch (c) {
      case '\b':
        EXPECT_EQ(text, R"("\b")");
        break;
      case '\t':
        EXPECT_EQ(text, R"("\t")");
        break;
      case '\n':
        EXPECT_EQ(text, R"("\n")");
        break;
      case '\f':
        EXPECT_EQ(text, R"("\f")");
        break;
      case '\r':
        EXPECT_EQ(text, R"("\r")");
        break;
      default: {
        char expected[16];
        std::snprintf(expected, sizeof expected, "\"\\u%04x\"", static_cast<unsigned>(c));
        EXPECT_EQ(text, expected);
      }
    }
    // Every control character must also decode back to its single original byte.
    EXPECT_EQ(ParsedTitle(input), input);
  }
}

TEST(ToJson, IllFormedUtf8BecomesReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // Each case shows one U+FFFD per bad byte or per cut-off prefix that could still have become
  // valid. With E2 82 followed by A, the two bytes are a valid start cut short, so they give one
  // replacement and A follows unchanged. With E0 80 AF, 80 cannot follow E0, so E0 is replaced
  // alone and 80 and AF are then lone continuations, giving three replacements. A quote or NUL
  // after a cut-off prefix is still escaped as usual.
  CheckStringCases({
      {"lone continuation", "a\x80z", "\"a" + r + "z\"", "a" + r + "z"},
      {"two lone continuations", "\x80\xBF", "\"" + r + r + "\"", r + r},
      {"truncated 3-byte at end", "ab\xE2\x82", "\"ab" + r + "\"", "ab" + r},
      {"truncated 4-byte at end", "\xF0\x9F\x98", "\"" + r + "\"", r},
      {"truncated before ASCII",
       "\xE2\x82"
       "A",
       "\"" + r + "A\"", r + "A"},
      {"truncated before quote", "\xE2\"", "\"" + r + "\\\"\"", r + "\""},
      {"truncated before NUL", std::string("\xC3\0", 2), "\"" + r + "\\u0000\"",
       r + std::string(1, '\0')},
      {"lead before lead", "\xC3\xC3\xA9", "\"" + r + "é\"", r + "é"},
      {"overlong slash C0 AF", "\xC0\xAF", "\"" + r + r + "\"", r + r},
      {"overlong C1", "\xC1\xBF", "\"" + r + r + "\"", r + r},
      {"overlong 3-byte E0 80 AF", "\xE0\x80\xAF", "\"" + r + r + r + "\"", r + r + r},
      {"overlong 4-byte F0 8F BF BF", "\xF0\x8F\xBF\xBF", "\"" + r + r + r + r + "\"",
       r + r + r + r},
      {"surrogate D800", "\xED\xA0\x80", "\"" + r + r + r + "\"", r + r + r},
      {"surrogate DFFF", "\xED\xBF\xBF", "\"" + r + r + r + "\"", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\"" + r + r + r + r + "\"", r + r + r + r},
      {"F5 lead", "\xF5\x80", "\"" + r + r + "\"", r + r},
      {"FE", "\xFE", "\"" + r + "\"", r},
      {"FF", "a\xFFz", "\"a" + r + "z\"", "a" + r + "z"},
      {"Windows-1252 e acute", "A\xE9roport", "\"A" + r + "roport\"", "A" + r + "roport"},
      // The Unicode Standard's own example of maximal subparts.
      {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "\"a" + r + r + r + "b" + r + "c" + r + r + "d\"",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
  });
}

// Built as a 24-hour flight fills it: a sample every 2 s and 2,000 events.
TEST(ToJson, DayLongRecordReadsBackCompletely) {
  // 43200 samples at 2 s each span 86400 s, a full day.
  JSON::Json_record record = JSON::NewFlightRecord();
  int32_t iCntTrack = 1;
  int32_t iCntEvent = 0;
  const int64_t start = 1704447000;
  for (int i = 0; i < 43200; ++i) {
    JSON::Json_track& t = JSON::AppendTrack(record, iCntTrack);
    t.TS = start + 2 * i;
    // Rounds to four decimals the way the recorder does, so each coordinate has a short decimal
    // form.
    t.Lat = std::round((44.8 + i * 0.000123) * 10000.0) / 10000.0;
    t.Lon = std::round((-0.7 - i * 0.000321) * 10000.0) / 10000.0;
    // i % 1000 keeps AltMSL between 35000 and 34001.
    t.AltMSL = 35000 - i % 1000;
    t.Altimeter = 35000;
    t.ias = 280;
    t.baro = 1013;
  }
  for (int i = 0; i < 2000; ++i) {
    // Events are 43 s apart, and each carries an em dash and escaped quotes, so the escaping runs
    // 2000 times.
    JSON::record_event(record, iCntEvent, start + 43 * i,
                       "Overspeed " + std::to_string(i) + " — \"VMO\"");
  }
  const std::string text = fr::report::ToJson(record);
  // The whole text is compact: not one blank or line break outside the string values, even at this
  // size.
  EXPECT_EQ(WhiteSpaceOutsideStrings(text), 0);
  ExpectTextMatchesRecord(text, record);
}

}  // namespace
