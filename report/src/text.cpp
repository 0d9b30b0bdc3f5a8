#include "report/text.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace fr::report {

namespace {

// Length of the well-formed UTF-8 sequence starting at bytes[i], or 0.
size_t Utf8SequenceLength(std::string_view bytes, size_t i) {
  const auto b0 = static_cast<uint8_t>(bytes[i]);
  if (b0 < 0x80) return 1;
  size_t len = 0;
  uint8_t lo = 0x80;
  uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (i + len > bytes.size()) return 0;
  const auto b1 = static_cast<uint8_t>(bytes[i + 1]);
  if (b1 < lo || b1 > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    const auto bk = static_cast<uint8_t>(bytes[i + k]);
    if (bk < 0x80 || bk > 0xBF) return 0;
  }
  return len;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Code points of the bytes 0x80-0x9F in Windows-1252; the undefined ones
// keep their C1 control value, as the Windows conversion functions do.
constexpr std::array<uint16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t len = Utf8SequenceLength(bytes, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string Windows1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b >= 0x80 && b <= 0x9F) {
      AppendUtf8(out, kCp1252High[b - 0x80]);
    } else {
      AppendUtf8(out, b);
    }
  }
  return out;
}

namespace {

// The text without a multi-byte sequence cut short at its end.
std::string_view WithoutCutTail(std::string_view bytes) {
  std::size_t lead = bytes.size();
  for (std::size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
    const auto c = static_cast<uint8_t>(bytes[bytes.size() - back]);
    if ((c & 0xC0U) != 0x80U) {
      lead = bytes.size() - back;
      break;
    }
  }
  if (lead == bytes.size()) return bytes;
  const auto c = static_cast<uint8_t>(bytes[lead]);
  const std::size_t wanted = c >= 0xF0U ? 4 : c >= 0xE0U ? 3 : c >= 0xC0U ? 2 : 1;
  return bytes.size() - lead < wanted ? bytes.substr(0, lead) : bytes;
}

}  // namespace

std::string ModuleTextToUtf8(std::string_view bytes, bool filledField) {
  if (filledField) {
    const std::string_view whole = WithoutCutTail(bytes);
    const bool multiByte = std::any_of(whole.begin(), whole.end(),
                                       [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
    if (whole.size() < bytes.size() && multiByte && IsValidUtf8(whole)) return std::string(whole);
  }
  const bool multiByte = std::any_of(bytes.begin(), bytes.end(),
                                     [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
  if (multiByte && IsValidUtf8(bytes)) return std::string(bytes);
  return Windows1252ToUtf8(bytes);
}

}  // namespace fr::report
