// The flight record as compact JSON text: the content of the report file.
#pragma once

#include <string>

#include "report/record.h"

namespace fr::report {

// The whole record as one compact JSON text, UTF-8 encoded, without
// white space outside strings and without a line break at the end.
//
// - Members are written in the fields' declaration order; an empty block,
//   array or array element is written as null.
// - Integers are plain decimal.
// - Doubles are written in the shortest form that reads back to the same
//   value, with a point and at least one digit after it (45.0, -1.3675,
//   0.0); where that form is exponent notation the mantissa also carries
//   the point (1.0e-05). NaN and infinities have no JSON form and are
//   written as 0.0.
// - Strings: quotation mark and backslash escaped with a backslash;
//   \b \t \n \f \r; every other character below U+0020, and U+0085, U+2028
//   and U+2029, as \u with four lower-case hex digits; all else as is.
//   Bytes that are not well-formed UTF-8 are replaced by U+FFFD, one per
//   maximal ill-formed subpart, so the text is always valid UTF-8.
//
// Pure function; safe to call from any thread on a record no other thread
// is changing.
[[nodiscard]] std::string ToJson(const JSON::Json_record& record);

// One part of the record as the same compact text it has inside the whole
// record's text (the flight journal stores the record part by part).
[[nodiscard]] std::string ToJson(const JSON::Json_start_record& block);
[[nodiscard]] std::string ToJson(const JSON::Json_arpt_data& block);
[[nodiscard]] std::string ToJson(const JSON::Json_ldg_data& sample);
[[nodiscard]] std::string ToJson(const JSON::Json_end_record& block);
[[nodiscard]] std::string ToJson(const JSON::Json_track& sample);
[[nodiscard]] std::string ToJson(const JSON::Json_event_record& event);

}  // namespace fr::report
