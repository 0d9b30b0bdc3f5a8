#include "report/json_read.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace fr::report {

namespace {

using Json = nlohmann::json;

// Collects the first refusal; every reader stops at it.
class Reader {
 public:
  explicit Reader(std::string* error) : error_(error) {}
  [[nodiscard]] bool ok() const { return ok_; }
  bool Fail(const std::string& what) {
    if (ok_ && error_ != nullptr) *error_ = what;
    ok_ = false;
    return false;
  }

  // The member's value; null (nullptr) and refused when missing.
  const Json* Member(const Json& object, const char* name) {
    if (!ok_) return nullptr;
    if (!object.is_object()) {
      Fail(std::string("not an object where \"") + name + "\" was expected");
      return nullptr;
    }
    const auto it = object.find(name);
    if (it == object.end()) {
      Fail(std::string("member \"") + name + "\" is missing");
      return nullptr;
    }
    return &*it;
  }

  template <class Integer>
  void Int(const Json& object, const char* name, Integer& to) {
    const Json* value = Member(object, name);
    if (value == nullptr) return;
    int64_t wide = 0;
    if (value->is_number_unsigned()) {
      const auto u = value->get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        Fail(std::string("\"") + name + "\" is out of range");
        return;
      }
      wide = static_cast<int64_t>(u);
    } else if (value->is_number_integer()) {
      wide = value->get<int64_t>();
    } else {
      Fail(std::string("\"") + name + "\" is not an integer");
      return;
    }
    if (wide < std::numeric_limits<Integer>::min() || wide > std::numeric_limits<Integer>::max()) {
      Fail(std::string("\"") + name + "\" is out of range");
      return;
    }
    to = static_cast<Integer>(wide);
  }

  void Double(const Json& object, const char* name, double& to) {
    const Json* value = Member(object, name);
    if (value == nullptr) return;
    if (!value->is_number()) {
      Fail(std::string("\"") + name + "\" is not a number");
      return;
    }
    to = value->get<double>();
  }

  void Text(const Json& object, const char* name, std::string& to) {
    const Json* value = Member(object, name);
    if (value == nullptr) return;
    if (!value->is_string()) {
      Fail(std::string("\"") + name + "\" is not a string");
      return;
    }
    to = value->get_ref<const std::string&>();
  }

 private:
  std::string* error_;
  bool ok_ = true;
};

void Read(Reader& r, const Json& j, JSON::Json_start_record& block) {
  r.Text(j, "Clk_simu_Z", block.Clk_simu_Z);
  r.Text(j, "Acft", block.Acft);
  r.Text(j, "Duzorav", block.Duzorav);
}

void Read(Reader& r, const Json& j, JSON::Json_metar& metar) {
  r.Text(j, "RawText", metar.RawText);
}

template <class T>
void ReadArray(Reader& r, const Json& object, const char* name, JSON::Array<T>& to);

void Read(Reader& r, const Json& j, JSON::Json_arpt_data& block) {
  ReadArray(r, j, "Metar", block.Metar);
  r.Int(j, "Baro", block.Baro);
  r.Int(j, "QNH", block.QNH);
  r.Int(j, "Visi", block.Visi);
  r.Int(j, "CldCeiling", block.CldCeiling);
  r.Int(j, "OAT", block.OAT);
  r.Int(j, "WdDeg", block.WdDeg);
  r.Int(j, "WdKts", block.WdKts);
  r.Int(j, "IAS", block.IAS);
  r.Int(j, "HDG", block.HDG);
  r.Int(j, "Fuel", block.Fuel);
  r.Int(j, "ZFW", block.ZFW);
}

void Read(Reader& r, const Json& j, JSON::Json_ldg_data& sample) {
  r.Int(j, "TS", sample.TS);
  r.Int(j, "RadioAlt", sample.RadioAlt);
  r.Int(j, "Vario", sample.Vario);
  r.Int(j, "ias", sample.ias);
}

