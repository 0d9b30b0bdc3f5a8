#include "report/json.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace fr::report {

namespace {

using std::string_view_literals::operator""sv;

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD"sv;

void AppendUnicodeEscape(std::string& out, unsigned code_point) {
  constexpr char kHex[] = "0123456789abcdef";
  const char escape[6] = {'\\',
                          'u',
                          kHex[(code_point >> 12) & 0xF],
                          kHex[(code_point >> 8) & 0xF],
                          kHex[(code_point >> 4) & 0xF],
                          kHex[code_point & 0xF]};
  out.append(escape, sizeof escape);
}

struct Utf8Sequence {
  std::size_t length;  // the whole sequence, or the maximal ill-formed subpart
  bool well_formed;
};

// Looks at the sequence starting with the non-ASCII byte at `p` (p < end).
// The ranges are those of the Unicode table of well-formed UTF-8 byte
// sequences, which rules out overlong forms, surrogates and anything above
// U+10FFFF. An ill-formed sequence reports its maximal subpart: the lead
// byte plus the continuation bytes that were still acceptable, at least one
// byte, so every ill-formed subpart becomes exactly one U+FFFD.
Utf8Sequence ReadUtf8Sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = *p;
  std::size_t continuations = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
  } else if (lead == 0xE0) {
    continuations = 2;
    second_low = 0xA0;
  } else if (lead == 0xED) {
    continuations = 2;
    second_high = 0x9F;
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    continuations = 2;
  } else if (lead == 0xF0) {
    continuations = 3;
    second_low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    continuations = 3;
  } else if (lead == 0xF4) {
    continuations = 3;
    second_high = 0x8F;
  } else {
    return {1, false};  // a lone continuation byte, C0, C1 or F5..FF
  }
  const auto available = static_cast<std::size_t>(end - p);
  if (available < 2 || p[1] < second_low || p[1] > second_high) return {1, false};
  for (std::size_t i = 2; i <= continuations; ++i) {
    if (i >= available || p[i] < 0x80 || p[i] > 0xBF) return {i, false};
  }
  return {continuations + 1, true};
}

void AppendString(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  // Bytes that need no change are copied in runs, not one at a time.
  const auto* run = p;
  const auto flush = [&](const unsigned char* up_to) {
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(up_to - run));
  };
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\') {
        ++p;
        continue;
      }
      flush(p);
      switch (c) {
        case '"':
          out += "\\\""sv;
          break;
        case '\\':
          out += "\\\\"sv;
          break;
        case '\b':
          out += "\\b"sv;
          break;
        case '\t':
          out += "\\t"sv;
          break;
        case '\n':
          out += "\\n"sv;
          break;
        case '\f':
          out += "\\f"sv;
          break;
        case '\r':
          out += "\\r"sv;
          break;
        default:
          AppendUnicodeEscape(out, c);
          break;
      }
      run = ++p;
      continue;
    }
    const Utf8Sequence sequence = ReadUtf8Sequence(p, end);
    if (!sequence.well_formed) {
      flush(p);
      out += kReplacement;
      p += sequence.length;
      run = p;
      continue;
    }
    // U+0085 (C2 85), U+2028 (E2 80 A8) and U+2029 (E2 80 A9) are line
    // breaks to some readers, so they are escaped as well.
    unsigned escaped = 0;
    if (c == 0xC2 && p[1] == 0x85) {
      escaped = 0x85;
    } else if (c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
      escaped = 0x2000u + 0x28u + (p[2] - 0xA8u);
    }
    if (escaped != 0) {
      flush(p);
      AppendUnicodeEscape(out, escaped);
      p += sequence.length;
      run = p;
      continue;
    }
    p += sequence.length;
  }
  flush(end);
  out.push_back('"');
}

