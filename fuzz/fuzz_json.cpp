// The record's JSON text (report::ToJson): a whole record built from the
// input (any byte string in every string field, any bit pattern in every
// double, any value in every integer, empty blocks and elements) must give
// text that nlohmann reads back without error (so: valid UTF-8, no raw
// control characters, well-formed JSON), with the members in declaration
// order, every number back as it was (NaN and infinities as 0.0), every
// well-formed UTF-8 string back byte for byte and every empty block null.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "report/json.h"
#include "report/record.h"
#include "report/text.h"

namespace {

using nlohmann::ordered_json;

std::string Text(FuzzedDataProvider& in) {
  return in.ConsumeRandomLengthString(64);
}

double AnyDouble(FuzzedDataProvider& in) {
  const uint64_t bits = in.ConsumeIntegral<uint64_t>();
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

template <class T>
T Int(FuzzedDataProvider& in) {
  return in.ConsumeIntegral<T>();
}

template <class T, class Fill>
JSON::Array<T> MakeArray(FuzzedDataProvider& in, Fill fill) {
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) return std::nullopt;
  std::vector<std::optional<T>> items(in.ConsumeIntegralInRange<size_t>(0, 6));
  for (auto& item : items) {
    if (in.ConsumeIntegralInRange<int>(0, 5) == 0) continue;
    item.emplace();
    fill(*item);
  }
  return items;
}

void FillAirport(FuzzedDataProvider& in, JSON::Json_arpt_data& a) {
  a.Metar = MakeArray<JSON::Json_metar>(in, [&](JSON::Json_metar& m) { m.RawText = Text(in); });
  for (int32_t* field : {&a.Baro, &a.QNH, &a.Visi, &a.CldCeiling, &a.OAT, &a.WdDeg, &a.WdKts,
                         &a.IAS, &a.HDG, &a.Fuel, &a.ZFW}) {
    *field = Int<int32_t>(in);
  }
}

void FillSample(FuzzedDataProvider& in, JSON::Json_ldg_data& s) {
  s.TS = Int<int64_t>(in);
  s.RadioAlt = Int<int32_t>(in);
  s.Vario = Int<int32_t>(in);
  s.ias = Int<int32_t>(in);
}

template <class T, class Fill>
void MaybeFill(FuzzedDataProvider& in, JSON::Ref<T>& block, Fill fill) {
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) return;
  block.emplace();
  fill(*block);
}

void ExpectText(const ordered_json& j, const std::string& original) {
  FUZZ_CHECK(j.is_string());
  const std::string& back = j.get_ref<const std::string&>();
  if (fr::report::IsValidUtf8(original)) {
    FUZZ_CHECK(back == original);
  } else {
    // Each ill-formed part became one U+FFFD: the text is never longer than
    // three bytes per input byte, and holds at least one replacement.
    FUZZ_CHECK(back.size() <= 3 * original.size());
    FUZZ_CHECK(back.find("\xEF\xBF\xBD") != std::string::npos);
  }
}

void ExpectDouble(const ordered_json& j, double original) {
  FUZZ_CHECK(j.is_number());
  const double back = j.get<double>();
  if (!std::isfinite(original)) {
    FUZZ_CHECK(back == 0.0);
  } else {
    FUZZ_CHECK(back == original);
  }
}

template <class T>
void ExpectInt(const ordered_json& j, T original) {
  FUZZ_CHECK(j.is_number_integer());
  FUZZ_CHECK(j.get<T>() == original);
}

void ExpectKeys(const ordered_json& j, std::initializer_list<const char*> keys) {
  FUZZ_CHECK(j.is_object() && j.size() == keys.size());
  auto it = j.begin();
  for (const char* key : keys) {
    FUZZ_CHECK(it.key() == key);
    ++it;
  }
}

void ExpectAirport(const ordered_json& j, const JSON::Ref<JSON::Json_arpt_data>& a) {
  if (!a) {
    FUZZ_CHECK(j.is_null());
    return;
  }
  ExpectKeys(j, {"Metar", "Baro", "QNH", "Visi", "CldCeiling", "OAT", "WdDeg", "WdKts", "IAS",
                 "HDG", "Fuel", "ZFW"});
  if (!a->Metar) {
    FUZZ_CHECK(j["Metar"].is_null());
  } else {
    FUZZ_CHECK(j["Metar"].size() == a->Metar->size());
    for (size_t i = 0; i < a->Metar->size(); ++i) {
      const auto& m = (*a->Metar)[i];
      if (!m) {
        FUZZ_CHECK(j["Metar"][i].is_null());
      } else {
        ExpectKeys(j["Metar"][i], {"RawText"});
        ExpectText(j["Metar"][i]["RawText"], m->RawText);
      }
    }
  }
  ExpectInt(j["Baro"], a->Baro);
  ExpectInt(j["QNH"], a->QNH);
  ExpectInt(j["Visi"], a->Visi);
  ExpectInt(j["CldCeiling"], a->CldCeiling);
  ExpectInt(j["OAT"], a->OAT);
  ExpectInt(j["WdDeg"], a->WdDeg);
  ExpectInt(j["WdKts"], a->WdKts);
  ExpectInt(j["IAS"], a->IAS);
  ExpectInt(j["HDG"], a->HDG);
  ExpectInt(j["Fuel"], a->Fuel);
  ExpectInt(j["ZFW"], a->ZFW);
}

