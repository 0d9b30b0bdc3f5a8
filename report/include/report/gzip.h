// GZip (RFC 1952) for the report file, on zlib on every platform (linked
// statically on Windows).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fr::report {

// One GZip stream (deflate level 6, header time stamp 0) of the whole input.
// Empty optional when zlib fails (memory exhausted).
[[nodiscard]] std::optional<std::string> GzipCompress(std::string_view data);

enum class GunzipOutcome {
  Complete,       // one whole stream, nothing after it
  Incomplete,     // the input stops before the stream's end
  Corrupt,        // bad data, CRC or length mismatch
  TrailingBytes,  // bytes after the stream's end
  TooLarge,       // the text would exceed the cap
  NoMemory,
};

struct GunzipResult {
  GunzipOutcome outcome = GunzipOutcome::Corrupt;
  std::string text;    // the decompressed bytes when Complete, else empty
  std::string detail;  // zlib's message for a corrupt stream
};

// Decompresses exactly one GZip stream that must fill `gz`. Never produces
// more than `maxSize` bytes (TooLarge instead), so a hostile stream cannot
// exhaust memory.
[[nodiscard]] GunzipResult GunzipOne(std::string_view gz, std::size_t maxSize);

}  // namespace fr::report
