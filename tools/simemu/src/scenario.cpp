/*
 * Parses a line-based scenario text into keyframe times, per-channel tracks of timed values,
 * titles, reloads and link faults, and samples them back. Header keywords (sim_code, xplane,
 * landing_offsets, paused_rate_zero) must come before the first 'at' line. Every later keyword
 * line attaches its values to the time of the latest 'at'. Because 'at' times strictly increase,
 * each track, title list and reload list stays sorted, which the binary searches in Sample and
 * ValuesAt rely on. ValuesAt turns one moment into SimValues, with defaults, interpolation, a
 * running clock and reload blanking. EndSeconds, FaultActive and LastAirborneFrame answer queries
 * over the same data.
 */
#include "simemu/scenario.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace fr::simemu {

namespace {

// A kFlag field accepts only 0 or 1, checked in ParseLine after the range test.
enum class Kind { kNumber, kFlag };

// min and max form an inclusive range that Number enforces.
struct Field {
  Scenario::Channel channel;
  double min;
  double max;
  Kind kind = Kind::kNumber;
};

// A keyword that sets one or more channels from its values, in order.
struct Keyword {
  std::string_view name;
  // One field per value word, taken in order; the line must carry exactly fields.size() values.
  std::vector<Field> fields;
};

// Built once, on the first call; ParseLine searches it linearly. For "wind 270 15", the direction
// comes first and the speed second.
const std::vector<Keyword>& Keywords() {
  using S = Scenario;
  static const std::vector<Keyword> table = {
      {"position", {{S::kLat, -90, 90}, {S::kLon, -180, 180}}},
      {"alt_msl", {{S::kAltMsl, -2000, 100000}}},
      {"radio_alt", {{S::kRadioAlt, 0, 100000}}},
      {"altimeter", {{S::kAltimeter, -2000, 100000}}},
      {"ias", {{S::kIas, 0, 1000}}},
      {"vs", {{S::kVs, -20000, 20000}}},
      {"heading", {{S::kHeading, 0, 360}}},
      {"mag_var", {{S::kMagVar, -180, 180}}},
      {"zfw", {{S::kZfw, 0, 1000000}}},
      {"fuel", {{S::kFuel, 0, 1000000}}},
      {"qnh", {{S::kQnh, 800, 1100}}},
      {"baro", {{S::kBaro, 800, 1100}}},
      {"visibility", {{S::kVisibility, 0, 200000}}},
      {"oat", {{S::kOat, -100, 60}}},
      {"wind", {{S::kWindDir, 0, 360}, {S::kWindKt, 0, 300}}},
      {"cloud_a", {{S::kCloudABase, 0, 20000}, {S::kCloudACover, 0, 8}}},
      {"cloud_b", {{S::kCloudBBase, 0, 20000}, {S::kCloudBCover, 0, 8}}},
      {"normal_g", {{S::kNormalG, -10, 10}}},
      {"pitch", {{S::kPitch, -90, 90}}},
      {"bank", {{S::kBank, -180, 180}}},
      {"ground_speed", {{S::kGroundSpeed, 0, 2000}}},
      {"sim_rate", {{S::kSimRate, 0.25, 128}}},
      {"date", {{S::kDay, 1, 366}, {S::kYear, 1900, 2100}}},
      {"on_ground", {{S::kOnGround, 0, 1, Kind::kFlag}}},
      {"paused", {{S::kPaused, 0, 1, Kind::kFlag}}},
      {"slew", {{S::kSlew, 0, 1, Kind::kFlag}}},
      {"crashed", {{S::kCrashed, 0, 1, Kind::kFlag}}},
      {"crash_detect", {{S::kCrashDetect, 0, 1, Kind::kFlag}}},
      {"unlimited_fuel", {{S::kUnlimitedFuel, 0, 1, Kind::kFlag}}},
      {"not_ready", {{S::kNotReady, 0, 1, Kind::kFlag}}},
      {"in_menu", {{S::kInMenu, 0, 1, Kind::kFlag}}},
      {"stall_warning", {{S::kStallWarning, 0, 1, Kind::kFlag}}},
      {"overspeed_warning", {{S::kOverspeedWarning, 0, 1, Kind::kFlag}}},
      {"engines",
       {{S::kEngine1, 0, 1, Kind::kFlag},
        {S::kEngine2, 0, 1, Kind::kFlag},
        {S::kEngine3, 0, 1, Kind::kFlag},
        {S::kEngine4, 0, 1, Kind::kFlag}}},
  };
  return table;
}

// Every channel declared before kSimRate is interpolated between points; kSimRate and all after it
// hold their last value until the next point.
bool IsContinuous(int channel) {
  return channel < Scenario::kSimRate;
}
// Sample interpolates these three channels the short way round the circle.
bool IsAngle(int channel) {
  return channel == Scenario::kHeading || channel == Scenario::kMagVar ||
         channel == Scenario::kWindDir;
}

// Default stream formatting, used only in error messages.
std::string FormatNumber(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// from_chars takes no leading '+' or blanks; the whole word must be consumed, and inf or nan are
// rejected by the finiteness test.
bool ParseDouble(std::string_view text, double* out) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

// Runs of spaces and tabs count as one separator; "at \t 5" gives "at" and "5".
std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Dropping a trailing '\r' lets files with CRLF line ends parse.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

class Parser {
 public:
  ScenarioResult Run(std::string_view text) {
    // Also enforced by LoadScenarioFile, which reads one byte past the limit so an oversized file
    // arrives here.
    if (text.size() > kScenarioMaxBytes) {
      result_.code = ScenarioErrorCode::kTooLarge;
      result_.message = "scenario larger than " + std::to_string(kScenarioMaxBytes) + " bytes";
      return std::move(result_);
    }
    std::size_t pos = 0;
    int lineNumber = 0;
    // The <= and the break below also handle a last line with no newline; text ending in '\n'
    // yields one empty final line, which is skipped.
    while (pos <= text.size()) {
      const std::size_t end = std::min(text.find('\n', pos), text.size());
      std::string_view line = text.substr(pos, end - pos);
      ++lineNumber;
      pos = end + 1;
      // Length is checked before a comment is stripped, so a long comment also fails.
      if (line.size() > kScenarioMaxLineLength) {
        return Fail(lineNumber,
                    "line longer than " + std::to_string(kScenarioMaxLineLength) + " characters");
      }
      if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) {
        line = line.substr(0, hash);
      }
      line = Trim(line);
      if (line.empty()) continue;
      std::string error;
      if (!ParseLine(line, &error)) return Fail(lineNumber, error);
      if (end == text.size()) break;
    }
    // Reports the last line counted, since no single line is at fault.
    if (result_.scenario.keyframes.empty()) return Fail(lineNumber, "no 'at' line");
    return std::move(result_);
  }

 private:
  // Starts from a fresh result, so nothing parsed so far is returned with the error.
  ScenarioResult Fail(int line, const std::string& message) {
    ScenarioResult failed;
    failed.code = ScenarioErrorCode::kSyntax;
    failed.line = line;
    failed.message = "line " + std::to_string(line) + ": " + message;
    return failed;
  }

  // words is never empty: Run passes only trimmed, non-empty lines.
  bool ParseLine(std::string_view line, std::string* error) {
    const std::vector<std::string_view> words = SplitWords(line);
    const std::string_view key = words[0];
    const std::string name(key);
    Scenario& s = result_.scenario;

    if (key == "at") return ParseAt(words, error);
    if (key == "sim_code" || key == "xplane" || key == "landing_offsets" ||
        key == "paused_rate_zero") {
      if (!s.keyframes.empty()) {
        *error = "'" + name + "' is only allowed before the first 'at' line";
        return false;
      }
      // sim_code is the only header keyword that is not a flag; it takes 0 to 65535, and the flags
      // take 0 to 1.
      const bool flag = key != "sim_code";
      double value = 0;
      if (!Values(words, 1, error) || !Number(name, words[1], flag ? 1 : 65535, 0, &value, error)) {
        return false;
      }
      if (flag) {
        if (value != 0 && value != 1) return Bad(error, "'" + name + "' value must be 0 or 1");
        (key == "xplane"            ? s.xplane
         : key == "landing_offsets" ? s.landingOffsets
                                    : s.pausedRateZero) = value == 1;
      } else {
        if (value != std::floor(value)) return Bad(error, "'sim_code' must be a whole number");
        s.simCode = static_cast<uint16_t>(value);
      }
      return true;
    }
    if (s.keyframes.empty()) {
      *error = "'" + name + "' before the first 'at' line";
      return false;
    }
    // Every keyword below belongs to this, the latest 'at' time.
    const double now = s.keyframes.back();

    if (key == "title") {
      // Everything after the keyword, inner blanks kept. find locates the leading keyword because
      // the line is trimmed.
      const std::string_view rest = Trim(line.substr(line.find(key) + key.size()));
      if (rest.empty()) return Bad(error, "'title' needs a text");
      if (rest.size() > 255) return Bad(error, "'title' longer than 255 characters");
      // Comparing with the last title is enough, since titles are appended in time order.
      if (!s.titles.empty() && s.titles.back().first == now) {
        return Bad(error, "'title' set twice at " + FormatNumber(now) + " s");
      }
      s.titles.emplace_back(now, std::string(rest));
      return true;
    }
    if (key == "clock") {
      if (!Values(words, 1, error)) return false;
      const std::string_view hm = words[1];
      double hour = 0;
      double minute = 0;
      const std::size_t colon = hm.find(':');
      // colon + 3 must be the size, so the minutes have exactly two characters; "7:05" becomes 425
      // minutes, while "07:5" is rejected.
      if (colon == std::string_view::npos || colon == 0 || colon + 3 != hm.size() ||
          !ParseDouble(hm.substr(0, colon), &hour) || !ParseDouble(hm.substr(colon + 1), &minute) ||
          hour != std::floor(hour) || minute != std::floor(minute) || hour < 0 || hour > 23 ||
          minute < 0 || minute > 59) {
        return Bad(error, "'clock' value '" + std::string(hm) + "' is not HH:MM (00:00 to 23:59)");
      }
      return Add(Scenario::kClockMinutes, "clock", now, hour * 60 + minute, error);
    }
    if (key == "reload") {
      Scenario::Reload reload;
      reload.startSeconds = now;
      if (!Values(words, 1, error) ||
          !Number(name, words[1], kScenarioMaxFaultSeconds, 0, &reload.durationSeconds, error)) {
        return false;
      }
      if (reload.durationSeconds <= 0) return Bad(error, "'reload' needs a duration above 0");
      if (!s.reloads.empty() && s.reloads.back().startSeconds == now) {
        return Bad(error, "'reload' set twice at " + FormatNumber(now) + " s");
      }
      s.reloads.push_back(reload);
      return true;
    }
    if (key == "stop_answering" || key == "drop_connection" || key == "restart" ||
        key == "refuse") {
      LinkFault fault;
      fault.startSeconds = now;
      fault.kind = key == "stop_answering"    ? LinkFaultKind::kStopAnswering
                   : key == "drop_connection" ? LinkFaultKind::kDropConnection
                   : key == "restart"         ? LinkFaultKind::kRestart
                                              : LinkFaultKind::kRefuse;
      // A bare drop_connection lasts 1 s.
      if (key == "drop_connection" && words.size() == 1) {
        fault.durationSeconds = 1.0;  // long enough for the next request to see it
      } else {
        if (!Values(words, 1, error) ||
            !Number(name, words[1], kScenarioMaxFaultSeconds, 0, &fault.durationSeconds, error)) {
          return false;
        }
        if (fault.durationSeconds <= 0)
          return Bad(error, "'" + name + "' needs a duration above 0");
      }
      s.faults.push_back(fault);
      return true;
    }
    for (const Keyword& keyword : Keywords()) {
      if (keyword.name != key) continue;
      if (!Values(words, keyword.fields.size(), error)) return false;
      for (std::size_t i = 0; i < keyword.fields.size(); ++i) {
        const Field& field = keyword.fields[i];
        double value = 0;
        if (!Number(name, words[i + 1], field.max, field.min, &value, error)) return false;
        if (field.kind == Kind::kFlag && value != 0 && value != 1) {
          return Bad(error, "'" + name + "' value must be 0 or 1");
        }
        // Day and year are cast to int in ValuesAt, so fractions are refused here.
        if (field.channel == Scenario::kDay || field.channel == Scenario::kYear) {
          if (value != std::floor(value)) return Bad(error, "'date' needs whole numbers");
        }
        if (!Add(field.channel, name, now, value, error)) return false;
      }
      return true;
    }
    return Bad(error, "unknown keyword '" + name + "'");
  }

  // Times start at 0, strictly increase and are capped both in value and in count.
  bool ParseAt(const std::vector<std::string_view>& words, std::string* error) {
    Scenario& s = result_.scenario;
    double seconds = 0;
    if (!Values(words, 1, error) ||
        !Number("at", words[1], kScenarioMaxSeconds, 0, &seconds, error)) {
      return false;
    }
    if (!s.keyframes.empty() && seconds <= s.keyframes.back()) {
      return Bad(error, "time " + FormatNumber(seconds) + " is not after the previous keyframe (" +
                            FormatNumber(s.keyframes.back()) + ")");
    }
    if (s.keyframes.size() >= kScenarioMaxKeyframes) {
      return Bad(error, "more than " + std::to_string(kScenarioMaxKeyframes) + " keyframes");
    }
    s.keyframes.push_back(seconds);
    return true;
  }

  static bool Bad(std::string* error, std::string message) {
    *error = std::move(message);
    return false;
  }

  // count excludes the keyword itself; "wind 270" fails with "needs 2 values, got 1".
  static bool Values(const std::vector<std::string_view>& words, std::size_t count,
                     std::string* error) {
    if (words.size() == count + 1) return true;
    *error = "'" + std::string(words[0]) + "' needs " + std::to_string(count) +
             (count == 1 ? " value" : " values") + ", got " + std::to_string(words.size() - 1);
    return false;
  }

  // max comes before min in the parameters.
  static bool Number(const std::string& key, std::string_view word, double max, double min,
                     double* out, std::string* error) {
    if (!ParseDouble(word, out)) {
      return Bad(error, "'" + key + "' value '" + std::string(word) + "' is not a number");
    }
    if (*out < min || *out > max) {
      return Bad(error, "'" + key + "' value " + std::string(word) + " is out of range (" +
                            FormatNumber(min) + " to " + FormatNumber(max) + ")");
    }
    return true;
  }

  // A second value for one channel at the same 'at' time is an error, not an override.
  bool Add(int channel, const std::string& key, double now, double value, std::string* error) {
    auto& track = result_.scenario.tracks[channel];
    if (!track.empty() && track.back().seconds == now) {
      return Bad(error, "'" + key + "' set twice at " + FormatNumber(now) + " s");
    }
    track.push_back({now, value});
    return true;
  }

  ScenarioResult result_;
};

// Supplies each channel's value before its first point, from a default-constructed SimValues;
// flags become 0 or 1, and an unknown channel gives 0.
double DefaultOf(int channel, const SimValues& d) {
  using S = Scenario;
  switch (channel) {
    case S::kLat:
      return d.latDeg;
    case S::kLon:
      return d.lonDeg;
    case S::kAltMsl:
      return d.altMslFt;
    case S::kRadioAlt:
      return d.radioAltFt;
    case S::kAltimeter:
      return d.altimeterFt;
    case S::kIas:
      return d.iasKt;
    case S::kVs:
      return d.vsFpm;
    case S::kZfw:
      return d.zfwKg;
    case S::kFuel:
      return d.fuelKg;
    case S::kQnh:
      return d.qnhHpa;
    case S::kBaro:
      return d.baroHpa;
    case S::kVisibility:
      return d.visibilityM;
    case S::kOat:
      return d.oatC;
    case S::kWindKt:
      return d.windKt;
    case S::kCloudABase:
      return d.cloudA.baseM;
    case S::kCloudACover:
      return d.cloudA.coverOktas;
    case S::kCloudBBase:
      return d.cloudB.baseM;
    case S::kCloudBCover:
      return d.cloudB.coverOktas;
    case S::kNormalG:
      return d.normalGForce;
    case S::kPitch:
      return d.pitchDeg;
    case S::kBank:
      return d.bankDeg;
    case S::kGroundSpeed:
      return d.groundSpeedKt;
    case S::kHeading:
      return d.trueHeadingDeg;
    case S::kMagVar:
      return d.magVarDeg;
    case S::kWindDir:
      return d.windDeg;
    case S::kSimRate:
      return d.simRate;
    case S::kClockMinutes:
      return d.hourZ * 60 + d.minZ;
    case S::kDay:
      return d.dayOfYear;
    case S::kYear:
      return d.year;
    case S::kOnGround:
      return d.onGround;
    case S::kPaused:
      return d.paused;
    case S::kSlew:
      return d.slew;
    case S::kCrashed:
      return d.crashed;
    case S::kCrashDetect:
      return d.crashDetect;
    case S::kUnlimitedFuel:
      return d.unlimitedFuel;
    case S::kNotReady:
      return d.notReady;
    case S::kInMenu:
      return d.inMenu;
    case S::kStallWarning:
      return d.stallWarning;
    case S::kOverspeedWarning:
      return d.overspeedWarning;
    case S::kEngine1:
      return d.engines[0];
    case S::kEngine2:
      return d.engines[1];
    case S::kEngine3:
      return d.engines[2];
    case S::kEngine4:
      return d.engines[3];
    default:
      return 0.0;
  }
}

// The value of a channel at t: its default before the first point that sets
// it; afterwards the last point's value, moved linearly towards the next
// point for continuous channels.
double Sample(const std::vector<TrackPoint>& track, int channel, double t, double fallback) {
  // The first point strictly after t, so a point exactly at t is the one that applies.
  const auto next = std::upper_bound(track.begin(), track.end(), t,
                                     [](double v, const TrackPoint& p) { return v < p.seconds; });
  if (next == track.begin()) return fallback;
  const TrackPoint& from = *(next - 1);
  if (!IsContinuous(channel) || next == track.end()) return from.value;
  // From (10 s, 100) to (20 s, 200), t = 15 gives f = 0.5 and a value of 150.
  const double f = (t - from.seconds) / (next->seconds - from.seconds);
  if (IsAngle(channel)) {
    // From 350 to 10, delta is fmod(200, 360) - 180 = 20, so at f = 0.5 the result is 360; it is
    // not wrapped back into 0..360 here.
    const double delta = std::fmod(next->value - from.value + 540.0, 360.0) - 180.0;
    return from.value + delta * f;
  }
  return from.value + (next->value - from.value) * f;
}

}  // namespace