void ExpectSample(const ordered_json& j, const JSON::Ref<JSON::Json_ldg_data>& s) {
  if (!s) {
    FUZZ_CHECK(j.is_null());
    return;
  }
  ExpectKeys(j, {"TS", "RadioAlt", "Vario", "ias"});
  ExpectInt(j["TS"], s->TS);
  ExpectInt(j["RadioAlt"], s->RadioAlt);
  ExpectInt(j["Vario"], s->Vario);
  ExpectInt(j["ias"], s->ias);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  JSON::Json_record r;
  MaybeFill(in, r.start_rec, [&](JSON::Json_start_record& s) {
    s.Clk_simu_Z = Text(in);
    s.Acft = Text(in);
    s.Duzorav = Text(in);
  });
  MaybeFill(in, r.take_off, [&](JSON::Json_arpt_data& a) { FillAirport(in, a); });
  MaybeFill(in, r.landing, [&](JSON::Json_arpt_data& a) { FillAirport(in, a); });
  MaybeFill(in, r.lift_off, [&](JSON::Json_ldg_data& s) { FillSample(in, s); });
  MaybeFill(in, r.fifty, [&](JSON::Json_ldg_data& s) { FillSample(in, s); });
  MaybeFill(in, r.touch_down, [&](JSON::Json_ldg_data& s) { FillSample(in, s); });
  MaybeFill(in, r.end_rec, [&](JSON::Json_end_record& e) {
    e.FL100SpdTime = Int<int32_t>(in);
    e.FL100SpdMax = Int<int32_t>(in);
  });
  r.tracks = MakeArray<JSON::Json_track>(in, [&](JSON::Json_track& t) {
    t.TS = Int<int64_t>(in);
    t.Lat = AnyDouble(in);
    t.Lon = AnyDouble(in);
    t.AltMSL = Int<int32_t>(in);
    t.Altimeter = Int<int32_t>(in);
    t.ias = Int<int32_t>(in);
    t.baro = Int<int32_t>(in);
  });
  r.event = MakeArray<JSON::Json_event_record>(in, [&](JSON::Json_event_record& e) {
    e.TS = Int<int64_t>(in);
    e.event = Text(in);
  });

  const std::string text = fr::report::ToJson(r);
  FUZZ_CHECK(!text.empty() && text.back() != '\n');
  ordered_json j;
  try {
    j = ordered_json::parse(text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "parse failed: %s\n%s\n", e.what(), text.c_str());
    std::abort();
  }
  ExpectKeys(j, {"start_rec", "take_off", "landing", "lift_off", "fifty", "touch_down", "end_rec",
                 "tracks", "event"});
  if (!r.start_rec) {
    FUZZ_CHECK(j["start_rec"].is_null());
  } else {
    ExpectKeys(j["start_rec"], {"Clk_simu_Z", "Acft", "Duzorav"});
    ExpectText(j["start_rec"]["Clk_simu_Z"], r.start_rec->Clk_simu_Z);
    ExpectText(j["start_rec"]["Acft"], r.start_rec->Acft);
    ExpectText(j["start_rec"]["Duzorav"], r.start_rec->Duzorav);
  }
  ExpectAirport(j["take_off"], r.take_off);
  ExpectAirport(j["landing"], r.landing);
  ExpectSample(j["lift_off"], r.lift_off);
  ExpectSample(j["fifty"], r.fifty);
  ExpectSample(j["touch_down"], r.touch_down);
  if (!r.end_rec) {
    FUZZ_CHECK(j["end_rec"].is_null());
  } else {
    ExpectKeys(j["end_rec"], {"FL100SpdTime", "FL100SpdMax"});
    ExpectInt(j["end_rec"]["FL100SpdTime"], r.end_rec->FL100SpdTime);
    ExpectInt(j["end_rec"]["FL100SpdMax"], r.end_rec->FL100SpdMax);
  }
  if (!r.tracks) {
    FUZZ_CHECK(j["tracks"].is_null());
  } else {
    FUZZ_CHECK(j["tracks"].is_array() && j["tracks"].size() == r.tracks->size());
    for (size_t i = 0; i < r.tracks->size(); ++i) {
      const auto& t = (*r.tracks)[i];
      const ordered_json& jt = j["tracks"][i];
      if (!t) {
        FUZZ_CHECK(jt.is_null());
        continue;
      }
      ExpectKeys(jt, {"TS", "Lat", "Lon", "AltMSL", "Altimeter", "ias", "baro"});
      ExpectInt(jt["TS"], t->TS);
      ExpectDouble(jt["Lat"], t->Lat);
      ExpectDouble(jt["Lon"], t->Lon);
      ExpectInt(jt["AltMSL"], t->AltMSL);
      ExpectInt(jt["Altimeter"], t->Altimeter);
      ExpectInt(jt["ias"], t->ias);
      ExpectInt(jt["baro"], t->baro);
    }
  }
  if (!r.event) {
    FUZZ_CHECK(j["event"].is_null());
  } else {
    FUZZ_CHECK(j["event"].is_array() && j["event"].size() == r.event->size());
    for (size_t i = 0; i < r.event->size(); ++i) {
      const auto& e = (*r.event)[i];
      const ordered_json& je = j["event"][i];
      if (!e) {
        FUZZ_CHECK(je.is_null());
        continue;
      }
      ExpectKeys(je, {"TS", "event"});
      ExpectInt(je["TS"], e->TS);
      ExpectText(je["event"], e->event);
    }
  }
  return 0;
}
