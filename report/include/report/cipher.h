// AES-256-CBC for the report file. One interface, one implementation per
// platform chosen by the build: OpenSSL's EVP on Linux and macOS
// (cipher_openssl.cpp), CNG's bcrypt on Windows (cipher_cng.cpp). Both give
// the same bytes for the same input; tests/report_seams holds the NIST
// SP 800-38A vectors every implementation must meet.
//
// Thread-safe: every call sets up and releases its own cipher state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fr::report {

constexpr std::size_t kAes256KeySize = 32;
constexpr std::size_t kAesBlockSize = 16;  // also the IV size

enum class CipherPadding {
  None,   // the input must be a whole number of blocks
  Pkcs7,  // 1 to 16 bytes added on encryption, checked and removed on decryption
};

// `key` must be 32 bytes and `iv` 16 bytes. Empty optional on any failure:
// wrong key or IV size, an input that is not a whole number of blocks where
// padding is None, an invalid PKCS#7 padding on decryption, or the library
// failing (memory exhausted).
[[nodiscard]] std::optional<std::string> EncryptAes256Cbc(std::string_view key, std::string_view iv,
                                                          std::string_view plain,
                                                          CipherPadding padding);
[[nodiscard]] std::optional<std::string> DecryptAes256Cbc(std::string_view key, std::string_view iv,
                                                          std::string_view cipher,
                                                          CipherPadding padding);

// The number of PKCS#7 padding bytes that end `plain` (1 to 16), or 0 when
// its end is not a valid padding. The same check on every platform.
[[nodiscard]] std::size_t Pkcs7PaddingLength(std::string_view plain);

// Overwrites key material in a way the compiler cannot drop as a dead store.
void WipeSecret(void* data, std::size_t size);

}  // namespace fr::report
