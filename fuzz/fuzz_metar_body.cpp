// The METAR body handling: the bytes libcurl hands to write_callback, in
// pieces of any size (also size * nmemb overflowing, and past a small cap),
// then the body-to-text conversion. Checks: a piece is taken whole or
// refused whole (the block and count unchanged), the block always ends with
// a zero byte after the count, never a byte is read past a piece; the text
// is cut at the first NUL, kept as it is when it is well-formed UTF-8 and
// otherwise read as Windows-1252, checked against a table of our own; the
// text is always well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "fuzz_utf8.h"
#include "metar_sink.h"

namespace {

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string FromWindows1252(std::string_view s) {
  static constexpr uint16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fr::weather::MemoryStruct sink;
  FUZZ_CHECK(sink.memory != nullptr);
  sink.cap = (data[0] & 0x80) != 0 ? size_t{1} << 20 : static_cast<size_t>(data[0]) * 8;
  size_t at = 1;
  std::string expected;
  bool anyTaken = false;  // the zero after the count exists once a piece was taken
  while (at + 2 <= size) {
    const uint8_t sizeSel = data[at];
    const uint8_t countSel = data[at + 1];
    at += 2;
    if (sizeSel == 0xFF) {
      // A product that overflows size_t: refused before any byte is read.
      auto piece = std::make_unique<char[]>(1);
      const size_t itemSize = size_t{1} << (32 + countSel % 16);
      const size_t items = (SIZE_MAX / itemSize) + 1 + countSel;
      FUZZ_CHECK(fr::weather::write_callback(piece.get(), itemSize, items, &sink) == 0);
      continue;
    }
    const size_t itemSize = sizeSel % 4;  // 0 to 3 bytes an item
    const size_t items = countSel;
    const size_t n = itemSize * items;
    if (n > size - at) break;
    auto piece = std::make_unique<char[]>(n == 0 ? 1 : n);
    std::memcpy(piece.get(), data + at, n);
    at += n;
    const size_t sizeBefore = sink.size;
    const size_t got = fr::weather::write_callback(piece.get(), itemSize, items, &sink);
    if (sizeBefore + n <= sink.cap) {
      FUZZ_CHECK(got == n);
      expected.append(piece.get(), n);
      anyTaken = true;
    } else {
      FUZZ_CHECK(got == 0);
    }
    FUZZ_CHECK(sink.size == expected.size());
    if (anyTaken) FUZZ_CHECK(sink.memory.get()[sink.size] == '\0');
  }
  FUZZ_CHECK(std::memcmp(sink.memory.get(), expected.data(), expected.size()) == 0);

  const std::string text = fr::weather::BodyText(sink.memory.get(), sink.size);
  const std::string_view cut = std::string_view(expected).substr(0, expected.find('\0'));
  FUZZ_CHECK(text.find('\0') == std::string::npos);
  FUZZ_CHECK(WellFormed(text));
  FUZZ_CHECK(text == (WellFormed(cut) ? std::string(cut) : FromWindows1252(cut)));
  return 0;
}
