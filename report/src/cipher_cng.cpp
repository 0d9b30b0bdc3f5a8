// AES-256-CBC on Windows' CNG (bcrypt), which every Windows machine has.
#include <windows.h>
// <bcrypt.h> needs the types of <windows.h> first.
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <new>
#include <vector>

#include "report/cipher.h"

namespace fr::report {

namespace {

struct AlgorithmCloser {
  void operator()(void* algorithm) const { BCryptCloseAlgorithmProvider(algorithm, 0); }
};
using AlgorithmHandle = std::unique_ptr<void, AlgorithmCloser>;

struct KeyDestroyer {
  void operator()(void* key) const { BCryptDestroyKey(key); }
};
using KeyHandle = std::unique_ptr<void, KeyDestroyer>;

// Bytes that hold key material (the key as given, CNG's key schedule);
// wiped on destruction.
class SecretBytes {
 public:
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  ~SecretBytes() { WipeSecret(bytes_.data(), bytes_.size()); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  unsigned char* data() { return bytes_.data(); }
  ULONG size() const { return static_cast<ULONG>(bytes_.size()); }

 private:
  std::vector<unsigned char> bytes_;
};

std::optional<std::string> RunCipher(bool encrypt, std::string_view key, std::string_view iv,
                                     std::string_view input, CipherPadding padding) {
  const bool pkcs7 = padding == CipherPadding::Pkcs7;
  if (key.size() != kAes256KeySize || iv.size() != kAesBlockSize) return std::nullopt;
  if ((!pkcs7 || !encrypt) && input.size() % kAesBlockSize != 0) return std::nullopt;
  try {
    BCRYPT_ALG_HANDLE raw_algorithm = nullptr;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&raw_algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0))) {
      return std::nullopt;
    }
    const AlgorithmHandle algorithm(raw_algorithm);
    static constexpr wchar_t kCbc[] = BCRYPT_CHAIN_MODE_CBC;
    if (!BCRYPT_SUCCESS(BCryptSetProperty(algorithm.get(), BCRYPT_CHAINING_MODE,
                                          reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(kCbc)),
                                          sizeof(kCbc), 0))) {
      return std::nullopt;
    }
    DWORD object_size = 0;
    ULONG got = 0;
    if (!BCRYPT_SUCCESS(BCryptGetProperty(algorithm.get(), BCRYPT_OBJECT_LENGTH,
                                          reinterpret_cast<PUCHAR>(&object_size),
                                          sizeof(object_size), &got, 0))) {
      return std::nullopt;
    }
    // Declared before the key handle: the key is destroyed before its buffer.
    SecretBytes key_object(object_size);
    SecretBytes secret(key.size());
    std::copy(key.begin(), key.end(), secret.data());
    BCRYPT_KEY_HANDLE raw_key = nullptr;
    if (!BCRYPT_SUCCESS(BCryptGenerateSymmetricKey(algorithm.get(), &raw_key, key_object.data(),
                                                   key_object.size(), secret.data(), secret.size(),
                                                   0))) {
      return std::nullopt;
    }
    const KeyHandle cipher_key(raw_key);

    // CNG leaves the last cipher block in `chain`, so pieces continue the
    // chain where the previous one stopped.
    std::array<unsigned char, kAesBlockSize> chain{};
    std::copy(iv.begin(), iv.end(), chain.begin());
    std::string out;
    out.resize(input.size() + kAesBlockSize);
    std::size_t produced = 0;
    std::size_t consumed = 0;
    // CNG takes 32-bit lengths; pieces of 1 GiB (whole blocks) keep huge
    // inputs correct. Encryption with padding pads the last piece only, and
    // runs once even for an empty input (one block of padding).
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    bool first = true;
    while (consumed < input.size() || (first && encrypt && pkcs7)) {
      first = false;
      const std::size_t piece = std::min(kPiece, input.size() - consumed);
      const bool last = consumed + piece == input.size();
      const ULONG flags = encrypt && pkcs7 && last ? BCRYPT_BLOCK_PADDING : 0;
      auto* in = reinterpret_cast<PUCHAR>(const_cast<char*>(input.data() + consumed));
      auto* dst = reinterpret_cast<PUCHAR>(out.data() + produced);
      const auto room = static_cast<ULONG>(std::min<std::size_t>(out.size() - produced, ULONG_MAX));
      ULONG written = 0;
      const NTSTATUS status =
          encrypt ? BCryptEncrypt(cipher_key.get(), in, static_cast<ULONG>(piece), nullptr,
                                  chain.data(), static_cast<ULONG>(chain.size()), dst, room,
                                  &written, flags)
                  : BCryptDecrypt(cipher_key.get(), in, static_cast<ULONG>(piece), nullptr,
                                  chain.data(), static_cast<ULONG>(chain.size()), dst, room,
                                  &written, flags);
      if (!BCRYPT_SUCCESS(status)) return std::nullopt;
      consumed += piece;
      produced += written;
    }
    out.resize(produced);
    if (!encrypt && pkcs7) {
      // The padding is checked here rather than by CNG, with the rule every
      // platform shares, so a damaged end is refused the same way everywhere.
      const std::size_t pad = Pkcs7PaddingLength(out);
      if (pad == 0) return std::nullopt;
      out.resize(out.size() - pad);
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> EncryptAes256Cbc(std::string_view key, std::string_view iv,
                                            std::string_view plain, CipherPadding padding) {
  return RunCipher(true, key, iv, plain, padding);
}

std::optional<std::string> DecryptAes256Cbc(std::string_view key, std::string_view iv,
                                            std::string_view cipher, CipherPadding padding) {
  return RunCipher(false, key, iv, cipher, padding);
}

void WipeSecret(void* data, std::size_t size) {
  SecureZeroMemory(data, size);
}

}  // namespace fr::report
