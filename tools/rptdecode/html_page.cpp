// The flight report as one self-contained HTML page. The text parts (header,
// airport blocks, samples, events) are written here as escaped HTML so that
// they show and print without scripts; the map and the profiles are drawn by
// web/page.js from the numbers embedded as JSON.
#include "html_page.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "html_assets.h"

namespace fr::rptdecode {

namespace {

using nlohmann::json;

// ---- UTF-8 and escaping -------------------------------------------------------------

// Length of the well-formed UTF-8 sequence at text[i] and its code point, or
// 0 when the bytes there are not UTF-8.
std::size_t Utf8At(std::string_view text, std::size_t i, char32_t* cp) {
  // Reads each byte as unsigned so that the range tests against 0x80 to 0xF4 work whatever the
  // signedness of char. Callers always pass i < text.size().
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  // An ASCII byte is its own code point and takes one byte.
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t value = 0;
  char32_t min = 0;
  // Two-byte leads start at 0xC2: 0xC0 and 0xC1 could only begin an overlong form of a code point
  // below 0x80. The low five bits of the lead are the first payload bits.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    value = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    // Three-byte leads keep four payload bits. Overlong forms such as E0 80 80 pass here and are
    // rejected by the min test below.
    len = 3;
    value = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    // Four-byte leads stop at 0xF4, since 0xF5 and above would always start a value above
    // U+10FFFF.
    len = 4;
    value = b0 & 0x07;
    min = 0x10000;
  } else {
    // Continuation bytes (0x80 to 0xBF) and the leads 0xC0, 0xC1 and 0xF5 to 0xFF cannot start a
    // sequence.
    return 0;
  }
  // A sequence cut off by the end of the text counts as not UTF-8, so no byte past the end is ever
  // read.
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    // Each continuation byte must have the form 10xxxxxx, and its six low bits are shifted in. For
    // example, E2 80 94 gives 0x2, then 0x80, then 0x2014.
    if ((b & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  // min rejects overlong encodings; for example, E0 80 80 decodes to 0, which is below 0x800. The
  // upper bound rejects F4 90 80 80 and above, and UTF-16 surrogates are not valid code points in
  // UTF-8.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return len;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

void AppendHex4(std::string& out, unsigned value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

// Writes a double as JSON number text. NaN and infinities become null, since JSON has no literal
// for them.
std::string NumberText(double value) {
  if (!std::isfinite(value)) return "null";
  // Whole numbers below 9e15 in magnitude are written as integers, so 1715688008.0 shows without a
  // fraction or exponent. The bound keeps the cast exact, because doubles hold every integer up to
  // 2^53 (about 9.007e15).
  if (value == std::floor(value) && std::fabs(value) < 9.0e15) {
    std::array<char, 32> buffer{};
    const auto r =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<long long>(value));
    return std::string(buffer.data(), r.ptr);
  }
  std::array<char, 64> buffer{};
  // Other values use the shortest text that to_chars can read back to the same double, so 0.1
  // stays "0.1". 64 characters are enough for any double.
  const auto r = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), r.ptr);
}

// ---- Reading the record, noting what is missing ----------------------------------------

constexpr std::string_view kUnset("\0", 1);  // a string field never filled

// Collects notes about missing or ill-typed data in the order the readers find them. HtmlPage
// lists them in a section under the header.
class Problems {
 public:
  void Add(std::string text) { list_.push_back(std::move(text)); }
  [[nodiscard]] const std::vector<std::string>& List() const { return list_; }

 private:
  std::vector<std::string> list_;
};

// Puts a JSON value's type into words for the notes, as in "report.fifty is an array, not an
// object".
std::string KindOf(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "an array";
    case json::value_t::string:
      return "a text";
    case json::value_t::boolean:
      return "true or false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "a number";
    default:
      return "not a JSON value";
  }
}

// A member of an object, or nullptr (noted) when it is missing or null.
const json* Member(const json* object, const char* key, const std::string& where,
                   Problems* problems) {
  // A null object means the enclosing block was missing or unusable and was already noted, so
  // nothing more is added for its fields.
  if (object == nullptr) return nullptr;
  const auto it = object->find(key);
  if (it == object->end()) {
    // The note names the path, as in "start_rec.Acft is missing". With a null problems pointer the
    // member is read without noting anything.
    if (problems != nullptr) problems->Add(where + "." + key + " is missing");
    return nullptr;
  }
  // An explicit JSON null is treated the same as a missing member.
  if (it->is_null()) {
    if (problems != nullptr) problems->Add(where + "." + key + " is null");
    return nullptr;
  }
  return &*it;
}

// A block of the root, or nullptr (noted) when it is missing or not an object.
const json* Block(const json& root, const char* key, Problems* problems) {
  // HtmlPage notes a non-object root once, so every block read then returns nullptr silently.
  if (!root.is_object()) return nullptr;
  const json* block = Member(&root, key, "report", problems);
  // A block of the wrong type is noted and dropped, so the field reads that follow get a null
  // object and add no further notes.
  if (block != nullptr && !block->is_object()) {
    problems->Add(std::string("report.") + key + " is " + KindOf(*block) + ", not an object");
    return nullptr;
  }
  return block;
}

// Any JSON number, integer or floating, comes back as a double. Another type is noted with its
// kind and gives no value.
std::optional<double> NumberOf(const json* object, const char* key, const std::string& where,
                               Problems* problems) {
  const json* value = Member(object, key, where, problems);
  if (value == nullptr) return std::nullopt;
  if (!value->is_number()) {
    if (problems != nullptr)
      problems->Add(where + "." + key + " is " + KindOf(*value) + ", not a number");
    return std::nullopt;
  }
  return value->get<double>();
}

// Works like NumberOf but for JSON strings. A number where text is expected is noted, not
// converted.
std::optional<std::string> TextOf(const json* object, const char* key, const std::string& where,
                                  Problems* problems) {
  const json* value = Member(object, key, where, problems);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) {
    if (problems != nullptr)
      problems->Add(where + "." + key + " is " + KindOf(*value) + ", not a text");
    return std::nullopt;
  }
  return value->get<std::string>();
}