void Read(Reader& r, const Json& j, JSON::Json_end_record& block) {
  r.Int(j, "FL100SpdTime", block.FL100SpdTime);
  r.Int(j, "FL100SpdMax", block.FL100SpdMax);
}

void Read(Reader& r, const Json& j, JSON::Json_track& sample) {
  r.Int(j, "TS", sample.TS);
  r.Double(j, "Lat", sample.Lat);
  r.Double(j, "Lon", sample.Lon);
  r.Int(j, "AltMSL", sample.AltMSL);
  r.Int(j, "Altimeter", sample.Altimeter);
  r.Int(j, "ias", sample.ias);
  r.Int(j, "baro", sample.baro);
}

void Read(Reader& r, const Json& j, JSON::Json_event_record& event) {
  r.Int(j, "TS", event.TS);
  r.Text(j, "event", event.event);
}

// An element or block that may be null.
template <class T>
void ReadOptional(Reader& r, const Json& value, std::optional<T>& to) {
  if (value.is_null()) {
    to.reset();
    return;
  }
  if (!value.is_object()) {
    r.Fail("an object or null was expected");
    return;
  }
  Read(r, value, to.emplace());
}

template <class T>
void ReadBlock(Reader& r, const Json& object, const char* name, JSON::Ref<T>& to) {
  const Json* value = r.Member(object, name);
  if (value != nullptr) ReadOptional(r, *value, to);
}

template <class T>
void ReadArray(Reader& r, const Json& object, const char* name, JSON::Array<T>& to) {
  const Json* value = r.Member(object, name);
  if (value == nullptr) return;
  if (value->is_null()) {
    to.reset();
    return;
  }
  if (!value->is_array()) {
    r.Fail(std::string("\"") + name + "\" is not an array or null");
    return;
  }
  auto& elements = to.emplace();
  elements.resize(value->size());
  for (std::size_t i = 0; i < value->size() && r.ok(); ++i)
    ReadOptional(r, (*value)[i], elements[i]);
}

void Read(Reader& r, const Json& j, JSON::Json_record& record) {
  ReadBlock(r, j, "start_rec", record.start_rec);
  ReadBlock(r, j, "take_off", record.take_off);
  ReadBlock(r, j, "landing", record.landing);
  ReadBlock(r, j, "lift_off", record.lift_off);
  ReadBlock(r, j, "fifty", record.fifty);
  ReadBlock(r, j, "touch_down", record.touch_down);
  ReadBlock(r, j, "end_rec", record.end_rec);
  ReadArray(r, j, "tracks", record.tracks);
  ReadArray(r, j, "event", record.event);
}

template <class T>
bool ReadText(std::string_view text, T& to, std::string* error) {
  Reader r(error);
  const Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return r.Fail("not JSON text");
  if (!j.is_object()) return r.Fail("not a JSON object");
  Read(r, j, to);
  return r.ok();
}

}  // namespace

bool FromJson(std::string_view text, JSON::Json_record& record, std::string* error) {
  return ReadText(text, record, error);
}
bool FromJson(std::string_view text, JSON::Json_start_record& block, std::string* error) {
  return ReadText(text, block, error);
}
bool FromJson(std::string_view text, JSON::Json_arpt_data& block, std::string* error) {
  return ReadText(text, block, error);
}
bool FromJson(std::string_view text, JSON::Json_ldg_data& sample, std::string* error) {
  return ReadText(text, sample, error);
}
bool FromJson(std::string_view text, JSON::Json_end_record& block, std::string* error) {
  return ReadText(text, block, error);
}
bool FromJson(std::string_view text, JSON::Json_track& sample, std::string* error) {
  return ReadText(text, sample, error);
}
bool FromJson(std::string_view text, JSON::Json_event_record& event, std::string* error) {
  return ReadText(text, event, error);
}

}  // namespace fr::report
