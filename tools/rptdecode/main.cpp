// rptdecode: reads a report file (.rpt) and prints its JSON text.
//
// Exit codes, one per problem (also listed by --help and in
// docs/report-format.md). The decoding, the checks and the writers are in
// rptdecode_core.
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "html_page.h"
#include "rptdecode_core.h"

namespace {

using namespace fr::rptdecode;

constexpr std::string_view kHelp =
    "Usage: rptdecode [--pretty | --summary | --html OUT.html] FILE.rpt\n"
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
    "             airport blocks, events) to OUT.html instead of printing\n"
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

int Fail(const std::string& file, const Problem& problem) {
  std::cerr << Describe(file, problem) << '\n';
  return problem.code;
}

int Run(const std::vector<std::string>& argv) {
  const int argc = static_cast<int>(argv.size());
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

  const ReportText report = ReadReportText(file);
  if (!report.problem.ok()) return Fail(file, report.problem);
  if (!html.empty()) {
    // The page needs the whole tree; the caps checked above bound it.
    nlohmann::json parsed;
    try {
      parsed = nlohmann::json::parse(report.json);
    } catch (const nlohmann::json::exception& e) {
      return Fail(file, Problem{kInvalidJson, std::string("invalid JSON: ") + e.what()});
    }
    std::string error;
    if (!fr::rptdecode::WriteHtmlPage(parsed, html, &error)) {
      return Fail(file, Problem{kUnreadable, error});
    }
    return kOk;
  }
  if (summary) {
    const Problem problem = WriteSummary(report.json, std::cout);
    if (!problem.ok()) return Fail(file, problem);
  } else if (pretty) {
    WritePretty(report.json, std::cout);
  } else {
    std::cout << report.json << '\n';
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
    return Run(fr::rptdecode::CommandLineUtf8(argc, argv));
  } catch (const std::bad_alloc&) {
    std::cerr << "rptdecode: out of memory\n";
    return kOutOfMemory;
  } catch (const std::exception& e) {
    std::cerr << "rptdecode: " << e.what() << '\n';
    return kUsage;
  }
}
