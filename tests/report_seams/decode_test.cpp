// Reading a report back through the cipher seam: every kind of file is
// decrypted exactly once, whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/cipher.h"
#include "report/gzip.h"
#include "report/report_file.h"
#include "report/report_file_internal.h"
#include "seam_test_support.h"

namespace fr::report {
namespace {

using testing::FromHex;

const std::string kKey =
    FromHex("fa8e3bd06382cc8d80ccf33d5c9df5d7cb2df52be2e8609aa73f83d9259a43ca");
const std::string kIv = FromHex("7c9fc29321d065aa1e8ff5f5055e0562");

std::string Encrypt(std::string_view plain, CipherPadding padding = CipherPadding::Pkcs7,
                    const std::string& key = kKey) {
  return EncryptAes256Cbc(key, kIv, plain, padding).value();
}

TEST(DecodeThroughSeam, DecryptsEachFileOnceWhole) {
  std::string json = "{\"start_rec\":{\"Acft\":\"Robin DR400 \\u00e9\"},\"tracks\":[";
  for (int i = 0; i < 3000; ++i) json += "{\"TS\":" + std::to_string(1704446100 + 2 * i) + "},";
  json += "{}]}";
  const std::string gz = GzipCompress(json).value();
  const std::string valid = Encrypt(gz);
  std::string other_key = kKey;
  other_key[5] = static_cast<char>(other_key[5] ^ 0x01);
  // The stream with a padding block whose last byte is not a count.
  std::string bad_pad = gz + std::string(16 - gz.size() % 16, '\x03');
  bad_pad.back() = '\x11';

  struct Case {
    const char* name;
    std::string file;
    DecodeError code;
  };
  const Case cases[] = {
      {"valid report", valid, DecodeError::None},
      {"another key", Encrypt(gz, CipherPadding::Pkcs7, other_key), DecodeError::WrongKey},
      {"bad padding", Encrypt(bad_pad, CipherPadding::None), DecodeError::BadPadding},
      {"cut at a block boundary", valid.substr(0, valid.size() - 48), DecodeError::Truncated},
      {"bytes after the stream", Encrypt(gz + "tail"), DecodeError::Gunzip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> decrypted;  // the length of each call's input
    const DecodeResult r = internal::DecodeReportWith(
        c.file, [&decrypted](std::string_view cipher, CipherPadding padding) {
          decrypted.push_back(cipher.size());
          return DecryptAes256Cbc(kKey, kIv, cipher, padding);
        });
    EXPECT_EQ(r.code, c.code) << r.message;
    EXPECT_EQ(decrypted, std::vector<std::size_t>{c.file.size()});
    if (c.code == DecodeError::None) {
      EXPECT_EQ(r.json, json);
    }
  }
}

}  // namespace
}  // namespace fr::report