// ---- Formatting ----------------------------------------------------------------------

constexpr std::string_view kDash = "\xE2\x80\x94";  // an em dash: no value

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  // Moves the epoch from 1970-01-01 to 0000-03-01, so that each counted year starts in March and
  // its leap day falls last. 719468 is the number of days between those two dates.
  days += 719468;
  // An era is 400 years, which is 146097 days. Subtracting 146096 first makes the division round
  // negative day counts down instead of toward zero.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  // Gives the year of the era (0 to 399) by taking out the leap days every 4, 100 and 400 years.
  // Traced for day 0: days 719468, era 4, doe 135080, yoe 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Gives the month index with March as 0; (153*mp+2)/5 is the day of the year on which that month
  // begins. Continuing day 0: doy 306 and mp 10 give day 1, month 1 and year 369+1600+1 = 1970.
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

// Pads values 0 to 9 with one leading zero. Callers only pass counts of zero or more.
std::string TwoDigits(int64_t value) {
  return (value < 10 ? "0" : "") + std::to_string(value);
}

// A host time stamp as "2024-05-14 12:00:08 UTC"; out-of-range values as
// the bare number.
std::string UtcText(double ts) {
  // Only whole seconds from 0 up to, but not including, the start of year 10000 are shown as
  // dates, so the year never has more than four digits. NaN fails the first test and goes to
  // NumberText.
  if (!(ts >= 0 && ts < 253402300800.0) || ts != std::floor(ts)) return NumberText(ts);
  const auto seconds = static_cast<int64_t>(ts);
  int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  // Date and time of day are split at whole days. For example, a remainder inDay of 43208 prints
  // as 12:00:08.
  CivilFromDays(seconds / 86400, &year, &month, &day);
  const int64_t inDay = seconds % 86400;
  return std::to_string(year) + "-" + TwoDigits(month) + "-" + TwoDigits(day) + " " +
         TwoDigits(inDay / 3600) + ":" + TwoDigits(inDay / 60 % 60) + ":" + TwoDigits(inDay % 60) +
         " UTC";
}

// Rounds to whole seconds and leaves out leading zero units. 3725.4 gives "1 h 02 min 05 s", 65
// gives "1 min 05 s" and 7 gives "7 s".
std::string DurationText(double seconds) {
  const auto total = static_cast<int64_t>(std::llround(seconds));
  const int64_t h = total / 3600;
  const int64_t m = total / 60 % 60;
  const int64_t s = total % 60;
  if (h > 0) return std::to_string(h) + " h " + TwoDigits(m) + " min " + TwoDigits(s) + " s";
  if (m > 0) return std::to_string(m) + " min " + TwoDigits(s) + " s";
  return std::to_string(s) + " s";
}

// Fixed-point text with the given number of decimals. The distance uses 1, so 12.34 shows as
// "12.3".
std::string Fixed(double value, int decimals) {
  std::array<char, 64> buffer{};
  const auto r = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                               std::chars_format::fixed, decimals);
  return std::string(buffer.data(), r.ptr);
}

// An escaped number with its unit, or a dash.
std::string WithUnit(const std::optional<double>& value, std::string_view unit) {
  if (!value) return std::string(kDash);
  std::string text = EscapeHtml(NumberText(*value));
  // Only a bare degree sign follows the number directly. "°C" fails this test and gets the
  // no-break space, like every other unit.
  if (unit == "\xC2\xB0") return text + std::string(unit);    // degrees: no space
  // A no-break space keeps a number and its unit on the same line.
  if (!unit.empty()) text += "\xC2\xA0" + std::string(unit);  // no-break space
  return text;
}