// The last keyframe, or the latest end of a fault or reload, whichever is later.
double Scenario::EndSeconds() const {
  double end = keyframes.empty() ? 0.0 : keyframes.back();
  for (const LinkFault& fault : faults)
    end = std::max(end, fault.startSeconds + fault.durationSeconds);
  for (const Reload& reload : reloads)
    end = std::max(end, reload.startSeconds + reload.durationSeconds);
  return end;
}

SimValues Scenario::ValuesAt(double t) const {
  // d is never changed; it only supplies fallbacks for channels not yet set.
  const SimValues d;
  SimValues v;
  double value[kChannelCount];
  for (int c = 0; c < kChannelCount; ++c) value[c] = Sample(tracks[c], c, t, DefaultOf(c, d));

  v.latDeg = value[kLat];
  v.lonDeg = value[kLon];
  v.altMslFt = value[kAltMsl];
  v.radioAltFt = value[kRadioAlt];
  v.altimeterFt = value[kAltimeter];
  v.iasKt = value[kIas];
  v.vsFpm = value[kVs];
  v.zfwKg = value[kZfw];
  v.fuelKg = value[kFuel];
  v.qnhHpa = value[kQnh];
  v.baroHpa = value[kBaro];
  v.visibilityM = value[kVisibility];
  v.oatC = value[kOat];
  v.windKt = value[kWindKt];
  v.cloudA = {value[kCloudABase], value[kCloudACover]};
  v.cloudB = {value[kCloudBBase], value[kCloudBCover]};
  v.normalGForce = value[kNormalG];
  v.pitchDeg = value[kPitch];
  v.bankDeg = value[kBank];
  v.groundSpeedKt = value[kGroundSpeed];
  // An unset landing_offsets means the module has them; main can still turn them off with
  // --no-landing-offsets.
  v.landingOffsets = landingOffsets.value_or(true);
  v.rateZeroWhilePaused = pausedRateZero.value_or(false);
  v.trueHeadingDeg = value[kHeading];
  v.magVarDeg = value[kMagVar];
  v.windDeg = value[kWindDir];
  v.simRate = value[kSimRate];
  v.dayOfYear = static_cast<int>(value[kDay]);
  v.year = static_cast<int>(value[kYear]);
  v.onGround = value[kOnGround] != 0;
  v.paused = value[kPaused] != 0;
  v.slew = value[kSlew] != 0;
  v.crashed = value[kCrashed] != 0;
  v.crashDetect = value[kCrashDetect] != 0;
  v.unlimitedFuel = value[kUnlimitedFuel] != 0;
  v.notReady = value[kNotReady] != 0;
  v.inMenu = value[kInMenu] != 0;
  v.stallWarning = value[kStallWarning] != 0;
  v.overspeedWarning = value[kOverspeedWarning] != 0;
  v.engines = {value[kEngine1] != 0, value[kEngine2] != 0, value[kEngine3] != 0,
               value[kEngine4] != 0};

  // The clock runs in real time from the last value set (from the default
  // at the start when none is set yet); it wraps at midnight, the date
  // does not move with it.
  const auto& clock = tracks[kClockMinutes];
  // The clock sample is recomputed here rather than interpolated, because the clock runs on by
  // itself.
  auto setAt = std::upper_bound(clock.begin(), clock.end(), t,
                                [](double x, const TrackPoint& p) { return x < p.seconds; });
  const double base = setAt == clock.begin() ? DefaultOf(kClockMinutes, d) : (setAt - 1)->value;
  const double since = setAt == clock.begin() ? 0.0 : (setAt - 1)->seconds;
  // Set to 23:59 (1439) at 100 s and sampled at 220 s: 86340 + 120 = 86460, which wraps to 60, so
  // 00:01.
  const auto secondsOfDay =
      static_cast<long long>(std::floor(base * 60.0 + std::max(0.0, t - since))) % 86400;
  v.hourZ = static_cast<int>(secondsOfDay / 3600);
  v.minZ = static_cast<int>(secondsOfDay / 60 % 60);

  const auto title = std::upper_bound(titles.begin(), titles.end(), t,
                                      [](double x, const auto& p) { return x < p.first; });
  if (title != titles.begin()) v.title = (title - 1)->second;
  // During a reload window [start, start + duration), the title reads empty.
  if (std::any_of(reloads.begin(), reloads.end(), [t](const Reload& r) {
        return t >= r.startSeconds && t < r.startSeconds + r.durationSeconds;
      })) {
    v.title.clear();
  }
  return v;
}

