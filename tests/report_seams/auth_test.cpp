// The HMAC-SHA-256 and random-byte seam: RFC 4231's vectors, which OpenSSL
// and CNG must both meet, and a message given in pieces.
#include "report/auth.h"

#include <gtest/gtest.h>

#include <string>

#include "seam_test_support.h"

namespace fr::report {
namespace {

using testing::FromHex;

std::string TagText(const std::optional<Sha256Tag>& tag) {
  if (!tag) return "(failed)";
  return std::string(reinterpret_cast<const char*>(tag->data()), tag->size());
}

TEST(HmacSha256, MeetsTheRfc4231Vectors) {
  struct Case {
    const char* name;
    std::string key;
    std::string data;
    const char* tag;
  };
  const Case cases[] = {
      {"1", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"6: key longer than a block", std::string(131, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7: key and data longer than a block", std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = FromHex(c.tag);
    EXPECT_EQ(TagText(HmacSha256(c.key, {c.data})), expected);
    // The same message in pieces, empty ones included.
    const std::string_view data(c.data);
    EXPECT_EQ(TagText(HmacSha256(c.key, {"", data.substr(0, 3), "", data.substr(3)})), expected);
  }
}

TEST(HmacSha256, AnEmptyKeyAndMessageAreAllowed) {
  // python3: hmac.new(b"", b"", hashlib.sha256).hexdigest()
  EXPECT_EQ(TagText(HmacSha256("", {})),
            FromHex("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"));
}

TEST(RandomBytes, FillsTheBufferWithFreshBytes) {
  std::string a(32, '\0');
  std::string b(32, '\0');
  ASSERT_TRUE(RandomBytes(a.data(), a.size()));
  ASSERT_TRUE(RandomBytes(b.data(), b.size()));
  EXPECT_NE(a, std::string(32, '\0'));
  EXPECT_NE(a, b);
  EXPECT_TRUE(RandomBytes(nullptr, 0));
}

TEST(EqualInConstantTime, ComparesWholeStrings) {
  EXPECT_TRUE(EqualInConstantTime("", ""));
  EXPECT_TRUE(EqualInConstantTime("tag", "tag"));
  EXPECT_FALSE(EqualInConstantTime("tag", "taG"));
  EXPECT_FALSE(EqualInConstantTime("Tag", "tag"));
  EXPECT_FALSE(EqualInConstantTime("tag", "ta"));
  EXPECT_FALSE(EqualInConstantTime(std::string("a\0b", 3), std::string("a\0c", 3)));
}

}  // namespace
}  // namespace fr::report
