// The cipher seam: the same answers from OpenSSL (Linux) and CNG (Windows,
// run under Wine).
#include "report/cipher.h"

#include <gtest/gtest.h>

#include <string>

#include "seam_test_support.h"

namespace fr::report {
namespace {

using testing::FromHex;

// NIST SP 800-38A, F.2.5 CBC-AES256.Encrypt and F.2.6 CBC-AES256.Decrypt.
const std::string kKey =
    FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const std::string kIv = FromHex("000102030405060708090a0b0c0d0e0f");
const std::string kPlain = FromHex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
const std::string kCipher = FromHex(
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");

TEST(CipherSeam, NistSp800_38aVectorsBlockByBlockAndWhole) {
  // Each prefix of the four blocks is itself a valid CBC vector: this catches
  // an implementation that restarts the chain or drops a block.
  for (std::size_t blocks = 1; blocks <= 4; ++blocks) {
    SCOPED_TRACE(blocks);
    const std::size_t n = blocks * kAesBlockSize;
    EXPECT_EQ(EncryptAes256Cbc(kKey, kIv, kPlain.substr(0, n), CipherPadding::None),
              kCipher.substr(0, n));
    EXPECT_EQ(DecryptAes256Cbc(kKey, kIv, kCipher.substr(0, n), CipherPadding::None),
              kPlain.substr(0, n));
  }
}

TEST(CipherSeam, Pkcs7PadsOneToSixteenBytesAndRoundTrips) {
  for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 64u}) {
    SCOPED_TRACE(length);
    std::string plain;
    for (std::size_t i = 0; i < length; ++i) plain.push_back(static_cast<char>(i * 37 + 5));
    const std::optional<std::string> cipher =
        EncryptAes256Cbc(kKey, kIv, plain, CipherPadding::Pkcs7);
    ASSERT_TRUE(cipher);
    const std::size_t pad = kAesBlockSize - length % kAesBlockSize;
    ASSERT_EQ(cipher->size(), length + pad);

    // Decrypted without removing it, the padding is `pad` bytes of value pad,
    // after the plaintext itself.
    const std::optional<std::string> raw =
        DecryptAes256Cbc(kKey, kIv, *cipher, CipherPadding::None);
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw, plain + std::string(pad, static_cast<char>(pad)));
    EXPECT_EQ(DecryptAes256Cbc(kKey, kIv, *cipher, CipherPadding::Pkcs7), plain);
  }
  // The whole NIST plaintext: its four cipher blocks, then the padding block.
  const std::optional<std::string> padded =
      EncryptAes256Cbc(kKey, kIv, kPlain, CipherPadding::Pkcs7);
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->substr(0, 64), kCipher);
}

TEST(CipherSeam, RefusesBadPaddingAndBadSizes) {
  struct Case {
    const char* name;
    std::string last_block;  // the decrypted last block
  };
  const Case bad_padding[] = {
      {"count 0", std::string(15, 'a') + '\0'},
      {"count 17", std::string(15, 'a') + '\x11'},
      {"count 255", std::string(15, 'a') + '\xff'},
      {"bytes before the count differ", std::string(13, 'a') + "\x04\x03\x03"},
      {"count 4, one byte 5", std::string(12, 'a') + "\x05\x04\x04\x04"},
  };
  for (const Case& c : bad_padding) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.last_block.size(), kAesBlockSize);
    const std::string cipher =
        EncryptAes256Cbc(kKey, kIv, kPlain + c.last_block, CipherPadding::None).value();
    EXPECT_FALSE(DecryptAes256Cbc(kKey, kIv, cipher, CipherPadding::Pkcs7));
    EXPECT_EQ(Pkcs7PaddingLength(kPlain + c.last_block), 0u);
  }
  EXPECT_EQ(Pkcs7PaddingLength(std::string(16, '\x10')), 16u);
  EXPECT_EQ(Pkcs7PaddingLength("abc\x01"), 1u);

  EXPECT_FALSE(EncryptAes256Cbc(kKey.substr(0, 16), kIv, kPlain, CipherPadding::Pkcs7));
  EXPECT_FALSE(EncryptAes256Cbc(kKey, kIv.substr(0, 8), kPlain, CipherPadding::Pkcs7));
  EXPECT_FALSE(EncryptAes256Cbc(kKey, kIv, kPlain.substr(0, 20), CipherPadding::None));
  EXPECT_FALSE(DecryptAes256Cbc(kKey, kIv, kCipher.substr(0, 20), CipherPadding::None));
  EXPECT_FALSE(DecryptAes256Cbc(kKey, kIv, kCipher.substr(0, 20), CipherPadding::Pkcs7));
  EXPECT_FALSE(DecryptAes256Cbc(kKey, kIv, "", CipherPadding::Pkcs7));
  EXPECT_EQ(EncryptAes256Cbc(kKey, kIv, "", CipherPadding::None), "");
}

TEST(CipherSeam, LargeInputMatchesBlockwiseChain) {
  // 1 MiB through one call equals the same bytes fed as 64 KiB pieces, each
  // chained on the previous piece's last cipher block.
  std::string plain(1 << 20, '\0');
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 131 + (i >> 9));
  const std::string whole = EncryptAes256Cbc(kKey, kIv, plain, CipherPadding::None).value();
  std::string chained;
  std::string iv = kIv;
  constexpr std::size_t kPiece = 64 << 10;
  for (std::size_t at = 0; at < plain.size(); at += kPiece) {
    chained += EncryptAes256Cbc(kKey, iv, plain.substr(at, kPiece), CipherPadding::None).value();
    iv = chained.substr(chained.size() - kAesBlockSize);
  }
  EXPECT_EQ(whole, chained);
  EXPECT_EQ(DecryptAes256Cbc(kKey, kIv, whole, CipherPadding::None), plain);
}

}  // namespace
}  // namespace fr::report