// Returns t itself when the aircraft is in the air at t. Otherwise it returns the last whole frame
// before the most recent landing that lies inside its air spell. It returns nullopt if no earlier
// air spell qualifies.
std::optional<double> Scenario::LastAirborneFrame(double t) const {
  const auto& track = tracks[kOnGround];
  const double inAir = 0.0;
  const double defaultValue = DefaultOf(kOnGround, SimValues());
  if (Sample(track, kOnGround, t, defaultValue) == inAir) return t;
  // Walk back over the spells: `i` is the last point at or before the time
  // looked at, which is on the ground.
  auto i = static_cast<long>(
               std::upper_bound(track.begin(), track.end(), t,
                                [](double x, const TrackPoint& p) { return x < p.seconds; }) -
               track.begin()) -
           1;
  for (;;) {
    while (i >= 0 && track[i].value != inAir) --i;
    // Before the first point the default holds: on the ground, never flown.
    if (i < 0) return std::nullopt;
    // track[i + 1] is the first ground point after this air spell; it exists because i was moved
    // back from a later ground point.
    const double landed = track[i + 1].seconds;  // the spell in the air ends here
    while (i >= 0 && track[i].value == inAir) --i;
    const double liftedOff = track[i + 1].seconds;
    // The last frame strictly before the landing; the margin keeps a
    // landing on a frame from counting as that frame in the air.
    const double frame =
        (std::ceil(landed * kScenarioFramesPerSecond - 1e-6) - 1.0) / kScenarioFramesPerSecond;
    // A spell too short to contain that frame is skipped, and the search continues with the spell
    // before it.
    if (frame >= liftedOff) return frame;
  }
}

// Each window is half-open: active from its start up to, but not including, start plus duration.
bool Scenario::FaultActive(LinkFaultKind kind, double t) const {
  return std::any_of(faults.begin(), faults.end(), [&](const LinkFault& f) {
    return f.kind == kind && t >= f.startSeconds && t < f.startSeconds + f.durationSeconds;
  });
}

ScenarioResult ParseScenario(std::string_view text) {
  return Parser().Run(text);
}

ScenarioResult LoadScenarioFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ScenarioResult failed;
    failed.code = ScenarioErrorCode::kUnreadable;
    failed.message = path + ": cannot be opened";
    return failed;
  }
  // One byte past the limit is enough for Run to tell an oversized file from one at the limit,
  // without reading the rest.
  std::string text(kScenarioMaxBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) {
    ScenarioResult failed;
    failed.code = ScenarioErrorCode::kUnreadable;
    failed.message = path + ": read error";
    return failed;
  }
  // A file shorter than the buffer sets eof and fail but not bad, so it is accepted; gcount gives
  // its real size.
  text.resize(static_cast<std::size_t>(in.gcount()));
  ScenarioResult result = ParseScenario(text);
  if (!result.ok()) result.message = path + ": " + result.message;
  return result;
}

}  // namespace fr::simemu
