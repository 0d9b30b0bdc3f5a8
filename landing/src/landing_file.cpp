// The landing file's JSON text, its atomic write and its bounded reading.
#include "landing/landing_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "json_depth.h"
#include "landing_tree.h"
#include "report/atomic_file.h"

namespace fr::landing {
namespace {

using nlohmann::ordered_json;

// Written as "format" by LandingTree; LandingFromTree refuses a tree with any other value, so a
// file of another format reads as no value.
constexpr int kFormat = 1;
// A real landing has a handful of contacts; a file with more is not ours.
constexpr std::size_t kMaxContacts = 1000;

// Rounded to a fixed number of decimals, so that the text does not carry
// binary noise ("-142.30000000000001").
double Rounded(double value, int decimals) {
  // For example, -142.34567 with 1 decimal gives scale 10, std::round(-1423.4567) = -1423, then
  // -142.3; halves round away from zero.
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

// "2024-01-05T09:07:03.420Z" from ms since 1970 UTC.
std::string IsoTime(int64_t wallMs) {
  // Floor division, so the milliseconds stay within 0..999 for times before 1970 too: -1 gives
  // seconds -1 and ms 999, while 1500 gives 1 and 500.
  const int64_t seconds = wallMs >= 0 ? wallMs / 1000 : (wallMs - 999) / 1000;
  const int64_t ms = wallMs - seconds * 1000;
  const auto t = static_cast<std::time_t>(seconds);
  std::tm utc{};
#if defined(_WIN32)
  gmtime_s(&utc, &t);
#else
  gmtime_r(&t, &utc);
#endif
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms));
  return text;
}

std::string_view SourceName(RateSource source) {
  return source == RateSource::kLatched ? "latched" : "estimated";
}

// Rounds unless the full figures are asked for.
struct Figures {
  bool full;
  [[nodiscard]] double operator()(double value, int decimals) const {
    return full ? value : Rounded(value, decimals);
  }
};

// A missing value is written as JSON null, which ReadContact's optionalNumber reads back as no
// value because null is not a number.
ordered_json OptionalNumber(const std::optional<double>& value, int decimals, Figures figure) {
  if (!value) return nullptr;
  return figure(*value, decimals);
}

// Only some keys are read back: "time" is for people (ReadContact uses "time_ms"), and
// "g_lower_bound" and "gradable" are not read, since Gradable() is computed again from the flags.
// Whole-number fields are written unrounded.
ordered_json ContactJson(const Contact& c, Figures figure) {
  ordered_json j;
  j["landing"] = c.landing;
  j["bounce"] = c.bounce;
  j["time"] = IsoTime(c.wallMs);
  j["time_ms"] = c.wallMs;
  j["rate_fpm"] = figure(c.rateFpm, 1);
  j["source"] = SourceName(c.source);
  j["latched_fpm"] = OptionalNumber(c.latchedFpm, 1, figure);
  j["g_max"] = OptionalNumber(c.gMax, 2, figure);
  j["g_lower_bound"] = true;
  j["pitch_deg"] = figure(c.pitchDeg, 2);
  j["bank_deg"] = figure(c.bankDeg, 2);
  j["ias_kt"] = c.iasKt;
  j["ground_speed_kt"] = figure(c.groundSpeedKt, 1);
  j["lat"] = figure(c.lat, 8);
  j["lon"] = figure(c.lon, 8);
  j["flags"] = ordered_json{{"paused", c.flags.paused},
                            {"slewing", c.flags.slewing},
                            {"sim_rate", c.flags.simRate},
                            {"crashed", c.flags.crashed}};
  j["gradable"] = c.Gradable();
  return j;
}

// Reads `key` into `out` only when it has the kind of T: a boolean for bool, an in-range whole
// number for integers, any number for floating types, or a string. Otherwise it returns false and
// leaves `out` as it was.
template <typename T>
bool Get(const nlohmann::json& object, const char* key, T& out) {
  const auto it = object.find(key);
  if (it == object.end()) return false;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else if constexpr (std::is_integral_v<T>) {
    // Whole numbers only, within the field's range: a float or a number
    // too large would not convert safely.
    if (it->is_number_unsigned() && it->template get<uint64_t>() > uint64_t{INT64_MAX})
      return false;
    if (!it->is_number_integer()) return false;
    const int64_t value = it->template get<int64_t>();
    // For example, 3000000000 fits int64_t but not an int32_t field such as "landing", so it is
    // refused here rather than wrapped by the cast.
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
      return false;
    out = static_cast<T>(value);
    return true;
  } else if constexpr (std::is_arithmetic_v<T>) {
    if (!it->is_number()) return false;
  } else {
    if (!it->is_string()) return false;
  }
  out = it->get<T>();
  return true;
}

// What a reader accepts: far beyond any landing, well within what the text
// can carry without losing its meaning.
constexpr double kMaxRateFpm = 1e6;
constexpr double kMaxG = 1e3;
constexpr int kMaxSpeedKt = 100000;
constexpr int32_t kMaxLandings = 1000;
constexpr int64_t kMaxTimeMs = 253402300799999;  // 9999-12-31T23:59:59.999Z

// A NaN or infinity fails as well as a value beyond ±limit.
bool Within(double v, double limit) {
  return std::isfinite(v) && v >= -limit && v <= limit;
}

// The keys landing, bounce, time_ms, rate_fpm and source must be present. Any other missing key
// keeps the Contact default, so a contact without "flags" reads as gradable.
std::optional<Contact> ReadContact(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  Contact c;
  std::string source;
  if (!Get(j, "landing", c.landing) || !Get(j, "bounce", c.bounce) ||
      !Get(j, "time_ms", c.wallMs) || !Get(j, "rate_fpm", c.rateFpm) || !Get(j, "source", source)) {
    return std::nullopt;
  }
  if (source == "latched") {
    c.source = RateSource::kLatched;
  } else if (source == "estimated") {
    c.source = RateSource::kEstimated;
  } else {
    return std::nullopt;
  }
  if (!Within(c.rateFpm, kMaxRateFpm) || c.landing < 1 || c.landing > kMaxLandings ||
      c.wallMs < 0 || c.wallMs > kMaxTimeMs) {
    return std::nullopt;
  }
  // A missing, null, non-numeric or out-of-range value gives no value instead of failing the file.
  // The `optional` lambda below is stricter: there a present key of the wrong kind fails the
  // contact.
  const auto optionalNumber = [&j](const char* key, double limit) -> std::optional<double> {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    return Within(v, limit) ? std::optional<double>(v) : std::nullopt;
  };
  c.latchedFpm = optionalNumber("latched_fpm", kMaxRateFpm);
  c.gMax = optionalNumber("g_max", kMaxG);
  // Optional, but when there, of the right kind.
  const auto optional = [&j](const char* key, auto& out) {
    return !j.contains(key) || Get(j, key, out);
  };
  if (!optional("pitch_deg", c.pitchDeg) || !optional("bank_deg", c.bankDeg) ||
      !optional("ias_kt", c.iasKt) || !optional("ground_speed_kt", c.groundSpeedKt) ||
      !optional("lat", c.lat) || !optional("lon", c.lon)) {
    return std::nullopt;
  }
  // These limits are wider than the clamps the analysis applies before storing, so every contact
  // the analysis stores passes here.
  if (!Within(c.pitchDeg, 360.0) || !Within(c.bankDeg, 360.0) ||
      !Within(c.groundSpeedKt, kMaxSpeedKt) || c.iasKt < -kMaxSpeedKt || c.iasKt > kMaxSpeedKt ||
      !Within(c.lat, 90.0) || !Within(c.lon, 180.0)) {
    return std::nullopt;
  }
  const auto flags = j.find("flags");
  if (flags != j.end()) {
    if (!flags->is_object()) return std::nullopt;
    const auto flag = [&flags](const char* key, bool& out) {
      return !flags->contains(key) || Get(*flags, key, out);
    };
    if (!flag("paused", c.flags.paused) || !flag("slewing", c.flags.slewing) ||
        !flag("sim_rate", c.flags.simRate) || !flag("crashed", c.flags.crashed)) {
      return std::nullopt;
    }
  }
  return c;
}

}  // namespace

