// HMAC-SHA-256 and random bytes for the journal. One interface, one
// implementation per platform chosen by the build: OpenSSL on Linux and
// macOS (auth_openssl.cpp), CNG's bcrypt on Windows (auth_cng.cpp).
// tests/report_seams holds the RFC 4231 vectors every implementation must
// meet.
//
// Thread-safe: every call sets up and releases its own state.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace fr::report {

constexpr std::size_t kSha256Size = 32;
using Sha256Tag = std::array<unsigned char, kSha256Size>;

// HMAC-SHA-256 under `key` (any length) of the concatenation of `parts`.
// Empty optional when the library fails (memory exhausted).
[[nodiscard]] std::optional<Sha256Tag> HmacSha256(std::string_view key,
                                                  std::initializer_list<std::string_view> parts);

// Fills `out` with `size` bytes from the system's cryptographic random
// source. False when the source fails.
[[nodiscard]] bool RandomBytes(void* out, std::size_t size);

// Compares two byte strings in a time that depends on their length only.
[[nodiscard]] bool EqualInConstantTime(std::string_view a, std::string_view b);

}  // namespace fr::report