template <class Integer>
void AppendInteger(std::string& out, Integer value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void AppendDouble(std::string& out, double value) {
  // JSON has no NaN or infinity; 0.0 keeps the text valid and bounded.
  // Zero has one text: a coordinate rounded to zero from just below it is
  // negative zero, which would otherwise be written -0.0.
  if (!std::isfinite(value) || value == 0.0) {
    out += "0.0"sv;
    return;
  }
  // The shortest digits that read back to the same value, in plain decimal
  // notation for decimal exponents -4 to 14 (coordinates such as 0.0001 stay
  // readable) and in exponent notation outside that range, as the common
  // JSON writers of the Windows world do.
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  int decimalExponent = 0;
  const std::size_t e = scientific.find('e');
  std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1),
                  scientific.data() + scientific.size(), decimalExponent);
  if (decimalExponent >= -4 && decimalExponent < 15) {
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  }
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t exponent = text.find('e');
  const std::string_view mantissa = text.substr(0, exponent);
  if (mantissa.find('.') != std::string_view::npos) {
    out += text;
    return;
  }
  out += mantissa;
  out += ".0"sv;
  if (exponent != std::string_view::npos) out += text.substr(exponent);
}

// One overload per record class; the templates handle the empty (null)
// references and the arrays.
template <class T>
void AppendValue(std::string& out, const std::optional<T>& value);
template <class T>
void AppendValue(std::string& out, const std::vector<std::optional<T>>& elements);

void AppendValue(std::string& out, const JSON::Json_start_record& block) {
  out += R"({"Clk_simu_Z":)"sv;
  AppendString(out, block.Clk_simu_Z);
  out += R"(,"Acft":)"sv;
  AppendString(out, block.Acft);
  out += R"(,"Duzorav":)"sv;
  AppendString(out, block.Duzorav);
  out.push_back('}');
}

void AppendValue(std::string& out, const JSON::Json_metar& metar) {
  out += R"({"RawText":)"sv;
  AppendString(out, metar.RawText);
  out.push_back('}');
}

void AppendValue(std::string& out, const JSON::Json_arpt_data& block) {
  out += R"({"Metar":)"sv;
  AppendValue(out, block.Metar);
  out += R"(,"Baro":)"sv;
  AppendInteger(out, block.Baro);
  out += R"(,"QNH":)"sv;
  AppendInteger(out, block.QNH);
  out += R"(,"Visi":)"sv;
  AppendInteger(out, block.Visi);
  out += R"(,"CldCeiling":)"sv;
  AppendInteger(out, block.CldCeiling);
  out += R"(,"OAT":)"sv;
  AppendInteger(out, block.OAT);
  out += R"(,"WdDeg":)"sv;
  AppendInteger(out, block.WdDeg);
  out += R"(,"WdKts":)"sv;
  AppendInteger(out, block.WdKts);
  out += R"(,"IAS":)"sv;
  AppendInteger(out, block.IAS);
  out += R"(,"HDG":)"sv;
  AppendInteger(out, block.HDG);
  out += R"(,"Fuel":)"sv;
  AppendInteger(out, block.Fuel);
  out += R"(,"ZFW":)"sv;
  AppendInteger(out, block.ZFW);
  out.push_back('}');
}

void AppendValue(std::string& out, const JSON::Json_ldg_data& sample) {
  out += R"({"TS":)"sv;
  AppendInteger(out, sample.TS);
  out += R"(,"RadioAlt":)"sv;
  AppendInteger(out, sample.RadioAlt);
  out += R"(,"Vario":)"sv;
  AppendInteger(out, sample.Vario);
  out += R"(,"ias":)"sv;
  AppendInteger(out, sample.ias);
  out.push_back('}');
}

void AppendValue(std::string& out, const JSON::Json_end_record& block) {
  out += R"({"FL100SpdTime":)"sv;
  AppendInteger(out, block.FL100SpdTime);
  out += R"(,"FL100SpdMax":)"sv;
  AppendInteger(out, block.FL100SpdMax);
  out.push_back('}');
}

