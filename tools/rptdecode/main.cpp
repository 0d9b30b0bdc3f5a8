// rptdecode: reads a report file (.rpt) and prints its JSON text.
//
// Exit codes, one per problem (also listed by --help and in
// docs/report-format.md).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "html_page.h"
#include "report/report_file.h"

namespace {

enum Exit : int {
  kOk = 0,
  kUsage = 1,
  kUnreadable = 2,
  kEmpty = 3,
  kNotBlockMultiple = 4,
  kWrongKey = 5,
  kBadPadding = 6,
  kTruncated = 7,
  kBadGzip = 8,
  kNotUtf8 = 9,
  kInvalidJson = 10,
};

constexpr std::string_view kHelp =
    "Usage: rptdecode [--pretty | --summary | --html OUT.html] FILE.rpt\n"
    "\n"
    "Decrypts a flight report (AES-256-CBC with the program's fixed key and IV),\n"
    "removes the PKCS#7 padding, decompresses the GZip stream, checks that the\n"
    "text is UTF-8 and valid JSON, and prints it on standard output.\n"
    "\n"
    "Without --pretty the JSON text is printed exactly as stored, followed by one\n"
    "line break (the stored text itself has none at its end).\n"
    "  --pretty   print the JSON indented by two blanks instead\n"
    "  --summary  print a short readable summary of the flight instead\n"
    "  --html OUT.html\n"
    "             write the flight as one self-contained HTML page (map, profiles,\n"
    "             airport blocks, events) to OUT.html instead of printing\n"
    "  --help     print this text\n"
    "\n"
    "On failure one line naming the problem goes to standard error, and the exit\n"
    "code tells which:\n"
    "   0  success\n"
    "   1  wrong command line\n"
    "   2  the file cannot be read\n"
    "   3  the file is empty\n"
    "   4  the length is not a multiple of 16 (cut short or damaged)\n"
    "   5  wrong key: the file does not decrypt to a GZip stream\n"
    "   6  bad padding: the last block is damaged\n"
    "   7  truncated file: the GZip stream stops before its end\n"
    "   8  bad GZip stream (corrupt data, CRC or length mismatch, bytes after it)\n"
    "   9  the text is not UTF-8\n"
    "  10  the text is not valid JSON\n";

int ExitFor(fr::report::DecodeError code) {
  using fr::report::DecodeError;
  switch (code) {
    case DecodeError::None:
      return kOk;
    case DecodeError::Empty:
      return kEmpty;
    case DecodeError::NotBlockMultiple:
      return kNotBlockMultiple;
    case DecodeError::WrongKey:
      return kWrongKey;
    case DecodeError::BadPadding:
      return kBadPadding;
    case DecodeError::Truncated:
      return kTruncated;
    case DecodeError::Gunzip:
      return kBadGzip;
    case DecodeError::NotUtf8:
      return kNotUtf8;
  }
  return kBadGzip;
}

// Text of a member, or a dash when it is missing or not of the expected kind.
std::string Text(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return "-";
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return "-";
  if (it->is_string()) {
    const std::string& text = it->get_ref<const std::string&>();
    return text == std::string(1, '\0') ? "(not set)" : text;
  }
  return it->dump();
}

std::string FirstLine(const std::string& text) {
  const auto end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end) + " ...";
}

void PrintAirport(std::ostream& out, const char* title, const nlohmann::json& block) {
  out << title << ": IAS " << Text(block, "IAS") << " kt, HDG " << Text(block, "HDG") << ", QNH "
      << Text(block, "QNH") << " hPa, wind " << Text(block, "WdDeg") << "/" << Text(block, "WdKts")
      << " kt, OAT " << Text(block, "OAT") << " C, fuel " << Text(block, "Fuel") << " kg, ZFW "
      << Text(block, "ZFW") << " kg\n";
  std::string metar = "-";
  if (block.is_object() && block.contains("Metar") && block["Metar"].is_array() &&
      !block["Metar"].empty()) {
    metar = FirstLine(Text(block["Metar"][0], "RawText"));
  }
  out << "  METAR: " << metar << '\n';
}

void PrintSample(std::ostream& out, const char* title, const nlohmann::json& sample) {
  out << title << ": TS " << Text(sample, "TS") << ", radio alt " << Text(sample, "RadioAlt")
      << " ft, vario " << Text(sample, "Vario") << " ft/min, IAS " << Text(sample, "ias")
      << " kt\n";
}

