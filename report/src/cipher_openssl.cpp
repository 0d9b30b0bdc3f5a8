// AES-256-CBC on OpenSSL's EVP interface (Linux, macOS).
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <new>

#include "report/cipher.h"

namespace fr::report {

namespace {

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

std::optional<std::string> RunCipher(bool encrypt, std::string_view key, std::string_view iv,
                                     std::string_view input, CipherPadding padding) {
  const bool pkcs7 = padding == CipherPadding::Pkcs7;
  if (key.size() != kAes256KeySize || iv.size() != kAesBlockSize) return std::nullopt;
  if ((!pkcs7 || !encrypt) && input.size() % kAesBlockSize != 0) return std::nullopt;
  try {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1) {
      return std::nullopt;
    }
    if (EVP_CIPHER_CTX_set_padding(ctx.get(), pkcs7 ? 1 : 0) != 1) return std::nullopt;
    std::string out;
    out.resize(input.size() + kAesBlockSize);
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    std::size_t produced = 0;
    std::size_t consumed = 0;
    // EVP takes int lengths; pieces of 1 GiB keep huge inputs correct.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    while (consumed < input.size()) {
      const std::size_t piece = std::min(kPiece, input.size() - consumed);
      int n = 0;
      if (EVP_CipherUpdate(ctx.get(), dst + produced, &n,
                           reinterpret_cast<const unsigned char*>(input.data() + consumed),
                           static_cast<int>(piece)) != 1) {
        return std::nullopt;
      }
      consumed += piece;
      produced += static_cast<std::size_t>(n);
    }
    int n = 0;
    if (EVP_CipherFinal_ex(ctx.get(), dst + produced, &n) != 1) return std::nullopt;
    produced += static_cast<std::size_t>(n);
    out.resize(produced);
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
  OPENSSL_cleanse(data, size);
}

}  // namespace fr::report