// An escaped text from the report, or a note when it is missing or unset.
std::string ShownText(const std::optional<std::string>& text) {
  if (!text) return std::string(kDash);
  // The one-NUL sentinel marks a field the recorder never filled, so it shows differently from a
  // field that was filled with an empty string.
  if (*text == kUnset) return "<span class=\"unset\">(not set)</span>";
  if (text->empty()) return "<span class=\"unset\">(empty)</span>";
  return EscapeHtml(*text);
}

// ---- The page's parts ----------------------------------------------------------------

struct Sample {
  std::optional<double> ts;
  std::optional<double> radioAlt;
  std::optional<double> vario;
  std::optional<double> ias;
};

// Reads one recorded moment block. A missing block leaves all four values empty, and each missing
// field is noted under the block's key, as in "fifty.Vario is missing".
Sample ReadSample(const json& root, const char* key, Problems* problems) {
  Sample s;
  const json* block = Block(root, key, problems);
  if (block == nullptr) return s;
  s.ts = NumberOf(block, "TS", key, problems);
  s.radioAlt = NumberOf(block, "RadioAlt", key, problems);
  s.vario = NumberOf(block, "Vario", key, problems);
  s.ias = NumberOf(block, "ias", key, problems);
  return s;
}

// A sample counts as taken when its time stamp is set (a block never filled
// keeps all four values at 0).
bool Taken(const Sample& s) {
  // A missing, zero or negative TS means the moment was not recorded.
  return s.ts && *s.ts > 0;
}

// Holds parallel vectors with one element for each sample that has a usable TS. Unusable fields
// are kept as empty entries, so every index lines up with ts.
struct Track {
  std::vector<double> ts;
  std::vector<std::optional<double>> lat, lon, msl, alt, ias;
  // Counts every element of the array, dropped ones included, so it can be larger than ts.size().
  std::size_t total = 0;  // elements in the report's array
};

