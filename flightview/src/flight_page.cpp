// The flight page's HTML: the text parts (header, airport blocks, samples,
// landing panel, events) are written here as escaped HTML so that they show
// and print without scripts; the map and the profiles are drawn by
// web/page.js from the numbers handed over as JSON. What the page shows is
// read by flight_data.cpp; the inlined assets come from page_assets.cpp.
#include "flightview/flight_page.h"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "flightview/flight_data.h"
#include "flightview/landing_view.h"
#include "flightview/page_assets.h"
#include "flightview/text_format.h"
#include "report/atomic_file.h"

namespace fr::flightview {

namespace {

constexpr std::string_view kDash = "\xE2\x80\x94";  // an em dash: no value

// An escaped number with its unit, or a dash.
std::string WithUnit(const std::optional<double>& value, std::string_view unit) {
  if (!value) return std::string(kDash);
  std::string text = EscapeHtml(NumberText(*value));
  if (unit == "\xC2\xB0") return text + std::string(unit);    // degrees: no space
  if (!unit.empty()) text += "\xC2\xA0" + std::string(unit);  // no-break space
  return text;
}

// An escaped text from the report, or a note when it is missing or unset.
std::string ShownText(const std::optional<std::string>& text) {
  if (!text) return std::string(kDash);
  if (*text == kUnset) return "<span class=\"unset\">(not set)</span>";
  if (text->empty()) return "<span class=\"unset\">(empty)</span>";
  return EscapeHtml(*text);
}

void Row(std::string& out, std::string_view label, const std::string& value) {
  out += "<tr><th scope=\"row\">";
  out += label;
  out += "</th><td>";
  out += value;
  out += "</td></tr>\n";
}

void AirportBlock(std::string& out, const Airport& a, const char* title) {
  out += "<div class=\"airport\"><h3>";
  out += title;
  out += "</h3>\n";
  if (!a.present) {
    out += "<p class=\"unset\">Not in the report.</p></div>\n";
    return;
  }
  out += "<table class=\"facts\">\n";
  Row(out, "QNH", WithUnit(a.qnh, "hPa"));
  Row(out, "Altimeter setting", WithUnit(a.baro, "hPa"));
  Row(out, "Wind", WithUnit(a.wdDeg, "\xC2\xB0") + " / " + WithUnit(a.wdKts, "kt"));
  Row(out, "Visibility",
      WithUnit(a.visi, "m") + (a.visi && *a.visi >= 9999 ? " (10 km or more)" : std::string()));
  Row(out, "Cloud ceiling",
      a.ceiling && *a.ceiling == 9999 ? std::string("none (9999)") : WithUnit(a.ceiling, "ft"));
  Row(out, "Outside air temperature",
      WithUnit(a.oat,
               "\xC2\xB0"
               "C"));
  Row(out, "Fuel", WithUnit(a.fuel, "kg"));
  Row(out, "Zero-fuel weight", WithUnit(a.zfw, "kg"));
  Row(out, "Indicated airspeed", WithUnit(a.ias, "kt"));
  Row(out, "Heading (magnetic)", WithUnit(a.hdg, "\xC2\xB0"));
  out += "</table>\n<h4>METAR</h4>\n";
  if (a.metarUnreadable) {
    out += "<p class=\"unset\">No readable METAR in the report.</p>";
  } else if (a.metar.empty()) {
    out += "<p class=\"unset\">No METAR in the report.</p>";
  } else {
    for (const auto& text : a.metar) out += "<pre class=\"metar\">" + ShownText(text) + "</pre>\n";
  }
  out += "</div>\n";
}

std::string Elapsed(double ts, const std::optional<double>& origin) {
  if (!origin) return std::string(kDash);
  const double d = ts - *origin;
  const double a = std::fabs(d);
  const auto total = static_cast<int64_t>(std::llround(a));
  return std::string(d < 0 ? "\xE2\x88\x92" : "+") + std::to_string(total / 3600) + ":" +
         TwoDigits(total / 60 % 60) + ":" + TwoDigits(total % 60);
}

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

// Touch-down as the pilot judges a landing: how hard, how fast, how long
// from 50 ft, and where (marked on the map by the script).
// With the recorder's landing file beside the report, every contact, the
// bounces and the grade follow; without it the report's own figures say what
// they can.
void LandingPanel(std::string& out, const Landing& l, const LandingAnalysisFile& analysis) {
  out += "<section class=\"landing\" id=\"landing\">\n<h2>Landing</h2>\n";
  const auto analysisPart = [&out, &analysis] {
    if (analysis.result) {
      out += AnalysisHtml(*analysis.result);
      return;
    }
    out +=
        "<p class=\"unset\" id=\"landing-no-analysis\">The detailed landing analysis "
        "(contacts, bounces, grade) is not available for this flight";
    if (analysis.state == LandingAnalysisFile::State::kRefused) {
      out += ": " + EscapeHtml(analysis.reason);
    }
    out += ".</p>\n";
  };
  if (!l.vario && !l.ias && !l.lat) {
    if (!analysis.result) out += "<p class=\"unset\">No touch-down was recorded.</p>\n";
    analysisPart();
    out += "</section>\n";
    return;
  }
  out += "<table class=\"facts\">\n";
  Row(out, "Touch-down vertical speed", WithUnit(l.vario, "ft/min"));
  Row(out, "Touch-down IAS", WithUnit(l.ias, "kt"));
  Row(out,
      "From 50\xC2\xA0"
      "ft to touch-down",
      l.fromFiftySeconds ? DurationText(*l.fromFiftySeconds) +
                               (l.fromFiftyNm ? ", " + Fixed(*l.fromFiftyNm * 1852.0, 0) +
                                                    "\xC2\xA0m along the track"
                                              : std::string())
                         : std::string("50\xC2\xA0"
                                       "ft sample not recorded"));
  Row(out, "Touch-down position",
      l.lat && l.lon ? EscapeHtml(Fixed(*l.lat, 5) + ", " + Fixed(*l.lon, 5)) +
                           " <span class=\"note\">(marked on the map)</span>"
                     : std::string(kDash));
  out += "</table>\n";
  analysisPart();
  out += "</section>\n";
}

// JSON array of numbers (null for a missing one) for the page's script.
void NumberArray(std::string& out, const std::vector<std::optional<double>>& values,
                 const std::vector<std::size_t>& picks, int decimals) {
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
      out += NumberText(std::round(*v * std::pow(10.0, decimals)) / std::pow(10.0, decimals));
    }
  }
  out += ']';
}

}  // namespace

