// HMAC-SHA-256 and random bytes on Windows' CNG (bcrypt).
#include <windows.h>
// <bcrypt.h> needs the types of <windows.h> first.
#include <bcrypt.h>

#include <climits>
#include <memory>

#include "report/auth.h"

namespace fr::report {

namespace {

struct AlgorithmCloser {
  void operator()(void* algorithm) const { BCryptCloseAlgorithmProvider(algorithm, 0); }
};
using AlgorithmHandle = std::unique_ptr<void, AlgorithmCloser>;

struct HashDestroyer {
  void operator()(void* hash) const { BCryptDestroyHash(hash); }
};
using HashHandle = std::unique_ptr<void, HashDestroyer>;

}  // namespace

std::optional<Sha256Tag> HmacSha256(std::string_view key,
                                    std::initializer_list<std::string_view> parts) {
  if (key.size() > ULONG_MAX) return std::nullopt;
  BCRYPT_ALG_HANDLE raw_algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&raw_algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                  BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
    return std::nullopt;
  }
  const AlgorithmHandle algorithm(raw_algorithm);
  // No hash object buffer: CNG allocates and frees it with the hash handle.
  BCRYPT_HASH_HANDLE raw_hash = nullptr;
  static UCHAR no_key = 0;
  auto* k = key.empty() ? &no_key : reinterpret_cast<PUCHAR>(const_cast<char*>(key.data()));
  if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm.get(), &raw_hash, nullptr, 0, k,
                                       static_cast<ULONG>(key.size()), 0))) {
    return std::nullopt;
  }
  const HashHandle hash(raw_hash);
  for (std::string_view part : parts) {
    while (!part.empty()) {
      const std::size_t piece =
          part.size() > (std::size_t{1} << 30) ? (std::size_t{1} << 30) : part.size();
      if (!BCRYPT_SUCCESS(BCryptHashData(hash.get(),
                                         reinterpret_cast<PUCHAR>(const_cast<char*>(part.data())),
                                         static_cast<ULONG>(piece), 0))) {
        return std::nullopt;
      }
      part.remove_prefix(piece);
    }
  }
  Sha256Tag tag{};
  if (!BCRYPT_SUCCESS(
          BCryptFinishHash(hash.get(), tag.data(), static_cast<ULONG>(tag.size()), 0))) {
    return std::nullopt;
  }
  return tag;
}

bool RandomBytes(void* out, std::size_t size) {
  auto* p = static_cast<PUCHAR>(out);
  while (size > 0) {
    const ULONG piece = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    p += piece;
    size -= piece;
  }
  return true;
}

bool EqualInConstantTime(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  // volatile: the loop cannot be cut short at the first difference.
  volatile unsigned char result = diff;
  return result == 0;
}

}  // namespace fr::report
