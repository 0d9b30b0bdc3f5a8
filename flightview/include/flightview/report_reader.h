// The report decoder behind the rptdecode tool, as a library: reading a
// report file with bounded memory, checking its JSON text without building a
// tree, and writing it back indented or summarised as a stream.
//
// Every reader here is bounded: the file, the decompressed text, the nesting
// depth and the number of JSON values each have a cap well above what any
// real report reaches (docs/report-format.md gives the figures). Nothing here
// recurses once per nesting level, and running out of memory comes back as
// a value (ExitCode::OutOfMemory), never as an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace fr::flightview {

// The tool's exit codes, one per problem (also listed by --help and in
// docs/report-format.md).
enum ExitCode : int {
  kOk = 0,
  kUsage = 1,
  kUnreadable = 2,  // cannot be opened or read, or it is a directory
  kEmpty = 3,
  kNotBlockMultiple = 4,
  kWrongKey = 5,
  kBadPadding = 6,
  kTruncated = 7,
  kBadGzip = 8,
  kNotUtf8 = 9,
  kInvalidJson = 10,
  kFileTooLarge = 11,   // the file is larger than kMaxFileBytes
  kTextTooLarge = 12,   // the decompressed text is larger than kMaxTextBytes
  kTooDeep = 13,        // arrays and objects nested deeper than kMaxDepth
  kTooManyValues = 14,  // more than kMaxValues JSON values
  kOutOfMemory = 15,
};

// The report of a 24-hour flight is a 0.7 MB file holding 4.4 MB of text,
// about 400,000 JSON values nested 4 deep. The caps leave a wide margin.
inline constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{8} << 20;  // 8 MiB
inline constexpr std::size_t kMaxTextBytes = std::size_t{64} << 20;       // 64 MiB
inline constexpr int kMaxDepth = 64;
inline constexpr std::size_t kMaxValues = 4'000'000;

// What went wrong: an exit code and one line without the file name.
struct Problem {
  int code = kOk;
  std::string message;
  bool ok() const { return code == kOk; }
};

// The JSON text of a report exactly as stored, checked: decrypted,
// decompressed, UTF-8, valid JSON within the caps above.
struct ReportText {
  Problem problem;
  std::string json;  // empty on failure
};

// The parsed report, for callers that need the whole tree.
struct ReportTree {
  Problem problem;
  nlohmann::json json;  // null on failure
};

// Which files ReadFileBounded opens.
enum class FileKinds {
  kAny,          // pipes and devices too (read, bounded, until they end)
  kRegularOnly,  // anything else is refused before it is opened
};

// A whole file read with a cap: at most `limit` + 1 bytes are ever read, so
// a file that grows while it is read or reports no size is bounded too.
struct BoundedFile {
  enum Status { kOk, kMissing, kDirectory, kNotRegular, kTooLarge, kUnreadable, kReadError };
  Status status = kUnreadable;
  std::uintmax_t size = 0;  // kTooLarge: the size the file system gave, 0 when unknown
  std::string bytes;        // kOk only
};
BoundedFile ReadFileBounded(const std::string& utf8Path, std::uintmax_t limit, FileKinds kinds);

// Reads the report file at `path` (a directory or a file over kMaxFileBytes
// is refused before anything is decoded) and checks its text.
ReportText ReadReportText(const std::string& path);

// ReadReportText, then the tree. The caps bound the tree too: at most
// kMaxValues values nested at most kMaxDepth deep.
ReportTree ReadReportJson(const std::string& path);

// Checks already decoded text: valid JSON, at most kMaxDepth levels and
// kMaxValues values. Streams through the text; builds nothing.
Problem CheckJsonText(std::string_view json);

// Writes `json` (valid JSON text) indented by two blanks, each member or
// element on its own line, in the stored order and with every number and
// string exactly as stored, followed by a line break. Token by token, with
// memory independent of the nesting depth.
void WritePretty(std::string_view json, std::ostream& out);

// Writes a short readable summary of the report `json` (text that passed
// CheckJsonText): start block, airport blocks with the first METAR line, the
// three samples, the 250 kt statistics, the track's sample count and time
// span, every event. Reads the text as a stream (twice) and keeps only the
// few values it prints; control characters from the report are shown
// escaped (\x1b, \u009b), never sent to the terminal.
Problem WriteSummary(std::string_view json, std::ostream& out);

// `text` with every C0 and C1 control character and DEL written as an escape
// (\t, \n, \r, \xHH, \u00HH); everything else as it is.
std::string EscapeControls(std::string_view text);

// The one-line message for `problem` about `path`, as the tool prints it.
std::string Describe(const std::string& path, const Problem& problem);

}  // namespace fr::flightview