Track ReadTrack(const json& root, Problems* problems) {
  Track track;
  if (!root.is_object()) return track;
  const json* tracks = Member(&root, "tracks", "report", problems);
  if (tracks == nullptr) return track;
  if (!tracks->is_array()) {
    problems->Add("report.tracks is " + KindOf(*tracks) + ", not an array");
    return track;
  }
  track.total = tracks->size();
  std::size_t empty = 0;
  std::size_t noTime = 0;
  std::size_t badPosition = 0;
  std::size_t badValue = 0;
  // Unlike NumberOf, this notes nothing for each sample. The loop counts each kind of fault
  // instead, and one note per kind is added after it.
  const auto number = [](const json& sample, const char* key) -> std::optional<double> {
    const auto it = sample.find(key);
    if (it == sample.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  for (const json& sample : *tracks) {
    if (!sample.is_object()) {
      ++empty;
      continue;
    }
    const std::optional<double> ts = number(sample, "TS");
    // A sample without a numeric TS cannot be placed on the time axis, so it is dropped from the
    // map and from the profiles.
    if (!ts) {
      ++noTime;
      continue;
    }
    std::optional<double> lat = number(sample, "Lat");
    std::optional<double> lon = number(sample, "Lon");
    // Lat and Lon are dropped together when either one is missing or out of range, so the map
    // never gets half a position. The sample still stays in the profiles.
    if (!lat || !lon || std::fabs(*lat) > 90 || std::fabs(*lon) > 180) {
      ++badPosition;
      lat.reset();
      lon.reset();
    }
    track.ts.push_back(*ts);
    track.lat.push_back(lat);
    track.lon.push_back(lon);
    track.msl.push_back(number(sample, "AltMSL"));
    track.alt.push_back(number(sample, "Altimeter"));
    track.ias.push_back(number(sample, "ias"));
    // A sample counts once here, however many of the three values it lacks.
    if (!track.msl.back() || !track.alt.back() || !track.ias.back()) ++badValue;
  }
  // A flight without any sample is written with one null element; only
  // further empty elements are worth a note.
  if (empty > 0 && !(empty == 1 && track.total == 1)) {
    problems->Add(std::to_string(empty) + " of " + std::to_string(track.total) +
                  " track samples are empty or not objects");
  }
  if (noTime > 0)
    problems->Add(std::to_string(noTime) + " track samples have no usable TS and are not drawn");
  if (badPosition > 0)
    problems->Add(std::to_string(badPosition) +
                  " track samples have no usable Lat/Lon and are left off the map");
  if (badValue > 0)
    problems->Add(std::to_string(badValue) +
                  " track samples lack AltMSL, Altimeter or ias and leave gaps in the profiles");
  return track;
}

struct Event {
  std::optional<double> ts;
  std::optional<std::string> text;
};

// Each object element becomes an Event even when its TS or text is missing; those are noted under
// the element's array index, as in "event[3].TS is missing". Elements that are not objects are
// counted and skipped.
std::vector<Event> ReadEvents(const json& root, Problems* problems) {
  std::vector<Event> events;
  if (!root.is_object()) return events;
  const json* list = Member(&root, "event", "report", problems);
  if (list == nullptr) return events;
  if (!list->is_array()) {
    problems->Add("report.event is " + KindOf(*list) + ", not an array");
    return events;
  }
  events.reserve(list->size());
  std::size_t empty = 0;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const json& item = (*list)[i];
    if (!item.is_object()) {
      ++empty;
      continue;
    }
    const std::string where = "event[" + std::to_string(i) + "]";
    Event e;
    e.ts = NumberOf(&item, "TS", where, problems);
    e.text = TextOf(&item, "event", where, problems);
    events.push_back(std::move(e));
  }
  // Uses the same rule as the track: a lone null element is the empty list and is not noted.
  if (empty > 0 && !(empty == 1 && list->size() == 1)) {
    problems->Add(std::to_string(empty) + " of " + std::to_string(list->size()) +
                  " events are empty or not objects");
  }
  return events;
}

// Sums great-circle legs between successive samples that have a position, using the haversine
// formula on a sphere of 3440.065 NM radius. A sample without a position is skipped, so the next
// leg bridges the gap from the last positioned sample.
double DistanceNm(const Track& track) {
  constexpr double kEarthNm = 3440.065;
  constexpr double kRad = 3.14159265358979323846 / 180.0;
  double total = 0;
  std::optional<std::size_t> previous;
  for (std::size_t i = 0; i < track.ts.size(); ++i) {
    if (!track.lat[i]) continue;
    if (previous) {
      const double lat1 = *track.lat[*previous] * kRad;
      const double lat2 = *track.lat[i] * kRad;
      const double dLat = lat2 - lat1;
      const double dLon = (*track.lon[i] - *track.lon[*previous]) * kRad;
      const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                       std::cos(lat1) * std::cos(lat2) * std::sin(dLon / 2) * std::sin(dLon / 2);
      // Rounding can push a slightly above 1 for nearly opposite points. The clamp keeps the
      // argument of asin within its domain.
      total += 2 * kEarthNm * std::asin(std::sqrt(std::min(1.0, a)));
    }
    previous = i;
  }
  return total;
}

// The label and value go in unescaped. Callers pass fixed labels and values that are already
// escaped or built as markup.
void Row(std::string& out, std::string_view label, const std::string& value) {
  out += "<tr><th scope=\"row\">";
  out += label;
  out += "</th><td>";
  out += value;
  out += "</td></tr>\n";
}

// Writes one airport's facts and METAR texts as a div. A block that is missing or not an object
// gives only a "Not in the report" line.
void AirportBlock(std::string& out, const json& root, const char* key, const char* title,
                  Problems* problems) {
  out += "<div class=\"airport\"><h3>";
  out += title;
  out += "</h3>\n";
  const json* block = Block(root, key, problems);
  if (block == nullptr) {
    out += "<p class=\"unset\">Not in the report.</p></div>\n";
    return;
  }
  // Each field is noted under the block's key, as in "take_off.QNH is missing".
  const auto n = [&](const char* field) { return NumberOf(block, field, key, problems); };
  out += "<table class=\"facts\">\n";
  Row(out, "QNH", WithUnit(n("QNH"), "hPa"));
  Row(out, "Altimeter setting", WithUnit(n("Baro"), "hPa"));
  const auto wdDeg = n("WdDeg");
  const auto wdKts = n("WdKts");
  Row(out, "Wind", WithUnit(wdDeg, "\xC2\xB0") + " / " + WithUnit(wdKts, "kt"));
  const auto visi = n("Visi");
  // The row itself says that 9999 m or more means 10 km or more.
  Row(out, "Visibility",
      WithUnit(visi, "m") + (visi && *visi >= 9999 ? " (10 km or more)" : std::string()));
  const auto ceiling = n("CldCeiling");
  // A ceiling of exactly 9999 is shown as "none" instead of as a height.
  Row(out, "Cloud ceiling",
      ceiling && *ceiling == 9999 ? std::string("none (9999)") : WithUnit(ceiling, "ft"));
  Row(out, "Outside air temperature",
      WithUnit(n("OAT"),
               "\xC2\xB0"
               "C"));
  Row(out, "Fuel", WithUnit(n("Fuel"), "kg"));
  Row(out, "Zero-fuel weight", WithUnit(n("ZFW"), "kg"));
  Row(out, "Indicated airspeed", WithUnit(n("IAS"), "kt"));
  Row(out, "Heading (magnetic)", WithUnit(n("HDG"), "\xC2\xB0"));
  out += "</table>\n<h4>METAR</h4>\n";
  const json* metar = Member(block, "Metar", key, problems);
  // A missing Metar member (already noted by Member) and an empty array both show as no METAR. The
  // empty array adds no note.
  if (metar == nullptr || (metar->is_array() && metar->empty())) {
    out += "<p class=\"unset\">No METAR in the report.</p>";
  } else if (!metar->is_array()) {
    problems->Add(std::string(key) + ".Metar is " + KindOf(*metar) + ", not an array");
    out += "<p class=\"unset\">No readable METAR in the report.</p>";
  } else {
    // Each object in the array gives one pre block with its RawText. Elements that are not objects
    // are noted and give no block.
    for (std::size_t i = 0; i < metar->size(); ++i) {
      const json& item = (*metar)[i];
      const std::string where = std::string(key) + ".Metar[" + std::to_string(i) + "]";
      if (!item.is_object()) {
        problems->Add(where + " is " + KindOf(item) + ", not an object");
        continue;
      }
      out += "<pre class=\"metar\">" + ShownText(TextOf(&item, "RawText", where, problems)) +
             "</pre>\n";
    }
  }
  out += "</div>\n";
}

// Gives signed h:mm:ss from the origin, with hours not wrapped at 24. An offset of -3725 s gives a
// minus sign followed by 1:02:05, and 90000 s gives "+25:00:00". With no origin the cell shows a
// dash.
std::string Elapsed(double ts, const std::optional<double>& origin) {
  if (!origin) return std::string(kDash);
  const double d = ts - *origin;
  const double a = std::fabs(d);
  const auto total = static_cast<int64_t>(std::llround(a));
  return std::string(d < 0 ? "\xE2\x88\x92" : "+") + std::to_string(total / 3600) + ":" +
         TwoDigits(total / 60 % 60) + ":" + TwoDigits(total % 60);
}

// A moment that was not recorded fills the four value cells with a single spanning cell.
void SampleRow(std::string& out, const char* name, const Sample& s) {
  out += "<tr><th scope=\"row\">";
  out += name;
  out += "</th>";
  if (!Taken(s)) {
    out += "<td colspan=\"4\" class=\"unset\">not recorded</td></tr>\n";
    return;
  }
  out += "<td>" + EscapeHtml(UtcText(*s.ts)) + "</td><td>" + WithUnit(s.radioAlt, "ft") +
         "</td><td>" + WithUnit(s.vario, "ft/min") + "</td><td>" + WithUnit(s.ias, "kt") +
         "</td></tr>\n";
}

// JSON array of numbers (null for a missing one) for the page's script.
void NumberArray(std::string& out, const std::vector<std::optional<double>>& values,
                 const std::vector<std::size_t>& picks, int decimals) {
  // Writes only the picked indices, in their order. Missing and non-finite values become null,
  // since JSON has no NaN.
  out += '[';
  bool first = true;
  for (const std::size_t i : picks) {
    if (!first) out += ',';
    first = false;
    const auto& v = values[i];
    if (!v || !std::isfinite(*v)) {
      out += "null";
    } else if (decimals < 0) {
      out += NumberText(*v);
    } else {
      // Rounds to the given number of decimals. With 4, 47.123456 becomes 471234.56, which rounds
      // to 471235 and divides back to 47.1235.
      out += NumberText(std::round(*v * std::pow(10.0, decimals)) / std::pow(10.0, decimals));
    }
  }
  out += ']';
}

// Builds 32 hex digits from four random_device draws, eight nibbles each with the low nibble
// first. A fresh value for each page, placed in the Content-Security-Policy, lets only the page's
// own script elements run.
std::string Nonce() {
  std::random_device device;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string nonce;
  for (int i = 0; i < 4; ++i) {
    unsigned value = device();
    for (int k = 0; k < 8; ++k) {
      nonce += kDigits[value & 0xF];
      value >>= 4;
    }
  }
  return nonce;
}

// An asset inside <script>: "</" cannot end the element early. The assets are
// the build's own files; this only guards against a surprise in a new version.
std::string ScriptSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<' && i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '!')) {
      out += "\\u003c";
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// ---- Escaping ------------------------------------------------------------------------

std::string EscapeHtml(std::string_view text) {
  std::string out;
  // Reserves an eighth more than the input for the growth that entities cause.
  out.reserve(text.size() + text.size() / 8);
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t len = Utf8At(text, i, &cp);
    // A byte that does not start valid UTF-8 becomes one U+FFFD, and decoding resumes at the next
    // byte. A lone 0xFF followed by "a" therefore gives the replacement character, then "a".
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    switch (cp) {
      // The five characters with meaning in HTML become entities. Quotes are included, so the
      // output also fits inside attribute values.
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // C0 controls other than tab, LF and CR, as well as DEL and the C1 controls, become
        // U+FFFD. Every other code point is copied as its original bytes.
        if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || (cp >= 0x7F && cp < 0xA0)) {
          out += kReplacement;
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  return out;
}

// Builds a quoted JSON string literal that can be placed inside a script element without ending it
// early.
std::string ScriptJsonString(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t len = Utf8At(text, i, &cp);
    if (len == 0) {
      AppendHex4(out, 0xFFFD);
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
      case 0x2028:
      case 0x2029:
        AppendHex4(out, static_cast<unsigned>(cp));
        break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          AppendHex4(out, static_cast<unsigned>(cp));
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

// The same test decides whether the credits are written, what the data's "map" flag says and
// whether the four library scripts are embedded.
bool HaveMapAssets() {
  return !assets::kWorld.empty() && !assets::kD3Geo.empty() && !assets::kD3Array.empty() &&
         !assets::kTopojson.empty();
}

std::string HtmlPage(const json& report, const PageLimits& limits) {
  Problems problems;
  // A non-object root is noted once here, and all the block reads below then come back empty
  // without further notes.
  if (!report.is_object()) {
    problems.Add("the report's JSON text is " + KindOf(report) +
                 ", not an object: it holds no flight record");
  }
  // start may be null; the three TextOf calls then return nothing and add no notes.
  const json* start = Block(report, "start_rec", &problems);
  const auto clock = TextOf(start, "Clk_simu_Z", "start_rec", &problems);
  const auto aircraft = TextOf(start, "Acft", "start_rec", &problems);
  const auto version = TextOf(start, "Duzorav", "start_rec", &problems);
  const Sample liftOff = ReadSample(report, "lift_off", &problems);
  const Sample fifty = ReadSample(report, "fifty", &problems);
  const Sample touchDown = ReadSample(report, "touch_down", &problems);
  const json* end = Block(report, "end_rec", &problems);
  const auto fastTime = NumberOf(end, "FL100SpdTime", "end_rec", &problems);
  const auto fastMax = NumberOf(end, "FL100SpdMax", "end_rec", &problems);
  const Track track = ReadTrack(report, &problems);
  const std::vector<Event> events = ReadEvents(report, &problems);

  // Time origin of the page: lift-off, else the first sample, else the
  // first event.
  std::optional<double> origin;
  // The time origin is lift-off when it was recorded. Otherwise it is the first track sample,
  // otherwise the first event that has a TS; the loop stops as soon as one is found.
  if (Taken(liftOff)) origin = liftOff.ts;
  if (!origin && !track.ts.empty()) origin = track.ts.front();
  for (std::size_t i = 0; !origin && i < events.size(); ++i) origin = events[i].ts;

  // The airport blocks go to a separate buffer first: reading them adds
  // their problems, which are listed above them.
  std::string airports;
  AirportBlock(airports, report, "take_off", "Take-off", &problems);
  AirportBlock(airports, report, "landing", "Landing", &problems);

  // The unset sentinel and missing values are kept out of the title.
  const std::string aircraftText = aircraft && *aircraft != kUnset ? *aircraft : "";
  const std::string clockText = clock && *clock != kUnset ? *clock : "";
  const std::string nonce = Nonce();

  std::string out;
  out.reserve(1 << 20);
  // The policy allows inline styles and data: images, and only scripts that carry this nonce.
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; img-src data:; script-src 'nonce-" +
      nonce + "'\">\n<title>Flight report";
  if (!aircraftText.empty()) out += " \xE2\x80\x93 " + EscapeHtml(aircraftText);
  if (!clockText.empty()) out += " \xE2\x80\x93 " + EscapeHtml(clockText);
  out += "</title>\n<style>\n";
  out += assets::kPageStyle;
  out += "</style>\n</head>\n<body>\n<header class=\"page-head\">\n<h1>Flight report</h1>\n";
  out += "<table class=\"facts head\">\n";
  Row(out, "Simulator date and time", ShownText(clock));
  Row(out, "Aircraft", ShownText(aircraft));
  Row(out, "Recorder version", ShownText(version));
  std::string flightTime(kDash);
  // A duration is shown only when touch-down is not before lift-off. With lift-off alone the row
  // says no touch-down was recorded; with neither it shows a dash.
  if (Taken(liftOff) && Taken(touchDown) && *touchDown.ts >= *liftOff.ts) {
    flightTime = DurationText(*touchDown.ts - *liftOff.ts) + " (lift-off " +
                 EscapeHtml(UtcText(*liftOff.ts)) + ", touch-down " +
                 EscapeHtml(UtcText(*touchDown.ts)) + ")";
  } else if (Taken(liftOff)) {
    flightTime = "no touch-down recorded (lift-off " + EscapeHtml(UtcText(*liftOff.ts)) + ")";
  }
  Row(out, "Flight time", flightTime);
  const double distance = DistanceNm(track);
  Row(out, "Distance along the track",
      Fixed(distance, 1) + "\xC2\xA0NM (" + Fixed(distance * 1.852, 1) + "\xC2\xA0km)");
  std::string fast(kDash);
  if (fastTime) {
    fast = WithUnit(fastTime, "s");
    // The highest speed is added only when it is positive.
    if (fastMax && *fastMax > 0) fast += ", highest " + WithUnit(fastMax, "kt");
  }
  Row(out, "Above 250\xC2\xA0kt below FL100", fast);
  Row(out, "Track samples / events",
      std::to_string(track.ts.size()) + " / " + std::to_string(events.size()));
  out += "</table>\n</header>\n";

  if (!problems.List().empty()) {
    out +=
        "<section class=\"problems\" id=\"problems\">\n<h2>Missing or unreadable data</h2>\n"
        "<p>The report does not hold everything a flight record should; what is listed "
        "here is shown as a dash or left out below.</p>\n<ul>\n";
    const auto& list = problems.List();
    // Lists at most limits.listedProblems notes, then one line giving how many more there are.
    for (std::size_t i = 0; i < list.size() && i < limits.listedProblems; ++i) {
      out += "<li>" + EscapeHtml(list[i]) + "</li>\n";
    }
    if (list.size() > limits.listedProblems) {
      out += "<li>and " + std::to_string(list.size() - limits.listedProblems) + " more</li>\n";
    }
    out += "</ul>\n</section>\n";
  }

  out +=
      "<section class=\"map-section\">\n<h2>Track</h2>\n"
      "<div id=\"map\" class=\"map\" role=\"img\" aria-label=\"Map of the track\"></div>\n"
      "<p class=\"note\" id=\"map-note\"></p>\n"
      "<noscript><p class=\"note\">The map and the profiles need JavaScript.</p></noscript>\n"
      "</section>\n"
      "<section class=\"profiles\">\n<h2>Profiles</h2>\n"
      "<div id=\"readout\" class=\"readout\">Point at a profile to read its values.</div>\n"
      "<div id=\"profile-alt\" class=\"profile\"></div>\n"
      "<div id=\"profile-ias\" class=\"profile\"></div>\n"
      "<p class=\"note\" id=\"profile-note\"></p>\n</section>\n";

  out += "<section class=\"airports\">\n<h2>Take-off and landing</h2>\n<div class=\"pair\">\n";
  // The airport markup was built earlier, so its notes could appear in the list above, but it is
  // placed here, below the map and the profiles.
  out += airports;
  out += "</div>\n</section>\n";

  out +=
      "<section class=\"samples\">\n<h2>Lift-off, 50 ft and touch-down</h2>\n"
      "<table class=\"grid\">\n<thead><tr><th></th><th>Time</th><th>Radio altitude</th>"
      "<th>Vertical speed</th><th>IAS</th></tr></thead>\n<tbody>\n";
  SampleRow(out, "Lift-off", liftOff);
  SampleRow(out, "50 ft", fifty);
  SampleRow(out, "Touch-down", touchDown);
  out += "</tbody>\n</table>\n</section>\n";

  out += "<section class=\"events\">\n<h2>Events</h2>\n";
  if (events.empty()) {
    out += "<p class=\"unset\">No event was recorded.</p>\n";
  } else {
    out +=
        "<table class=\"grid\" id=\"events\">\n<thead><tr><th>#</th><th>Time</th>"
        "<th>Since lift-off</th><th>Event</th></tr></thead>\n<tbody>\n";
    for (std::size_t i = 0; i < events.size(); ++i) {
      const Event& e = events[i];
      out += "<tr id=\"ev" + std::to_string(i) + "\"><td>" + std::to_string(i + 1) + "</td><td>";
      out += e.ts ? EscapeHtml(UtcText(*e.ts)) : std::string(kDash);
      out += "</td><td>";
      // A Taken lift-off is also the origin, so this column measures from lift-off when there is
      // one and from the fallback origin otherwise.
      out += e.ts ? Elapsed(*e.ts, Taken(liftOff) ? liftOff.ts : origin) : std::string(kDash);
      out += "</td><td>" + ShownText(e.text) + "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n";
  }
  out += "</section>\n";

  out +=
      "<footer class=\"page-foot\"><p>Written by rptdecode from the report's JSON. Times are "
      "the recording computer's clock in UTC; the simulator's own time is in the header.";
  if (HaveMapAssets()) {
    out += " " + EscapeHtml(assets::kMapCredits);
  }
  out += "</p></footer>\n";

  // ---- Data for the script -------------------------------------------------
  std::vector<std::size_t> picks;
  std::size_t stride = 1;
  // Uses ceiling division so that at most about drawnSamples points are drawn. 25000 samples with
  // a limit of 10000 give stride 3.
  if (track.ts.size() > limits.drawnSamples && limits.drawnSamples > 0) {
    stride = (track.ts.size() + limits.drawnSamples - 1) / limits.drawnSamples;
  }
  for (std::size_t i = 0; i < track.ts.size(); i += stride) picks.push_back(i);
  // The last sample is always drawn. With 10002 samples and stride 2, the picks end at 10000, so
  // 10001 is added.
  if (!track.ts.empty() && picks.back() != track.ts.size() - 1)
    picks.push_back(track.ts.size() - 1);

  // Times are written as offsets from the origin, or from 0 when there is no origin at all.
  const double t0 = origin.value_or(0);
  std::string data = "{\"t0\":" + NumberText(t0);
  data += ",\"total\":" + std::to_string(track.ts.size()) +
          ",\"stride\":" + std::to_string(stride) + ",\"t\":[";
  for (std::size_t k = 0; k < picks.size(); ++k) {
    if (k > 0) data += ',';
    data += NumberText(track.ts[picks[k]] - t0);
  }
  data += "],\"lat\":";
  // Positions are rounded to 4 decimals, while the profile values keep their full text.
  NumberArray(data, track.lat, picks, 4);
  data += ",\"lon\":";
  NumberArray(data, track.lon, picks, 4);
  data += ",\"msl\":";
  NumberArray(data, track.msl, picks, -1);
  data += ",\"alt\":";
  NumberArray(data, track.alt, picks, -1);
  data += ",\"ias\":";
  NumberArray(data, track.ias, picks, -1);

  // Event markers (thinned evenly above the limit), and the intervals above
  // 250 kt below FL100 as the recorder told them.
  std::size_t timed = 0;
  for (const Event& e : events) timed += e.ts ? 1 : 0;
  std::size_t eventStride = 1;
  // Event markers are thinned with the same ceiling division, counting only events that have a TS.
  if (timed > limits.eventMarkers && limits.eventMarkers > 0) {
    eventStride = (timed + limits.eventMarkers - 1) / limits.eventMarkers;
  }
  data += ",\"events\":" + std::to_string(events.size()) +
          ",\"evStride\":" + std::to_string(eventStride) + ",\"ev\":[";
  std::size_t seen = 0;
  bool firstEvent = true;
  std::vector<std::pair<double, std::optional<double>>> fastSpans;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    // An event without a TS gives no marker and neither opens nor closes a speed span.
    if (!e.ts) continue;
    const std::string text = e.text && *e.text != kUnset ? *e.text : "";
    // A span opens on the "above" text only when no span is open, and the other text closes the
    // open one. A span still open at the end keeps a null end.
    if (text == "IAS above 250 kts below FL100") {
      if (fastSpans.empty() || fastSpans.back().second)
        fastSpans.emplace_back(*e.ts - t0, std::nullopt);
    } else if (text == "IAS lower or equal 250 kts below FL100 or altitude above FL100") {
      if (!fastSpans.empty() && !fastSpans.back().second) fastSpans.back().second = *e.ts - t0;
    }
    // seen counts timed events, so every eventStride-th one becomes a marker. The span tracking
    // above still sees all of them.
    if (seen++ % eventStride != 0) continue;
    if (!firstEvent) data += ',';
    firstEvent = false;
    // Each marker is [offset, index into events, text]; the index matches the table row id "ev"
    // plus that index.
    data +=
        "[" + NumberText(*e.ts - t0) + "," + std::to_string(i) + "," + ScriptJsonString(text) + "]";
  }
  data += "],\"fast\":[";
  for (std::size_t i = 0; i < fastSpans.size(); ++i) {
    if (i > 0) data += ',';
    data += "[" + NumberText(fastSpans[i].first) + "," +
            (fastSpans[i].second ? NumberText(*fastSpans[i].second) : "null") + "]";
  }
  data += "],\"marks\":[";
  bool firstMark = true;
  for (const auto& [name, sample] : {std::pair<const char*, const Sample*>{"Lift-off", &liftOff},
                                     {"50 ft", &fifty},
                                     {"Touch-down", &touchDown}}) {
    // Marks are written only for moments that were recorded.
    if (!Taken(*sample)) continue;
    if (!firstMark) data += ',';
    firstMark = false;
    data += "[" + ScriptJsonString(name) + "," + NumberText(*sample->ts - t0) + "]";
  }
  data += "],\"map\":";
  data += HaveMapAssets() ? "true" : "false";
  data += "}";

  const std::string open = "<script nonce=\"" + nonce + "\"";
  // The data is JSON in an application/json element, so it is not run as script. Event texts pass
  // through ScriptJsonString, and number text never holds "<".
  out += open + " type=\"application/json\" id=\"fr-data\">" + data + "</script>\n";
  if (HaveMapAssets()) {
    // The world data is also JSON and goes through ScriptSafe like the libraries.
    out += open + " type=\"application/json\" id=\"fr-world\">" + ScriptSafe(assets::kWorld) +
           "</script>\n";
    out += open + ">" + ScriptSafe(assets::kD3Array) + "\n</script>\n";
    out += open + ">" + ScriptSafe(assets::kD3Geo) + "\n</script>\n";
    out += open + ">" + ScriptSafe(assets::kTopojson) + "\n</script>\n";
  }
  // The page's own script comes last, after the data and the libraries.
  out += open + ">" + ScriptSafe(assets::kPageScript) + "\n</script>\n</body>\n</html>\n";
  return out;
}

bool WriteHtmlPage(const json& report, const std::string& path, std::string* error) {
  const std::string page = HtmlPage(report);
  // Building the path from a u8string makes the bytes be read as UTF-8 on every platform, not in a
  // narrow code page.
  std::ofstream out(std::filesystem::path(std::u8string(path.begin(), path.end())),
                    std::ios::binary | std::ios::trunc);
  if (!out) {
    *error = "cannot create " + path;
    return false;
  }
  out.write(page.data(), static_cast<std::streamsize>(page.size()));
  // close flushes the buffer, so checking the stream afterwards also catches write errors at the
  // flush.
  out.close();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace fr::rptdecode