std::string HtmlPage(const nlohmann::json& report, const PageLimits& limits) {
  return HtmlPage(ReadFlight(report), limits);
}

std::string HtmlPage(const Flight& f, const PageLimits& limits) {
  return HtmlPage(f, LandingAnalysisFile{}, limits);
}

std::string HtmlPage(const Flight& f, const LandingAnalysisFile& analysis,
                     const PageLimits& limits) {
  const Landing landing = LandingOf(f);
  // Time origin of the page: lift-off, else the first sample, else the
  // first event.
  std::optional<double> origin;
  if (Taken(f.liftOff)) origin = f.liftOff.ts;
  if (!origin && !f.track.ts.empty()) origin = f.track.ts.front();
  for (std::size_t i = 0; !origin && i < f.events.size(); ++i) origin = f.events[i].ts;

  const std::string aircraftText = AircraftText(f);
  const std::string clockText = ClockText(f);
  const std::string nonce = NewNonce();

  std::string out;
  out.reserve(1 << 20);
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n" +
      SecurityPolicyMeta(nonce) + "<title>Flight report";
  if (!aircraftText.empty()) out += " \xE2\x80\x93 " + EscapeHtml(aircraftText);
  if (!clockText.empty()) out += " \xE2\x80\x93 " + EscapeHtml(clockText);
  out += "</title>\n<style>\n";
  out += PageStyle(PageKind::Flight);
  out += "</style>\n</head>\n<body>\n<header class=\"page-head\">\n<h1>Flight report</h1>\n";
  out += "<table class=\"facts head\">\n";
  Row(out, "Simulator date and time", ShownText(f.clock));
  Row(out, "Aircraft", ShownText(f.aircraft));
  Row(out, "Recorder version", ShownText(f.version));
  std::string flightTime(kDash);
  if (Taken(f.liftOff) && Taken(f.touchDown) && *f.touchDown.ts >= *f.liftOff.ts) {
    flightTime = DurationText(*f.touchDown.ts - *f.liftOff.ts) + " (lift-off " +
                 EscapeHtml(UtcText(*f.liftOff.ts)) + ", touch-down " +
                 EscapeHtml(UtcText(*f.touchDown.ts)) + ")";
  } else if (Taken(f.liftOff)) {
    flightTime = "no touch-down recorded (lift-off " + EscapeHtml(UtcText(*f.liftOff.ts)) + ")";
  }
  Row(out, "Flight time", flightTime);
  const double distance = DistanceNm(f.track);
  Row(out, "Distance along the track",
      Fixed(distance, 1) + "\xC2\xA0NM (" + Fixed(distance * 1.852, 1) + "\xC2\xA0km)");
  std::string fast(kDash);
  if (f.fastTime) {
    fast = WithUnit(f.fastTime, "s");
    if (f.fastMax && *f.fastMax > 0) fast += ", highest " + WithUnit(f.fastMax, "kt");
  }
  Row(out, "Above 250\xC2\xA0kt below FL100", fast);
  Row(out, "Track samples / events",
      std::to_string(f.track.ts.size()) + " / " + std::to_string(f.events.size()));
  out += "</table>\n</header>\n";

  if (!f.problems.List().empty()) {
    out +=
        "<section class=\"problems\" id=\"problems\">\n<h2>Missing or unreadable data</h2>\n"
        "<p>The report does not hold everything a flight record should; what is listed "
        "here is shown as a dash or left out below.</p>\n<ul>\n";
    const auto& list = f.problems.List();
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
  AirportBlock(out, f.takeOff, "Take-off");
  AirportBlock(out, f.landing, "Landing");
  out += "</div>\n</section>\n";

  out +=
      "<section class=\"samples\">\n<h2>Lift-off, 50 ft and touch-down</h2>\n"
      "<table class=\"grid\">\n<thead><tr><th></th><th>Time</th><th>Radio altitude</th>"
      "<th>Vertical speed</th><th>IAS</th></tr></thead>\n<tbody>\n";
  SampleRow(out, "Lift-off", f.liftOff);
  SampleRow(out, "50 ft", f.fifty);
  SampleRow(out, "Touch-down", f.touchDown);
  out += "</tbody>\n</table>\n</section>\n";
  LandingPanel(out, landing, analysis);

  out += "<section class=\"events\">\n<h2>Events</h2>\n";
  if (f.events.empty()) {
    out += "<p class=\"unset\">No event was recorded.</p>\n";
  } else {
    out +=
        "<table class=\"grid\" id=\"events\">\n<thead><tr><th>#</th><th>Time</th>"
        "<th>Since lift-off</th><th>Event</th></tr></thead>\n<tbody>\n";
    for (std::size_t i = 0; i < f.events.size(); ++i) {
      const Event& e = f.events[i];
      out += "<tr id=\"ev" + std::to_string(i) + "\"><td>" + std::to_string(i + 1) + "</td><td>";
      out += e.ts ? EscapeHtml(UtcText(*e.ts)) : std::string(kDash);
      out += "</td><td>";
      out += e.ts ? Elapsed(*e.ts, Taken(f.liftOff) ? f.liftOff.ts : origin) : std::string(kDash);
      out += "</td><td>" + ShownText(e.text) + "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n";
  }
  out += "</section>\n";

  out +=
      "<footer class=\"page-foot\"><p>Written by rptdecode from the report's JSON. Times are "
      "the recording computer's clock in UTC; the simulator's own time is in the header.";
  if (HaveMapAssets()) {
    out += " " + EscapeHtml(MapCredits());
  }
  out += "</p></footer>\n";

  // ---- Data for the script -------------------------------------------------
  std::vector<std::size_t> picks;
  std::size_t stride = 1;
  if (f.track.ts.size() > limits.drawnSamples && limits.drawnSamples > 0) {
    stride = (f.track.ts.size() + limits.drawnSamples - 1) / limits.drawnSamples;
  }
  for (std::size_t i = 0; i < f.track.ts.size(); i += stride) picks.push_back(i);
  if (!f.track.ts.empty() && picks.back() != f.track.ts.size() - 1)
    picks.push_back(f.track.ts.size() - 1);

  const double t0 = origin.value_or(0);
  std::string data = "{\"t0\":" + NumberText(t0);
  data += ",\"total\":" + std::to_string(f.track.ts.size()) +
          ",\"stride\":" + std::to_string(stride) + ",\"t\":[";
  for (std::size_t k = 0; k < picks.size(); ++k) {
    if (k > 0) data += ',';
    data += NumberText(f.track.ts[picks[k]] - t0);
  }
  data += "],\"lat\":";
  NumberArray(data, f.track.lat, picks, 4);
  data += ",\"lon\":";
  NumberArray(data, f.track.lon, picks, 4);
  data += ",\"msl\":";
  NumberArray(data, f.track.msl, picks, -1);
  data += ",\"alt\":";
  NumberArray(data, f.track.alt, picks, -1);
  data += ",\"ias\":";
  NumberArray(data, f.track.ias, picks, -1);

  // Event markers (thinned evenly above the limit), and the intervals above
  // 250 kt below FL100 as the recorder told them.
  std::size_t timed = 0;
  for (const Event& e : f.events) timed += e.ts ? 1 : 0;
  std::size_t eventStride = 1;
  if (timed > limits.eventMarkers && limits.eventMarkers > 0) {
    eventStride = (timed + limits.eventMarkers - 1) / limits.eventMarkers;
  }
  data += ",\"events\":" + std::to_string(f.events.size()) +
          ",\"evStride\":" + std::to_string(eventStride) + ",\"ev\":[";
  std::size_t seen = 0;
  bool firstEvent = true;
  std::vector<std::pair<double, std::optional<double>>> fastSpans;
  for (std::size_t i = 0; i < f.events.size(); ++i) {
    const Event& e = f.events[i];
    if (!e.ts) continue;
    const std::string text = e.text && *e.text != kUnset ? *e.text : "";
    if (text == "IAS above 250 kts below FL100") {
      if (fastSpans.empty() || fastSpans.back().second)
        fastSpans.emplace_back(*e.ts - t0, std::nullopt);
    } else if (text == "IAS lower or equal 250 kts below FL100 or altitude above FL100") {
      if (!fastSpans.empty() && !fastSpans.back().second) fastSpans.back().second = *e.ts - t0;
    }
    if (seen++ % eventStride != 0) continue;
    if (!firstEvent) data += ',';
    firstEvent = false;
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
  for (const auto& [name, sample] : {std::pair<const char*, const Sample*>{"Lift-off", &f.liftOff},
                                     {"50 ft", &f.fifty},
                                     {"Touch-down", &f.touchDown}}) {
    if (!Taken(*sample)) continue;
    if (!firstMark) data += ',';
    firstMark = false;
    data += "[" + ScriptJsonString(name) + "," + NumberText(*sample->ts - t0) + "]";
  }
  data += "],\"landing\":";
  if (landing.lat && landing.lon) {
    data += "[" + NumberText(std::round(*landing.lat * 1e5) / 1e5) + "," +
            NumberText(std::round(*landing.lon * 1e5) / 1e5) + "]";
  } else {
    data += "null";
  }
  data += ",\"map\":";
  data += HaveMapAssets() ? "true" : "false";
  data += "}";

  AppendScripts(out, nonce, PageKind::Flight, data);
  out += "</body>\n</html>\n";
  return out;
}

std::string ProblemPageHtml(const std::string& file, const std::string& what) {
  const std::string nonce = NewNonce();
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n" +
         SecurityPolicyMeta(nonce) + "<title>Cannot show this flight</title>\n<style>\n" +
         PageStyle(PageKind::Flight) +
         "</style>\n</head>\n<body>\n<header class=\"page-head\">\n"
         "<h1>This file cannot be shown as a flight</h1>\n</header>\n"
         "<section class=\"problems\" id=\"problem\">\n<p class=\"file\">" +
         EscapeHtml(file) + "</p>\n<p>" + EscapeHtml(what) +
         "</p>\n<p>A flight report is the .rpt file the recorder writes at the end of a flight. "
         "If this file is one, it may have been damaged while it was copied: take it again from "
         "the recorder's report folder.</p>\n</section>\n</body>\n</html>\n";
}

bool WriteHtmlPage(const nlohmann::json& report, const std::string& path, std::string* error) {
  const report::WriteResult written = report::WriteFileAtomically(path, HtmlPage(report));
  if (!written.ok()) {
    *error = written.message;
    return false;
  }
  return true;
}

}  // namespace fr::flightview
