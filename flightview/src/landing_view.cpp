// The landing file beside a report, read for the pages, and the panel's
// analysis part. The file is written by the recorder, but a page may be
// made from any folder: it is read like a report, bounded and checked.
#include "flightview/landing_view.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "flightview/report_reader.h"
#include "flightview/text_format.h"

namespace fr::flightview {

namespace {

constexpr std::string_view kDash = "\xE2\x80\x94";
constexpr std::string_view kMinus = "\xE2\x88\x92";
constexpr std::string_view kNbsp = "\xC2\xA0";
constexpr std::string_view kDegree = "\xC2\xB0";

// A signed figure with a real minus sign (a hyphen reads badly in a table).
std::string Signed(double value, int decimals) {
  std::string text = Fixed(std::fabs(value), decimals);
  if (value < 0 && text != Fixed(0.0, decimals)) return std::string(kMinus) + text;
  return text;
}

// "09:05:41.420" from ms since 1970 UTC; the bare number outside 1970..9999.
std::string TimeOfDay(int64_t wallMs) {
  const int64_t seconds = wallMs >= 0 ? wallMs / 1000 : -1;
  const std::string iso = IsoUtcText(static_cast<double>(seconds));
  if (iso.size() < 19) return EscapeHtml(std::to_string(wallMs)) + " ms";
  const auto ms = static_cast<int>(wallMs % 1000);
  std::string millis = std::to_string(ms);
  millis.insert(0, 3 - millis.size(), '0');
  // The date is the touch-down's, in the header; kept as the cell's title.
  return "<span title=\"" + iso.substr(0, 10) + "\">" + iso.substr(11, 8) + "." + millis +
         "</span>";
}

std::string Angle(double degrees, std::string_view positive, std::string_view negative) {
  const std::string size = Fixed(std::fabs(degrees), 1);
  if (size == "0.0") return "0.0" + std::string(kDegree);
  return size + std::string(kDegree) + " " + std::string(degrees > 0 ? positive : negative);
}

std::string StepText(const std::string& step) {
  if (step == "bounce") return "a bounce";
  if (step == "bank")
    return "bank above " + Fixed(landing::kBankLimitDeg, 0) + std::string(kDegree) +
           " at the contact";
  if (step == "g") return "G of " + Fixed(landing::kHardG, 1) + " or more";
  return EscapeHtml(step);
}

std::string FlagsText(const landing::ContactFlags& flags) {
  std::string text;
  const auto add = [&text](const char* name) {
    if (!text.empty()) text += ", ";
    text += name;
  };
  if (flags.paused) add("paused");
  if (flags.slewing) add("slew");
  if (flags.simRate) add("sim rate");
  if (flags.crashed) add("crash");
  return text.empty() ? std::string(kDash) : text;
}

}  // namespace

LandingAnalysisFile ReadLandingAnalysis(const std::string& reportPath) {
  LandingAnalysisFile file;
  const std::string path = landing::LandingFilePath(reportPath);
  const BoundedFile read =
      ReadFileBounded(path, landing::kMaxLandingFileBytes, FileKinds::kRegularOnly);
  switch (read.status) {
    case BoundedFile::kOk:
      break;
    case BoundedFile::kMissing:
      return file;
    case BoundedFile::kTooLarge:
      file.state = LandingAnalysisFile::State::kRefused;
      file.reason = "its landing file is larger than any landing file can be";
      return file;
    case BoundedFile::kDirectory:
    case BoundedFile::kNotRegular:
      file.state = LandingAnalysisFile::State::kRefused;
      file.reason = "what is named as its landing file is not a file";
      return file;
    case BoundedFile::kUnreadable:
    case BoundedFile::kReadError:
      file.state = LandingAnalysisFile::State::kRefused;
      file.reason = "its landing file cannot be read";
      return file;
  }
  file.result = landing::ParseLandingJson(read.bytes);
  if (!file.result) {
    file.state = LandingAnalysisFile::State::kRefused;
    file.reason = "its landing file is damaged or not one this program reads";
    return file;
  }
  file.state = LandingAnalysisFile::State::kRead;
  return file;
}

std::optional<LandingRate> RateOf(const LandingAnalysisFile& file,
                                  const std::optional<double>& reportVario) {
  if (file.result && !file.result->contacts.empty()) {
    const landing::LandingSummary summary = landing::Summarize(*file.result);
    return LandingRate{summary.rateFpm, true};
  }
  if (reportVario) return LandingRate{*reportVario, false};
  return std::nullopt;
}

std::string GradeOf(const LandingAnalysisFile& file) {
  return file.result ? file.result->grade : std::string();
}

std::string AnalysisHtml(const landing::LandingResult& r) {
  std::string out = "<div class=\"analysis\" id=\"landing-analysis\">\n<table class=\"facts\">\n";
  const auto row = [&out](std::string_view label, const std::string& value) {
    out += "<tr><th scope=\"row\">";
    out += label;
    out += "</th><td>" + value + "</td></tr>\n";
  };
  std::string grade;
  if (r.grade.empty()) {
    grade =
        "<span class=\"unset\">not graded: no contact of the final landing can be graded "
        "(paused or slewing)</span>";
  } else {
    grade = "<span class=\"grade grade-" + EscapeHtml(r.grade) + "\" id=\"landing-grade\">" +
            EscapeHtml(r.grade) + "</span>";
    if (r.gradedContact >= 0 && static_cast<std::size_t>(r.gradedContact) < r.contacts.size()) {
      const landing::Contact& c = r.contacts[static_cast<std::size_t>(r.gradedContact)];
      grade += " <span class=\"note\">" + std::string(1, landing::BaseGrade(c.rateFpm)) +
               " from the rate of contact " + std::to_string(r.gradedContact + 1);
      if (!r.gradeSteps.empty()) {
        grade += ", one letter down for each of: ";
        for (std::size_t i = 0; i < r.gradeSteps.size(); ++i) {
          grade += (i > 0 ? "; " : "") + StepText(r.gradeSteps[i]);
        }
      }
      grade += "</span>";
    }
  }
  row("Grade", grade);
  row("Bounces", std::to_string(r.bounces) +
                     (r.landings > 1 ? " <span class=\"note\">(final landing; " +
                                           std::to_string(r.landings - 1) + " go-around" +
                                           (r.landings > 2 ? "s" : "") + " before it)</span>"
                                     : std::string()));
  out += "</table>\n";
  if (r.contacts.empty()) {
    out += "<p class=\"unset\">The landing file holds no contact.</p>\n</div>\n";
    return out;
  }
  out +=
      "<table class=\"grid contacts\" id=\"contacts\">\n<thead><tr><th>#</th><th>Landing</th>"
      "<th>Time (UTC)</th><th>Rate (ft/min)</th><th>Source</th><th>G max</th><th>Pitch</th>"
      "<th>Bank</th><th>IAS</th><th>Ground speed</th><th>Conditions</th><th>Graded</th>"
      "</tr></thead>\n<tbody>\n";
  for (std::size_t i = 0; i < r.contacts.size(); ++i) {
    const landing::Contact& c = r.contacts[i];
    const bool graded = static_cast<int64_t>(i) == r.gradedContact;
    out += "<tr id=\"contact" + std::to_string(i) + "\"" +
           (c.bounce ? " class=\"bounce\""
            : graded ? " class=\"graded\""
                     : "") +
           "><td>" + std::to_string(i + 1) + "</td><td>" + std::to_string(c.landing) +
           (c.bounce ? " <span class=\"bounce-mark\">bounce</span>" : "") + "</td><td>" +
           TimeOfDay(c.wallMs) + "</td><td class=\"num\">" + Signed(c.rateFpm, 0) + "</td><td>";
    if (c.source == landing::RateSource::kLatched) {
      out += "<span title=\"the simulator's own vertical speed at touch-down\">latched</span>";
    } else {
      out += "<span title=\"the last two airborne samples carried to the ground\">estimated</span>";
      if (c.latchedFpm) {
        out += " <span class=\"note\">(the simulator gave " + Signed(*c.latchedFpm, 0) + ")</span>";
      }
    }
    out += "</td><td class=\"num\">" +
           (c.gMax ? "\xE2\x89\xA5" + std::string(kNbsp) + Fixed(*c.gMax, 2) : std::string("n/a")) +
           "</td><td>" + Angle(c.pitchDeg, "up", "down") + "</td><td>" +
           Angle(c.bankDeg, "right", "left") + "</td><td class=\"num\">" + std::to_string(c.iasKt) +
           std::string(kNbsp) + "kt</td><td class=\"num\">" + Fixed(c.groundSpeedKt, 0) +
           std::string(kNbsp) + "kt</td><td>" + FlagsText(c.flags) + "</td><td>" +
           (graded         ? std::string("<strong>graded</strong>")
            : c.Gradable() ? std::string("gradable")
                           : std::string("no (") + (c.flags.paused ? "paused" : "slewing") + ")") +
           "</td></tr>\n";
  }
  out +=
      "</tbody>\n</table>\n<p class=\"note\">Rate: <em>latched</em> is the simulator's own "
      "vertical speed at the moment of touch-down; <em>estimated</em> carries the last two "
      "airborne samples to the ground (used when the simulator gives none, or one that does not "
      "fit the samples). G max is the highest G sampled from the last airborne sample to 2 s "
      "after the contact: the true peak may be higher (\xE2\x89\xA5), n/a when the simulator "
      "gives no G. Pitch up and bank right are the aircraft's; conditions are those within 3 s "
      "of the contact.</p>\n</div>\n";
  return out;
}

}  // namespace fr::flightview
