// The logbook: walks the folder, reads one report at a time, streams its row
// and its thinned track to temporary files, and joins them into the page.
#include "flightview/logbook.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <system_error>

#include "flightview/arguments.h"
#include "flightview/flight_data.h"
#include "flightview/flight_page.h"
#include "flightview/landing_view.h"
#include "flightview/page_assets.h"
#include "flightview/report_reader.h"
#include "flightview/text_format.h"
#include "logbook_row.h"
#include "report/atomic_file.h"

namespace fr::flightview {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDash = "\xE2\x80\x94";

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

// The reports of the folder, '/' separated and relative to it, in name order.
std::vector<std::string> ReportsIn(const fs::path& folder, bool recursive, std::string* error) {
  std::vector<std::string> names;
  std::error_code ec;
  const auto take = [&](const fs::directory_entry& entry) {
    std::error_code fileError;
    if (!entry.is_regular_file(fileError)) return;
    std::string extension = Utf8(entry.path().extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != ".rpt") return;
    names.push_back(Utf8(entry.path().lexically_relative(folder)));
  };
  if (recursive) {
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) take(*it);
  } else {
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) take(*it);
  }
  if (ec) *error = "cannot list " + Utf8(folder) + ": " + ec.message();
  std::sort(names.begin(), names.end());
  return names;
}

struct Totals {
  std::size_t flights = 0;
  double seconds = 0;
  double distanceNm = 0;
};

std::string Hours(double seconds) {
  return Fixed(seconds / 3600.0, 1) + "\xC2\xA0h";
}

std::string Cell(const std::optional<double>& sortValue, const std::string& shown) {
  std::string out = "<td";
  if (sortValue) out += " data-v=\"" + NumberText(*sortValue) + "\"";
  out += ">" + shown + "</td>";
  return out;
}

std::string DateText(const std::optional<double>& ts) {
  if (!ts) return std::string(kDash);
  const std::string iso = IsoUtcText(*ts);
  if (iso.empty()) return EscapeHtml(NumberText(*ts));
  return iso.substr(0, 10) + " " + iso.substr(11, 5);
}

// Whether the page at `page` has to be (re)made from `report` and the
// landing file beside it.
bool PageIsStale(const fs::path& page, const fs::path& report) {
  std::error_code ec;
  const auto pageTime = fs::last_write_time(page, ec);
  if (ec) return true;
  const auto reportTime = fs::last_write_time(report, ec);
  if (ec) return true;
  const auto landingTime =
      fs::last_write_time(PathFromUtf8(landing::LandingFilePath(Utf8(report))), ec);
  if (!ec && pageTime < landingTime) return true;
  return pageTime < reportTime;
}

// The rate cell: the landing file's figure, or the report's touch-down
// Vario marked as such.
std::string RateCell(const std::optional<LandingRate>& rate) {
  if (!rate) return "<td>" + std::string(kDash) + "</td>";
  std::string out = "<td data-v=\"" + NumberText(rate->fpm) + "\"";
  if (!rate->fromAnalysis) {
    out +=
        " class=\"from-report\" title=\"the report's touch-down vertical speed: no landing "
        "analysis beside the report\"";
  }
  out += ">" + EscapeHtml(NumberText(std::round(rate->fpm * 10) / 10));
  if (!rate->fromAnalysis) out += "\xC2\xA0\xE2\x80\xA0";  // a dagger, explained below the table
  return out + "</td>";
}

// The grade cell: A..F sort as 1..6; ungraded rows carry no sort value and so
// come last in either order.
std::string GradeCell(const std::string& grade) {
  if (grade.size() != 1 || grade[0] < 'A' || grade[0] > 'F') {
    return "<td>" + std::string(kDash) + "</td>";
  }
  return "<td data-v=\"" + std::to_string(grade[0] - 'A' + 1) + "\" class=\"grade\">" + grade +
         "</td>";
}

bool CopyInto(std::ofstream& out, const fs::path& from) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  // Inserting an empty stream buffer would mark `out` failed.
  if (in.peek() == std::ifstream::traits_type::eof()) return true;
  out << in.rdbuf();
  return static_cast<bool>(out);
}

// Removes the temporary files however the function ends.
struct TemporaryFiles {
  std::vector<fs::path> paths;
  TemporaryFiles() = default;
  TemporaryFiles(const TemporaryFiles&) = delete;
  TemporaryFiles& operator=(const TemporaryFiles&) = delete;
  ~TemporaryFiles() {
    for (const auto& p : paths) {
      std::error_code ec;
      fs::remove(p, ec);
    }
  }
};

}  // namespace

std::string FlightPageName(const std::string& relative) {
  std::string name = relative;
  if (name.size() >= 4) {
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (tail == ".rpt") name.resize(name.size() - 4);
  }
  std::string out;
  for (const char c : name) {
    if (c == '/') {
      out += "--";
    } else {
      out += c;
    }
  }
  return out + ".html";
}

std::string PercentEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

