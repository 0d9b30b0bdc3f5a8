// The rptdecode command line: one mode per run, the report read with the
// bounded reader, each writer from flightview.
#include "flightview/rptdecode_command.h"

#include <new>
#include <nlohmann/json.hpp>
#include <ostream>

#include "flightview/exports.h"
#include "flightview/flight_data.h"
#include "flightview/flight_page.h"
#include "flightview/landing_view.h"
#include "flightview/logbook.h"
#include "flightview/report_reader.h"
#include "report/atomic_file.h"

namespace fr::flightview {

const std::string_view kRptdecodeHelp =
    "Usage: rptdecode [--pretty | --summary] FILE.rpt\n"
    "       rptdecode --html OUT.html | --gpx OUT.gpx | --kml OUT.kml | --csv OUT.csv FILE.rpt\n"
    "       rptdecode --logbook OUT.html [--recursive] FOLDER\n"
    "       rptdecode --open FILE.rpt | FOLDER\n"
    "\n"
    "Decrypts a flight report (AES-256-CBC with the program's fixed key and IV),\n"
    "removes the PKCS#7 padding, decompresses the GZip stream, checks that the\n"
    "text is UTF-8 and valid JSON, and prints it on standard output.\n"
    "\n"
    "Without --pretty the JSON text is printed exactly as stored, followed by one\n"
    "line break (the stored text itself has none at its end).\n"
    "  --pretty   print the JSON indented by two blanks instead (members in the\n"
    "             stored order, numbers and strings as stored)\n"
    "  --summary  print a short readable summary of the flight instead (control\n"
    "             characters in the report's texts are shown escaped)\n"
    "  --html OUT.html\n"
    "             write the flight as one self-contained HTML page (map, profiles,\n"
    "             airport blocks, landing, events) to OUT.html instead of printing\n"
    "  --gpx OUT.gpx, --kml OUT.kml, --csv OUT.csv\n"
    "             write the track (UTC times, position, altitude, speeds) with\n"
    "             lift-off, 50 ft, touch-down and the events as GPX 1.1, KML 2.2\n"
    "             or CSV (RFC 4180, one sample a line)\n"
    "  --logbook OUT.html FOLDER\n"
    "             write one page with every report of FOLDER (a table with\n"
    "             totals and a map of every track), and each flight's page beside\n"
    "             it when missing or older than its report; reports that cannot\n"
    "             be read are listed on the page and on standard error\n"
    "  --recursive  with --logbook: the folders inside FOLDER as well\n"
    "  --open FILE.rpt | FOLDER\n"
    "             show the flight's page (or the folder's logbook) in the default\n"
    "             browser; the page is kept in the user's cache folder, so the\n"
    "             same report opens at once the second time; a file that is not\n"
    "             a report gives a page that says what is wrong\n"
    "  --help     print this text\n"
    "\n"
    "Files larger than 8 MiB, texts larger than 64 MiB, JSON nested more than 64\n"
    "levels or holding more than 4,000,000 values are refused: no report comes\n"
    "near (a 24-hour flight is a 0.7 MB file, 4.4 MB of text, 4 levels).\n"
    "\n"
    "On failure one line naming the problem goes to standard error, and the exit\n"
    "code tells which:\n"
    "   0  success\n"
    "   1  wrong command line\n"
    "   2  the file cannot be read (or is a directory)\n"
    "   3  the file is empty\n"
    "   4  the length is not a multiple of 16 (cut short or damaged)\n"
    "   5  wrong key: the file does not decrypt to a GZip stream\n"
    "   6  bad padding: the last block is damaged\n"
    "   7  truncated file: the GZip stream stops before its end\n"
    "   8  bad GZip stream (corrupt data, CRC or length mismatch, bytes after it)\n"
    "   9  the text is not UTF-8\n"
    "  10  the text is not valid JSON\n"
    "  11  the file is larger than 8 MiB\n"
    "  12  the decompressed text is larger than 64 MiB\n"
    "  13  the JSON is nested more than 64 levels deep\n"
    "  14  the JSON holds more than 4,000,000 values\n"
    "  15  out of memory\n";

namespace {

enum class Mode { Json, Pretty, Summary, Html, Gpx, Kml, Csv, Logbook, Open };

struct Option {
  std::string_view name;
  Mode mode;
  bool takesOutput;
};

constexpr Option kOptions[] = {
    {"--pretty", Mode::Pretty, false},  {"--summary", Mode::Summary, false},
    {"--html", Mode::Html, true},       {"--gpx", Mode::Gpx, true},
    {"--kml", Mode::Kml, true},         {"--csv", Mode::Csv, true},
    {"--logbook", Mode::Logbook, true}, {"--open", Mode::Open, false},
};

bool EndsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int RunRptdecode(const std::vector<std::string>& argv, const CommandSystem& system) {
  std::ostream& out = *system.out;
  std::ostream& err = *system.err;
  const auto fail = [&](const std::string& file, const Problem& problem) {
    err << Describe(file, problem) << '\n';
    return problem.code;
  };
  const auto usage = [&](const std::string& text) {
    err << "rptdecode: " << text << " (see --help)\n";
    return static_cast<int>(kUsage);
  };

  const int argc = static_cast<int>(argv.size());
  Mode mode = Mode::Json;
  bool modeSet = false;
  bool recursive = false;
  std::string output;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      out << kRptdecodeHelp;
      return kOk;
    }
    if (arg == "--recursive") {
      recursive = true;
      continue;
    }
    const Option* option = nullptr;
    for (const Option& o : kOptions) {
      if (arg == o.name) option = &o;
    }
    if (option != nullptr) {
      // --pretty with --summary keeps its old meaning: the summary wins.
      const bool textModes = (mode == Mode::Pretty || mode == Mode::Summary) &&
                             (option->mode == Mode::Pretty || option->mode == Mode::Summary);
      if (modeSet && mode != option->mode && !textModes) {
        return usage(
            "only one of --pretty/--summary, --html, --gpx, --kml, --csv, --logbook "
            "and --open at a time");
      }
      if (!(modeSet && mode == Mode::Summary && option->mode == Mode::Pretty)) mode = option->mode;
      modeSet = true;
      if (option->takesOutput) {
        if (i + 1 >= argc) {
          return usage(std::string(arg) + " needs the name of the file to write");
        }
        output = argv[++i];
        if (EndsWith(output, ".rpt") || EndsWith(output, ".RPT")) {
          return usage(std::string(arg) +
                       " takes the file to write first, then the report (a file named .rpt "
                       "would replace a report)");
        }
      }
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return usage("unknown option " + std::string(arg));
    } else if (file.empty()) {
      file = arg;
    } else {
      return usage("only one file can be decoded at a time");
    }
  }
  if (recursive && mode != Mode::Logbook) return usage("--recursive goes with --logbook");
  if (file.empty()) {
    return usage(mode == Mode::Logbook ? "no folder given" : "no file given");
  }

