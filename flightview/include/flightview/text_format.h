// Texts shared by the flight page, the logbook and the exports: escaping for
// HTML/XML and for JSON inside a script element, and the number, time and
// duration texts. Every function takes any bytes: what is not UTF-8 becomes
// U+FFFD, never passes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fr::flightview {

// Length of the well-formed UTF-8 sequence at text[i] (i < text.size()) and
// its code point, or 0 when the bytes there are not UTF-8.
std::size_t Utf8At(std::string_view text, std::size_t i, char32_t* cp);

// HTML text and attribute values, and XML character data and attributes:
// & < > " ' become character references; control characters other than tab,
// line feed and carriage return, and bytes that are not UTF-8, become U+FFFD.
std::string EscapeHtml(std::string_view text);

// A JSON string literal (with its quotes) that is safe inside a <script>
// element: besides the JSON escapes, < > & and U+2028, U+2029 are written as
// \u escapes; bytes that are not UTF-8 become U+FFFD.
std::string ScriptJsonString(std::string_view text);

// The text with bytes that are not UTF-8 and control characters other than
// tab, line feed and carriage return replaced by U+FFFD.
std::string CleanUtf8(std::string_view text);

// A number the shortest way that reads back the same ("null" when it is not
// finite); whole numbers without a decimal point.
std::string NumberText(double value);
// A number with a fixed count of decimals.
std::string Fixed(double value, int decimals);
std::string TwoDigits(int64_t value);

// A host time stamp (seconds since 1970-01-01 UTC) as "2024-05-14 12:00:08
// UTC"; out-of-range or fractional values as the bare number.
std::string UtcText(double ts);
// The same as "2024-05-14T12:00:08Z" (ISO 8601, the form GPX and KML take);
// empty when the value is not a whole second between 1970 and 9999.
std::string IsoUtcText(double ts);
// "1 h 02 min 03 s", "4 min 05 s", "6 s".
std::string DurationText(double seconds);

}  // namespace fr::flightview