void PrintSummary(std::ostream& out, const nlohmann::json& report) {
  const nlohmann::json empty = nlohmann::json::object();
  auto block = [&](const char* key) -> const nlohmann::json& {
    return report.is_object() && report.contains(key) ? report[key] : empty;
  };
  const nlohmann::json& start = block("start_rec");
  out << "Start: " << Text(start, "Clk_simu_Z") << ", aircraft " << Text(start, "Acft")
      << ", recorder " << Text(start, "Duzorav") << '\n';
  PrintAirport(out, "Take-off", block("take_off"));
  PrintSample(out, "Lift-off", block("lift_off"));
  PrintSample(out, "50 ft", block("fifty"));
  PrintSample(out, "Touch-down", block("touch_down"));
  PrintAirport(out, "Landing", block("landing"));
  const nlohmann::json& end = block("end_rec");
  out << "Above 250 kt below FL100: " << Text(end, "FL100SpdTime") << " s, highest "
      << Text(end, "FL100SpdMax") << " kt\n";
  const nlohmann::json& tracks = block("tracks");
  std::size_t samples = 0;
  if (tracks.is_array()) {
    for (const auto& sample : tracks) samples += sample.is_object() ? 1 : 0;
  }
  out << "Track: " << samples << " sample(s)";
  if (samples > 0) {
    out << ", from TS " << Text(tracks.front(), "TS") << " to TS " << Text(tracks.back(), "TS");
  }
  out << '\n';
  const nlohmann::json& events = block("event");
  out << "Events:\n";
  if (events.is_array()) {
    for (const auto& event : events) {
      if (event.is_object())
        out << "  " << Text(event, "TS") << "  " << Text(event, "event") << '\n';
    }
  }
}

// The stored text as JSON. Every nlohmann failure counts as invalid JSON:
// besides syntax errors it refuses numbers that overflow a double (1e999),
// which no writer of ours produces but a damaged or foreign file can hold.
bool ParseJson(const std::string& text, nlohmann::json* parsed, std::string* problem) {
  try {
    *parsed = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    *problem = e.what();
    return false;
  }
  return true;
}

int Fail(const std::string& file, std::string_view problem, int code) {
  std::cerr << "rptdecode: " << file << ": " << problem << '\n';
  return code;
}

int Run(int argc, char** argv) {
  bool pretty = false;
  bool summary = false;
  std::string html;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      return kOk;
    }
    if (arg == "--pretty") {
      pretty = true;
    } else if (arg == "--summary") {
      summary = true;
    } else if (arg == "--html") {
      if (i + 1 >= argc) {
        std::cerr << "rptdecode: --html needs the name of the page to write (see --help)\n";
        return kUsage;
      }
      html = argv[++i];
      if (html.size() >= 4 && html.compare(html.size() - 4, 4, ".rpt") == 0) {
        std::cerr << "rptdecode: --html takes the page to write first, then the report "
                     "(a page named .rpt would replace a report; see --help)\n";
        return kUsage;
      }
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      std::cerr << "rptdecode: unknown option " << arg << " (see --help)\n";
      return kUsage;
    } else if (file.empty()) {
      file = arg;
    } else {
      std::cerr << "rptdecode: only one file can be decoded at a time (see --help)\n";
      return kUsage;
    }
  }
  if (file.empty()) {
    std::cerr << "rptdecode: no file given (see --help)\n";
    return kUsage;
  }

  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(file, "cannot open the file", kUnreadable);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return Fail(file, "cannot read the file", kUnreadable);
  const std::string bytes = std::move(buffer).str();

  const fr::report::DecodeResult decoded = fr::report::DecodeReport(bytes);
  if (decoded.code != fr::report::DecodeError::None) {
    return Fail(file, decoded.message, ExitFor(decoded.code));
  }

  nlohmann::json parsed;
  std::string problem;
  if (!ParseJson(decoded.json, &parsed, &problem)) {
    return Fail(file, "invalid JSON: " + problem, kInvalidJson);
  }
  if (!html.empty()) {
    std::string error;
    if (!fr::rptdecode::WriteHtmlPage(parsed, html, &error)) return Fail(file, error, kUnreadable);
    return kOk;
  }
  if (summary) {
    PrintSummary(std::cout, parsed);
  } else if (pretty) {
    std::cout << parsed.dump(2) << '\n';
  } else {
    std::cout << decoded.json << '\n';
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "rptdecode: cannot write to standard output\n";
    return kUnreadable;
  }
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "rptdecode: " << e.what() << '\n';
    return kUsage;
  }
}
