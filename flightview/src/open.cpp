// The page behind `rptdecode --open`, made in the cache folder and handed to
// the platform's browser launcher.
#include "flightview/open.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <new>
#include <system_error>

#include "flightview/arguments.h"
#include "flightview/flight_data.h"
#include "flightview/flight_page.h"
#include "flightview/landing_view.h"
#include "flightview/logbook.h"
#include "flightview/page_assets.h"
#include "flightview/report_reader.h"
#include "flightview/text_format.h"
#include "report/atomic_file.h"

namespace fr::flightview {

namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Characters a file name cannot hold on Windows (and '/' anywhere) become '_'.
std::string SafeName(const std::string& name) {
  std::string out;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    out +=
        (u < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) ? '_' : c;
  }
  if (out.empty()) out = "report";
  return out;
}

// The problem in the words of a pilot rather than of the decoder.
std::string PlainWords(const Problem& problem) {
  switch (problem.code) {
    case kUnreadable:
      return "The file could not be opened or read (" + problem.message + ").";
    case kEmpty:
      return "The file is empty.";
    case kNotBlockMultiple:
    case kTruncated:
      return "The file is cut short: it is not a whole flight report.";
    case kWrongKey:
      return "This is not a flight report of this recorder (it cannot be decrypted).";
    case kBadPadding:
    case kBadGzip:
      return "The file is damaged: its content does not decode.";
    case kNotUtf8:
    case kInvalidJson:
      return "The file decodes, but what it holds is not a flight record.";
    case kFileTooLarge:
    case kTextTooLarge:
    case kTooDeep:
    case kTooManyValues:
      return "The file is far larger or deeper than any flight report; it is not read (" +
             problem.message + ").";
    case kOutOfMemory:
      return "There was not enough memory to read the file.";
    default:
      return problem.message;
  }
}

bool Write(const fs::path& page, const std::string& text, std::string* error) {
  const report::WriteResult written = report::WriteFileAtomically(Utf8(page), text);
  if (!written.ok()) *error = written.message;
  return written.ok();
}

}  // namespace

std::string CachedPageName(const std::string& reportName, unsigned long long size,
                           long long mtimeSeconds) {
  std::string stem = reportName;
  if (stem.size() > 4 && (stem.ends_with(".rpt") || stem.ends_with(".RPT"))) {
    stem.resize(stem.size() - 4);
  }
  return SafeName(stem) + "-" + std::to_string(size) + "-" + std::to_string(mtimeSeconds) + ".html";
}

OpenOutcome OpenInBrowser(const std::string& target, const std::string& cacheFolder,
                          Browser& browser) {
  OpenOutcome outcome;
  if (cacheFolder.empty()) {
    outcome.error = "no folder for the pages (neither a cache folder nor a home folder is set)";
    return outcome;
  }
  const std::string made = report::CreateFolders(cacheFolder);
  if (!made.empty()) {
    outcome.error = "cannot create " + cacheFolder + ": " + made;
    return outcome;
  }
  const fs::path cache = PathFromUtf8(cacheFolder);
  const fs::path path = PathFromUtf8(target);
  std::error_code ec;

  if (fs::is_directory(path, ec)) {
    // The folder's logbook, its flight pages beside it in the cache.
    const std::string folderName =
        SafeName(Utf8(path.filename().empty() ? path.parent_path().filename() : path.filename()));
    // Two folders of the same name keep their own logbook and pages.
    std::error_code absoluteError;
    const std::string whole = Utf8(fs::absolute(path, absoluteError).lexically_normal());
    uint32_t hash = 2166136261u;  // FNV-1a
    for (const char c : whole) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string tag;
    for (int shift = 28; shift >= 0; shift -= 4) tag += kHex[(hash >> shift) & 0xF];
    const fs::path logbookFolder = cache / PathFromUtf8("logbook-" + folderName + "-" + tag);
    const std::string folderMade = report::CreateFolders(Utf8(logbookFolder));
    if (!folderMade.empty()) {
      outcome.error = "cannot create " + Utf8(logbookFolder) + ": " + folderMade;
      return outcome;
    }
    const fs::path page = logbookFolder / "logbook.html";
    const LogbookResult logbook = WriteLogbook(target, Utf8(page));
    if (!logbook.ok) {
      outcome.error = logbook.error;
      return outcome;
    }
    outcome.page = Utf8(page);
  } else {
    const auto size = fs::file_size(path, ec);
    auto time = ec ? fs::file_time_type() : fs::last_write_time(path, ec);
    // The landing file beside the report is part of the page: a newer one
    // (written after the report, or added later) gives a new page.
    std::error_code landingError;
    const auto landingTime =
        fs::last_write_time(PathFromUtf8(landing::LandingFilePath(target)), landingError);
    if (!ec && !landingError && landingTime > time) time = landingTime;
    // Unix seconds: the file clock's own epoch is not 1970 (libstdc++ counts
    // from 2174), which gave names such as "r-144--4640500143.html".
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::file_clock::to_sys(time).time_since_epoch())
                                  .count();
    const fs::path page =
        cache / PathFromUtf8(CachedPageName(Utf8(path.filename()), ec ? 0 : size, seconds));
    outcome.page = Utf8(page);
    if (!ec && fs::exists(page, ec)) {
      outcome.reused = true;
    } else {
      std::string text;
      try {
        const ReportTree tree = ReadReportJson(target);
        if (!tree.problem.ok()) {
          outcome.isProblem = true;
          outcome.problemCode = tree.problem.code;
          text = ProblemPageHtml(target, PlainWords(tree.problem));
        } else {
          const Flight flight = ReadFlight(tree.json);
          if (!flight.isObject) {
            outcome.isProblem = true;
            outcome.problemCode = kInvalidJson;
            text = ProblemPageHtml(target,
                                   "The file decodes, but what it holds is not a flight record.");
          } else {
            text = HtmlPage(flight, ReadLandingAnalysis(target));
          }
        }
      } catch (const std::bad_alloc&) {
        outcome.isProblem = true;
        outcome.problemCode = kOutOfMemory;
        text = ProblemPageHtml(target, "There was not enough memory to read the file.");
      }
      if (outcome.isProblem) {
        // Never cached under the report's name: the file may be fixed.
        outcome.page = Utf8(cache / "problem.html");
      }
      if (!Write(PathFromUtf8(outcome.page), text, &outcome.error)) return outcome;
    }
  }
  outcome.shown = browser.Show(outcome.page, &outcome.error);
  return outcome;
}

}  // namespace fr::flightview