// For example, "logs/Flight.RPT" gives "logs/Flight.landing.json", while "a.txt" gives
// "a.txt.landing.json".
std::string LandingFilePath(const std::string& reportPath) {
  // ".rpt" in any case: a report copied through a tool that changes it
  // still finds its landing file.
  constexpr std::string_view kReport = ".rpt";
  std::string path = reportPath;
  if (path.size() >= kReport.size()) {
    const std::string_view tail(path.data() + path.size() - kReport.size(), kReport.size());
    // Only the path's characters are lowered, so kReport must stay lower case for the comparison
    // to match.
    const bool isReport = std::equal(tail.begin(), tail.end(), kReport.begin(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == b;
    });
    if (isReport) path.resize(path.size() - kReport.size());
  }
  return path + ".landing.json";
}

// Shared by LandingJson and by the analysis's SaveState, which asks for full precision.
// LandingFromTree reads either one back.
ordered_json LandingTree(const LandingResult& result, bool fullPrecision) {
  ordered_json j;
  j["format"] = kFormat;
  j["landings"] = result.landings;
  j["bounces"] = result.bounces;
  j["grade"] = result.grade;
  if (result.gradedContact >= 0) {
    j["graded_contact"] = result.gradedContact;
  } else {
    // A gradedContact of -1 is written as null, which LandingFromTree passes over, leaving the
    // index at -1.
    j["graded_contact"] = nullptr;
  }
  j["grade_steps"] = result.gradeSteps;
  ordered_json contacts = ordered_json::array();
  for (const Contact& c : result.contacts) {
    contacts.push_back(ContactJson(c, Figures{fullPrecision}));
  }
  j["contacts"] = std::move(contacts);
  return j;
}