void AppendValue(std::string& out, const JSON::Json_track& sample) {
  out += R"({"TS":)"sv;
  AppendInteger(out, sample.TS);
  out += R"(,"Lat":)"sv;
  AppendDouble(out, sample.Lat);
  out += R"(,"Lon":)"sv;
  AppendDouble(out, sample.Lon);
  out += R"(,"AltMSL":)"sv;
  AppendInteger(out, sample.AltMSL);
  out += R"(,"Altimeter":)"sv;
  AppendInteger(out, sample.Altimeter);
  out += R"(,"ias":)"sv;
  AppendInteger(out, sample.ias);
  out += R"(,"baro":)"sv;
  AppendInteger(out, sample.baro);
  out.push_back('}');
}

void AppendValue(std::string& out, const JSON::Json_event_record& event) {
  out += R"({"TS":)"sv;
  AppendInteger(out, event.TS);
  out += R"(,"event":)"sv;
  AppendString(out, event.event);
  out.push_back('}');
}

template <class T>
void AppendValue(std::string& out, const std::optional<T>& value) {
  if (value) {
    AppendValue(out, *value);
  } else {
    out += "null"sv;
  }
}

template <class T>
void AppendValue(std::string& out, const std::vector<std::optional<T>>& elements) {
  out.push_back('[');
  bool first = true;
  for (const auto& element : elements) {
    if (!first) out.push_back(',');
    first = false;
    AppendValue(out, element);
  }
  out.push_back(']');
}

// A close upper guess of the text's length, so that the output is allocated
// once for a typical record. Escapes can still make it grow.
std::size_t EstimateSize(const JSON::Json_record& record) {
  constexpr std::size_t kFixedBlocks = 1024;  // every block but the strings
  constexpr std::size_t kPerTrack = 128;      // members and numbers of one sample
  constexpr std::size_t kPerEvent = 40;       // members and time stamp of one event
  constexpr std::size_t kPerMetar = 16;
  std::size_t size = kFixedBlocks;
  if (record.start_rec) {
    size += record.start_rec->Clk_simu_Z.size() + record.start_rec->Acft.size() +
            record.start_rec->Duzorav.size();
  }
  for (const auto* block : {&record.take_off, &record.landing}) {
    if (!*block || !(*block)->Metar) continue;
    for (const auto& metar : *(*block)->Metar) {
      size += kPerMetar + (metar ? metar->RawText.size() : 0);
    }
  }
  if (record.tracks) size += record.tracks->size() * kPerTrack;
  if (record.event) {
    for (const auto& event : *record.event) size += kPerEvent + (event ? event->event.size() : 0);
  }
  return size;
}

}  // namespace

std::string ToJson(const JSON::Json_record& record) {
  std::string out;
  out.reserve(EstimateSize(record));
  out += R"({"start_rec":)"sv;
  AppendValue(out, record.start_rec);
  out += R"(,"take_off":)"sv;
  AppendValue(out, record.take_off);
  out += R"(,"landing":)"sv;
  AppendValue(out, record.landing);
  out += R"(,"lift_off":)"sv;
  AppendValue(out, record.lift_off);
  out += R"(,"fifty":)"sv;
  AppendValue(out, record.fifty);
  out += R"(,"touch_down":)"sv;
  AppendValue(out, record.touch_down);
  out += R"(,"end_rec":)"sv;
  AppendValue(out, record.end_rec);
  out += R"(,"tracks":)"sv;
  AppendValue(out, record.tracks);
  out += R"(,"event":)"sv;
  AppendValue(out, record.event);
  out.push_back('}');
  return out;
}

namespace {

template <class T>
std::string PartText(const T& part) {
  std::string out;
  AppendValue(out, part);
  return out;
}

}  // namespace

std::string ToJson(const JSON::Json_start_record& block) {
  return PartText(block);
}
std::string ToJson(const JSON::Json_arpt_data& block) {
  return PartText(block);
}
std::string ToJson(const JSON::Json_ldg_data& sample) {
  return PartText(sample);
}
std::string ToJson(const JSON::Json_end_record& block) {
  return PartText(block);
}
std::string ToJson(const JSON::Json_track& sample) {
  return PartText(sample);
}
std::string ToJson(const JSON::Json_event_record& event) {
  return PartText(event);
}

}  // namespace fr::report
