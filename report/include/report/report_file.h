// The report file: the flight record as compact JSON, UTF-8 encoded, in one
// GZip stream, encrypted with AES-256-CBC (PKCS#7 padding) under the fixed
// key and IV built into the program. The file holds nothing but the
// ciphertext. docs/report-format.md gives the key, the IV and the reading
// steps for the community's server.
//
// Nothing here throws: every failure comes back as a value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "report/record.h"

namespace fr::report {

// The step of a report write that failed.
enum class WriteError {
  None,
  CreateFolder,  // the report folder (or a missing parent) could not be created
  OpenTemp,      // the temporary file beside the report could not be created
  Write,         // writing the temporary file failed (disk full, size limit, I/O error)
  Flush,         // flushing the temporary file to the disk failed
  Close,         // closing the temporary file reported an error
  Rename,        // the temporary file could not be renamed to the report's name
  Compress,      // GZip compression failed (memory exhausted)
  Encrypt,       // the cipher failed (memory exhausted, library failure)
  Serialise,     // the record could not be turned into JSON text (memory exhausted)
};

// The outcome of a report write. On failure `message` names the step, the
// system's error text and the path concerned; `path` is the report's full
// path (empty when the failure came before the path was known).
struct [[nodiscard]] WriteResult {
  WriteError code = WriteError::None;
  std::string message;
  std::string path;
  bool ok() const { return code == WriteError::None; }
};

// The report's file name for a host time (seconds since 1970-01-01 00:00:00
// UTC): the UTC year as it prints, then month, day, hour, minute and second
// with two digits each, then ".rpt" (5 Jan 2024 09:07:03 -> 20240105090703.rpt).
// Independent of the locale and the time zone.
std::string ReportFileName(int64_t tickTime);

// The report step. Creates `folder` with any missing parents, names the file
// after `tickTime` (ReportFileName) inside it, serialises the record (ToJson)
// and writes it through AES_Encrypt. `folder` may end with a separator or not.
// Runs on the recording loop's worker thread; blocking (disk I/O).
WriteResult WriteReport(const JSON::Json_record& record, const std::string& folder,
                        int64_t tickTime);

// Compresses `data` into one GZip stream, encrypts it and writes the result as
// the file `path`, atomically: the bytes go to a temporary file in the same
// folder, which is flushed to the disk, closed and then renamed over `path`.
// An existing file at `path` is replaced as a whole; on any failure the
// temporary file is removed and `path` is left as it was, so a partial report
// never exists under the final name.
WriteResult AES_Encrypt(const std::string& path, std::string_view data);

// Why a report could not be read back.
enum class DecodeError {
  None,
  Empty,             // the file has no bytes
  NotBlockMultiple,  // the length is not a multiple of 16: cut short or damaged
  WrongKey,          // the first block does not decrypt to a GZip header: another key
                     // or IV, or not a report at all
  BadPadding,        // the key fits but the last block's PKCS#7 padding is invalid:
                     // the end of the file is damaged
  Truncated,         // the key fits but the GZip stream stops before its end: the file
                     // was cut short (at a block boundary)
  Gunzip,            // the GZip stream is corrupt (bad data, CRC or length mismatch,
                     // bytes after the stream)
  NotUtf8,           // the decompressed text is not well-formed UTF-8
  TooLarge,          // the decompressed text would exceed the caller's limit
};

struct DecodeResult {
  DecodeError code = DecodeError::None;
  std::string message;  // one line naming the problem; empty on success
  std::string json;     // the JSON text exactly as stored; empty on failure
};

// The largest decompressed text DecodeReport accepts unless told otherwise
// (a 24-hour flight is a few megabytes).
inline constexpr std::size_t kMaxReportTextBytes = std::size_t{512} << 20;

// Reads a report back: decrypts with the built-in key and IV, removes the
// padding, decompresses the GZip stream and checks the text is UTF-8. Does
// not parse the JSON. Inflating stops as soon as the text would exceed
// maxTextBytes (TooLarge), so memory stays bounded by that limit.
DecodeResult DecodeReport(std::string_view fileBytes,
                          std::size_t maxTextBytes = kMaxReportTextBytes);

// Short English names for messages and logs ("rename", "wrong key").
std::string_view ToString(WriteError code);
std::string_view ToString(DecodeError code);

}  // namespace fr::report
