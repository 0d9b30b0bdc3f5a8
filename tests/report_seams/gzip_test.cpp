// The GZip seam (zlib on every platform): round trips and the outcomes the
// report reader tells apart.
#include "report/gzip.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace fr::report {
namespace {

constexpr std::size_t kCap = std::size_t{64} << 20;

std::string RandomBytes(std::size_t n) {
  std::mt19937 random(7);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

TEST(GzipSeam, RoundTripsWhatever) {
  std::string json;
  for (int i = 0; i < 20000; ++i) json += "{\"TS\":" + std::to_string(1704446100 + 2 * i) + "},";
  struct Case {
    const char* name;
    std::string data;
  };
  const Case cases[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"NUL bytes and UTF-8", std::string("a\0b\0\xc3\xa9\xe2\x9c\x88", 9)},
      {"repetitive JSON", json},
      {"random 300 KiB (does not compress)", RandomBytes(300 << 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> gz = GzipCompress(c.data);
    ASSERT_TRUE(gz);
    EXPECT_EQ(gz->substr(0, 3), "\x1f\x8b\x08");
    const GunzipResult back = GunzipOne(*gz, kCap);
    EXPECT_EQ(back.outcome, GunzipOutcome::Complete) << back.detail;
    EXPECT_EQ(back.text, c.data);
  }
}

TEST(GzipSeam, TellsCutCorruptTrailingAndOversizedStreams) {
  const std::string text = RandomBytes(5000) + std::string(100000, 'a');
  const std::string gz = GzipCompress(text).value();
  std::string bad_crc = gz;
  bad_crc[gz.size() - 8] = static_cast<char>(bad_crc[gz.size() - 8] ^ 0x01);
  struct Case {
    const char* name;
    std::string gz;
    std::size_t cap;
    GunzipOutcome outcome;
  };
  const Case cases[] = {
      {"cut in the data", gz.substr(0, gz.size() / 2), kCap, GunzipOutcome::Incomplete},
      {"cut in the trailer", gz.substr(0, gz.size() - 3), kCap, GunzipOutcome::Incomplete},
      {"CRC mismatch", bad_crc, kCap, GunzipOutcome::Corrupt},
      {"bytes after the stream", gz + "x", kCap, GunzipOutcome::TrailingBytes},
      {"text one byte over the cap", gz, text.size() - 1, GunzipOutcome::TooLarge},
      {"text exactly at the cap", gz, text.size(), GunzipOutcome::Complete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GunzipResult r = GunzipOne(c.gz, c.cap);
    EXPECT_EQ(r.outcome, c.outcome) << r.detail;
    if (c.outcome != GunzipOutcome::Complete) {
      EXPECT_TRUE(r.text.empty());
    }
  }
}

}  // namespace
}  // namespace fr::report