std::string LandingJson(const LandingResult& result, bool fullPrecision) {
  // Non-ASCII never occurs in these keys and values; replace keeps a dump
  // from throwing whatever happens.
  return LandingTree(result, fullPrecision)
             .dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n";
}

// Writes the rounded figures (fullPrecision is left false). `error` may be null when the caller
// needs only the outcome.
bool WriteLandingFile(const std::string& reportPath, const LandingResult& result,
                      std::string* error) {
  std::string text;
  try {
    text = LandingJson(result);
  } catch (const std::exception& e) {  // memory exhausted
    if (error != nullptr) *error = std::string("landing file not serialised: ") + e.what();
    return false;
  }
  const report::WriteResult written =
      report::WriteFileAtomically(LandingFilePath(reportPath), text);
  if (!written.ok()) {
    if (error != nullptr) *error = written.message;
    return false;
  }
  return true;
}

std::optional<LandingResult> ParseLandingJson(std::string_view text) {
  // The size is checked before parsing, and ParseShallowJson refuses nesting deeper than
  // kMaxJsonDepth, so a hostile file costs bounded work.
  if (text.size() > kMaxLandingFileBytes) return std::nullopt;
  const std::optional<nlohmann::json> parsed = ParseShallowJson(text);
  if (!parsed) return std::nullopt;
  return LandingFromTree(*parsed);
}

// Accepts up to kMaxContacts contacts. RestoreState applies the smaller kMaxKeptContacts itself
// after this returns.
std::optional<LandingResult> LandingFromTree(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  int format = 0;
  if (!Get(j, "format", format) || format != kFormat) return std::nullopt;
  LandingResult result;
  if (!Get(j, "landings", result.landings) || !Get(j, "bounces", result.bounces) ||
      !Get(j, "grade", result.grade)) {
    return std::nullopt;
  }
  // An empty grade is what a result with no gradable contact in its final landing carries.
  const bool gradeOk = result.grade.empty() || (result.grade.size() == 1 &&
                                                result.grade[0] >= 'A' && result.grade[0] <= 'F');
  if (!gradeOk || result.bounces < 0 || result.bounces > static_cast<int32_t>(kMaxContacts) ||
      result.landings < 0 || result.landings > kMaxLandings) {
    return std::nullopt;
  }
  const auto contacts = j.find("contacts");
  if (contacts == j.end() || !contacts->is_array() || contacts->size() > kMaxContacts) {
    return std::nullopt;
  }
  for (const auto& item : *contacts) {
    std::optional<Contact> c = ReadContact(item);
    if (!c) return std::nullopt;
    result.contacts.push_back(std::move(*c));
  }
  const auto graded = j.find("graded_contact");
  // A missing or non-integer index leaves gradedContact at -1. An integer outside the contacts
  // refuses the whole tree, so Summarize can index with it safely.
  if (graded != j.end() && graded->is_number_integer()) {
    const int64_t index = graded->get<int64_t>();
    if (index < 0 || index >= static_cast<int64_t>(result.contacts.size())) return std::nullopt;
    result.gradedContact = static_cast<int32_t>(index);
  }
  const auto steps = j.find("grade_steps");
  if (steps != j.end() && steps->is_array()) {
    for (const auto& step : *steps) {
      // Only the steps the analysis takes; anything else is not ours.
      if (!step.is_string()) return std::nullopt;
      const std::string& name = step.get_ref<const std::string&>();
      if (name != "bounce" && name != "bank" && name != "g") return std::nullopt;
      // At most one "bounce" step per contact plus "bank" and "g", so 1002 steps at most.
      if (result.gradeSteps.size() >= kMaxContacts + 2) return std::nullopt;
      result.gradeSteps.push_back(name);
    }
  }
  return result;
}

// For an empty result only `contacts` is set (to 0), which tells the window to show no line.
LandingSummary Summarize(const LandingResult& result) {
  LandingSummary s;
  s.contacts = static_cast<int32_t>(result.contacts.size());
  if (result.contacts.empty()) return s;
  s.bounces = result.bounces;
  s.grade = result.grade;
  const int32_t final = result.contacts.back().landing;
  // For example, contacts of -150 and -420 ft/min with the second graded show -420 even when the
  // last contact is -150.
  if (result.gradedContact >= 0) {
    s.rateFpm = result.contacts[static_cast<std::size_t>(result.gradedContact)].rateFpm;
  } else {
    s.rateFpm = result.contacts.back().rateFpm;
  }
  for (const Contact& c : result.contacts) {
    // Only contacts of the final landing count, so a go-around's earlier G never shows on the
    // line.
    if (c.landing != final || !c.gMax) continue;
    if (!s.gMax || *c.gMax > *s.gMax) s.gMax = c.gMax;
  }
  return s;
}

}  // namespace fr::landing
