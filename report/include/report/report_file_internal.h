// The building blocks of the report file, exposed for tests and tools
// (known-answer vectors, files made with another key, crafted streams).
// Not for the application: it writes reports through report_file.h only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "report/cipher.h"
#include "report/gzip.h"
#include "report/report_file.h"

namespace fr::report::internal {

// One GZip stream (RFC 1952, deflate level 6) of the whole input. Empty
// optional when zlib fails (memory exhausted).
inline std::optional<std::string> GzipCompress(std::string_view data) {
  return report::GzipCompress(data);
}

// AES-256-CBC. `key` must be 32 bytes and `iv` 16 bytes, otherwise the result
// is empty. With `pkcs7` the plaintext is padded (1 to 16 bytes) and the
// padding checked and removed on decryption; without it the input length must
// be a multiple of 16. Empty optional on any failure (bad padding included).
inline std::optional<std::string> Aes256CbcEncrypt(std::string_view key, std::string_view iv,
                                                   std::string_view plain, bool pkcs7) {
  return EncryptAes256Cbc(key, iv, plain, pkcs7 ? CipherPadding::Pkcs7 : CipherPadding::None);
}
inline std::optional<std::string> Aes256CbcDecrypt(std::string_view key, std::string_view iv,
                                                   std::string_view cipher, bool pkcs7) {
  return DecryptAes256Cbc(key, iv, cipher, pkcs7 ? CipherPadding::Pkcs7 : CipherPadding::None);
}

// DecodeReport with the given key and IV instead of the built-in ones.
DecodeResult DecodeReportWithKey(std::string_view fileBytes, std::string_view key,
                                 std::string_view iv);

// The decryption DecodeReport runs, with the key and IV already bound in.
using ReportDecryptor =
    std::function<std::optional<std::string>(std::string_view cipher, CipherPadding padding)>;

// DecodeReport through `decrypt`, which it calls once, on the whole file.
DecodeResult DecodeReportWith(std::string_view fileBytes, const ReportDecryptor& decrypt,
                              std::size_t maxTextBytes = kMaxReportTextBytes);

}  // namespace fr::report::internal