LogbookResult WriteLogbook(const std::string& folder, const std::string& outPath,
                           const LogbookOptions& options) {
  LogbookResult result;
  const fs::path root = PathFromUtf8(folder);
  const fs::path out = PathFromUtf8(outPath);
  const fs::path outFolder = out.has_parent_path() ? out.parent_path() : fs::path(".");
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    result.error = folder + " is not a folder";
    return result;
  }
  std::string listError;
  const std::vector<std::string> reports = ReportsIn(root, options.recursive, &listError);
  if (!listError.empty()) {
    result.error = listError;
    return result;
  }

  TemporaryFiles temporary;
  const std::string stem = "." + Utf8(out.filename());
  const fs::path rowsPath = outFolder / PathFromUtf8(stem + ".rows.tmp");
  const fs::path tracksPath = outFolder / PathFromUtf8(stem + ".tracks.tmp");
  const fs::path pagePath = outFolder / PathFromUtf8(stem + ".page.tmp");
  temporary.paths = {rowsPath, tracksPath, pagePath};
  std::ofstream rows(rowsPath, std::ios::binary | std::ios::trunc);
  std::ofstream tracks(tracksPath, std::ios::binary | std::ios::trunc);
  if (!rows || !tracks) {
    result.error = "cannot write beside " + outPath;
    return result;
  }

  Totals total;
  std::map<std::string, Totals> perAircraft;
  bool firstTrack = true;
  for (const std::string& relative : reports) {
    const fs::path report = root / PathFromUtf8(relative);
    try {
      const ReportTree tree = ReadReportJson(Utf8(report));
      if (!tree.problem.ok()) {
        result.skipped.push_back({relative, tree.problem.message});
        continue;
      }
      const Flight flight = ReadFlight(tree.json);
      if (!flight.isObject) {
        result.skipped.push_back({relative, "the report holds no flight record"});
        continue;
      }
      const LandingAnalysisFile analysis = ReadLandingAnalysis(Utf8(report));
      const LogbookRow row = RowOf(flight, options.mapPointsPerFlight);

      const std::string pageName = FlightPageName(relative);
      bool linked = true;
      if (options.flightPages) {
        const fs::path page = outFolder / PathFromUtf8(pageName);
        if (PageIsStale(page, report)) {
          const report::WriteResult written =
              report::WriteFileAtomically(Utf8(page), HtmlPage(flight, analysis));
          if (written.ok()) {
            ++result.pagesWritten;
          } else {
            linked = false;
            result.skipped.push_back({relative, "its page was not written: " + written.message});
          }
        }
      }

      const std::size_t index = result.flights++;
      ++total.flights;
      total.seconds += row.flightSeconds.value_or(0);
      total.distanceNm += row.distanceNm;
      Totals& forAircraft = perAircraft[row.aircraft];
      ++forAircraft.flights;
      forAircraft.seconds += row.flightSeconds.value_or(0);
      forAircraft.distanceNm += row.distanceNm;

      std::string line = "<tr id=\"f" + std::to_string(index) + "\">";
      const std::string date = DateText(row.startTs);
      line += Cell(row.startTs,
                   linked ? "<a href=\"" + PercentEncode(pageName) + "\">" + date + "</a>" : date);
      line +=
          "<td>" + (row.aircraft.empty() ? std::string(kDash) : EscapeHtml(row.aircraft)) + "</td>";
      line += Cell(row.flightSeconds,
                   row.flightSeconds ? DurationText(*row.flightSeconds) : std::string(kDash));
      line += Cell(row.distanceNm, Fixed(row.distanceNm, 1));
      line += RateCell(RateOf(analysis, row.landingVario));
      line += GradeCell(GradeOf(analysis));
      line += Cell(row.landingIas,
                   row.landingIas ? EscapeHtml(NumberText(*row.landingIas)) : std::string(kDash));
      line += Cell(static_cast<double>(row.events), std::to_string(row.events));
      line += Cell(row.fastSeconds,
                   row.fastSeconds ? EscapeHtml(NumberText(*row.fastSeconds)) : std::string(kDash));
      line += "<td class=\"file\">" + EscapeHtml(relative) + "</td></tr>\n";
      rows << line;

      if (!row.mapPoints.empty()) {
        tracks << (firstTrack ? "" : ",") << '[' << index << ",[";
        firstTrack = false;
        for (std::size_t i = 0; i < row.mapPoints.size(); ++i) {
          tracks << (i > 0 ? "," : "") << NumberText(row.mapPoints[i]);
        }
        tracks << "]]";
      }
    } catch (const std::bad_alloc&) {
      result.skipped.push_back({relative, "out of memory while reading it"});
    }
  }
  rows.close();
  tracks.close();
  if (!rows || !tracks) {
    result.error = "cannot write beside " + outPath;
    return result;
  }

  // ---- The page ----------------------------------------------------------------
  const std::string nonce = NewNonce();
  std::string head =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n" +
      SecurityPolicyMeta(nonce) + "<title>Logbook \xE2\x80\x93 " +
      EscapeHtml(Utf8(root.filename().empty() ? root.parent_path().filename() : root.filename())) +
      "</title>\n<style>\n" + PageStyle(PageKind::Logbook) +
      "</style>\n</head>\n<body>\n<header class=\"page-head\">\n<h1>Logbook</h1>\n"
      "<p class=\"note\">" +
      EscapeHtml(folder) + "</p>\n</header>\n";

  head += "<section class=\"totals\" id=\"totals\">\n<h2>Totals</h2>\n<table class=\"facts\">\n";
  head += "<tr><th scope=\"row\">Flights</th><td id=\"total-flights\">" +
          std::to_string(total.flights) + "</td></tr>\n";
  head += "<tr><th scope=\"row\">Flight time</th><td>" + Hours(total.seconds) + "</td></tr>\n";
  head += "<tr><th scope=\"row\">Distance</th><td>" + Fixed(total.distanceNm, 0) +
          "\xC2\xA0NM</td></tr>\n</table>\n";
  head +=
      "<table class=\"grid\" id=\"per-aircraft\">\n<thead><tr><th>Aircraft</th><th>Flights</th>"
      "<th>Flight time</th><th>Distance (NM)</th></tr></thead>\n<tbody>\n";
  for (const auto& [aircraft, t] : perAircraft) {
    head += "<tr><td>" + (aircraft.empty() ? std::string("(not set)") : EscapeHtml(aircraft)) +
            "</td><td>" + std::to_string(t.flights) + "</td><td>" + Hours(t.seconds) + "</td><td>" +
            Fixed(t.distanceNm, 0) + "</td></tr>\n";
  }
  head += "</tbody>\n</table>\n</section>\n";

  if (!result.skipped.empty()) {
    head +=
        "<section class=\"problems\" id=\"skipped\">\n<h2>Reports that could not be read</h2>\n"
        "<ul>\n";
    for (const LogbookSkip& s : result.skipped) {
      head += "<li><span class=\"file\">" + EscapeHtml(s.file) +
              "</span>: " + EscapeHtml(s.reason) + "</li>\n";
    }
    head += "</ul>\n</section>\n";
  }

  head +=
      "<section class=\"map-section\">\n<h2>Every track</h2>\n"
      "<div id=\"map\" class=\"map\" role=\"img\" aria-label=\"Map of every track\"></div>\n"
      "<p class=\"note\" id=\"map-note\"></p>\n</section>\n"
      "<section class=\"flights\">\n<h2>Flights</h2>\n"
      "<p><label>Filter <input type=\"search\" id=\"filter\" placeholder=\"aircraft, date, file"
      "\"></label> <span id=\"shown\" class=\"note\"></span></p>\n"
      "<table class=\"grid\" id=\"flights\">\n<thead><tr>"
      "<th data-sort=\"num\">Date (UTC)</th><th data-sort=\"text\">Aircraft</th>"
      "<th data-sort=\"num\">Flight time</th><th data-sort=\"num\">Distance (NM)</th>"
      "<th data-sort=\"num\">Touch-down rate (ft/min)</th><th data-sort=\"num\">Grade</th>"
      "<th data-sort=\"num\">Landing IAS (kt)</th><th data-sort=\"num\">Events</th><th "
      "data-sort=\"num\">Above 250\xC2\xA0kt below FL100 "
      "(s)</th><th data-sort=\"text\">Report</th></tr></thead>\n<tbody>\n";

  std::string tail =
      "</tbody>\n</table>\n<p class=\"note\" id=\"rate-note\">Touch-down rate and grade come from "
      "the landing analysis the recorder writes beside each report (the graded contact's rate, "
      "else the last contact's). \xE2\x80\xA0: no analysis beside that report; the rate is "
      "the report's touch-down vertical speed, and there is no grade.</p>\n</section>\n";
  tail +=
      "<footer class=\"page-foot\"><p>Written by rptdecode from the reports' JSON. Times are the "
      "recording computer's clock in UTC.";
  if (HaveMapAssets()) tail += " " + EscapeHtml(MapCredits());
  tail += "</p></footer>\n" + DataScriptOpen(nonce) +
          "{\"map\":" + (HaveMapAssets() ? "true" : "false") + ",\"tracks\":[";

  std::string scripts = "]}</script>\n";
  AppendLibraryScripts(scripts, nonce, PageKind::Logbook);
  scripts += "</body>\n</html>\n";

  {
    std::ofstream page(pagePath, std::ios::binary | std::ios::trunc);
    page << head;
    const bool copied = CopyInto(page, rowsPath);
    page << tail;
    const bool copiedTracks = CopyInto(page, tracksPath);
    page << scripts;
    page.close();
    if (!page || !copied || !copiedTracks) {
      result.error = "cannot write " + outPath;
      return result;
    }
  }
  fs::rename(pagePath, out, ec);
  if (ec) {
    result.error = "cannot write " + outPath + ": " + ec.message();
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace fr::flightview
