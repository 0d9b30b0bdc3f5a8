// The flight record read back from its own JSON text (json.h): what the
// flight journal needs to rebuild a record after the recorder stopped.
//
// Reading the text ToJson wrote gives a record whose ToJson is the same
// text, byte for byte. Anything else is refused: text that is not JSON, a
// member missing or of the wrong type, an integer outside its field's range.
// Members the record does not have are ignored.
//
// Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "report/record.h"

namespace fr::report {

// On failure the target may be partly filled and error (when given) says
// which member was refused.
[[nodiscard]] bool FromJson(std::string_view text, JSON::Json_record& record, std::string* error);
[[nodiscard]] bool FromJson(std::string_view text, JSON::Json_start_record& block,
                            std::string* error);
[[nodiscard]] bool FromJson(std::string_view text, JSON::Json_arpt_data& block, std::string* error);
[[nodiscard]] bool FromJson(std::string_view text, JSON::Json_ldg_data& sample, std::string* error);
[[nodiscard]] bool FromJson(std::string_view text, JSON::Json_end_record& block,
                            std::string* error);
[[nodiscard]] bool FromJson(std::string_view text, JSON::Json_track& sample, std::string* error);
[[nodiscard]] bool FromJson(std::string_view text, JSON::Json_event_record& event,
                            std::string* error);

}  // namespace fr::report
