#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "weather/metar.h"

namespace fr::weather {

namespace {

// The box reaches this far on each side of the position, in degrees.
constexpr double kBoxHalfWidth = 0.08;

}  // namespace

std::string FormatG15(double value) {
  // Negative zero cannot come out of the box arithmetic (x - 0.08 and
  // x + 0.08 are never -0); a caller passing -0 gets "0" like +0.
  if (value == 0.0) return "0";
  // Spelled as .NET's invariant symbols would be, so the query stays plain
  // ASCII; the recorder never passes these.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // std::to_chars with a precision follows printf's %.15g: fixed notation
  // for decimal exponents -4..14, trailing zeros removed, exponent with a
  // sign and at least two digits. It never looks at the locale.
  std::array<char, 32> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::general, 15);
  std::string text(buffer.data(), ec == std::errc{} ? end : buffer.data());
  std::replace(text.begin(), text.end(), 'e', 'E');
  return text;
}

std::string MetarUrl(const std::string& base, double lat, double lon) {
  const double south = lat - kBoxHalfWidth;
  const double west = lon - kBoxHalfWidth;
  const double north = lat + kBoxHalfWidth;
  const double east = lon + kBoxHalfWidth;
  return base + "/api/data/metar?bbox=" + FormatG15(south) + "," + FormatG15(west) + "," +
         FormatG15(north) + "," + FormatG15(east);
}

}  // namespace fr::weather
