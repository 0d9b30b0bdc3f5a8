// The building blocks of the report file, exposed for tests and tools
// (known-answer vectors, files made with another key, crafted streams).
// Not for the application: it writes reports through report_file.h only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "report/report_file.h"

namespace fr::report::internal {

// One GZip stream (RFC 1952, deflate level 6) of the whole input. Empty
// optional when zlib fails (memory exhausted).
std::optional<std::string> GzipCompress(std::string_view data);

// AES-256-CBC. `key` must be 32 bytes and `iv` 16 bytes, otherwise the result
// is empty. With `pkcs7` the plaintext is padded (1 to 16 bytes) and the
// padding checked and removed on decryption; without it the input length must
// be a multiple of 16. Empty optional on any failure (bad padding included).
std::optional<std::string> Aes256CbcEncrypt(std::string_view key, std::string_view iv,
                                            std::string_view plain, bool pkcs7);
std::optional<std::string> Aes256CbcDecrypt(std::string_view key, std::string_view iv,
                                            std::string_view cipher, bool pkcs7);

// DecodeReport with the given key and IV instead of the built-in ones.
DecodeResult DecodeReportWithKey(std::string_view fileBytes, std::string_view key,
                                 std::string_view iv);

}  // namespace fr::report::internal