  if (mode == Mode::Logbook) {
    LogbookOptions options;
    options.recursive = recursive;
    const LogbookResult result = WriteLogbook(file, output, options);
    for (const LogbookSkip& s : result.skipped) {
      err << "rptdecode: " << EscapeControls(s.file) << ": skipped, " << EscapeControls(s.reason)
          << '\n';
    }
    if (!result.ok) {
      err << "rptdecode: " << EscapeControls(result.error) << '\n';
      return kUnreadable;
    }
    out << result.flights << " flights, " << result.skipped.size() << " skipped, "
        << result.pagesWritten << " flight pages written\n";
    return kOk;
  }

  if (mode == Mode::Open) {
    const bool noConsole = system.desktop && ReleaseOwnConsole();
    const OpenOutcome outcome = OpenInBrowser(file, system.cacheFolder, *system.browser);
    if (!outcome.error.empty() || !outcome.shown) {
      const std::string text = "rptdecode: cannot show " + file + ": " + outcome.error;
      err << EscapeControls(text) << '\n';
      ShowFailure(text, noConsole);
      return kUnreadable;
    }
    return outcome.isProblem ? outcome.problemCode : kOk;
  }

  const ReportText report = ReadReportText(file);
  if (!report.problem.ok()) return fail(file, report.problem);
  if (mode == Mode::Html || mode == Mode::Gpx || mode == Mode::Kml || mode == Mode::Csv) {
    // The writers need the whole tree; the caps checked above bound it.
    nlohmann::json parsed;
    try {
      parsed = nlohmann::json::parse(report.json);
    } catch (const nlohmann::json::exception& e) {
      return fail(file, Problem{kInvalidJson, std::string("invalid JSON: ") + e.what()});
    }
    const Flight flight = ReadFlight(parsed);
    std::string text;
    switch (mode) {
      case Mode::Html:
        text = HtmlPage(flight, ReadLandingAnalysis(file));
        break;
      case Mode::Gpx:
        text = GpxText(flight);
        break;
      case Mode::Kml:
        text = KmlText(flight);
        break;
      default:
        text = CsvText(flight);
        break;
    }
    const report::WriteResult written = report::WriteFileAtomically(output, text);
    if (!written.ok()) return fail(file, Problem{kUnreadable, written.message});
    return kOk;
  }
  if (mode == Mode::Summary) {
    const Problem problem = WriteSummary(report.json, out);
    if (!problem.ok()) return fail(file, problem);
  } else if (mode == Mode::Pretty) {
    WritePretty(report.json, out);
  } else {
    out << report.json << '\n';
  }
  out.flush();
  if (!out) {
    err << "rptdecode: cannot write to standard output\n";
    return kUnreadable;
  }
  return kOk;
}

}  // namespace fr::flightview
