// JSON read with a bound on its nesting, for text from a file or a journal
// that anything may have written: the parser itself keeps no deep stack,
// but writing a tree back out (dump) recurses once per level.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace fr::landing {

// Deeper than any landing file or state: a file nested beyond it is not ours.
inline constexpr int kMaxJsonDepth = 16;

// The parsed text, or no value when it is not JSON or nests too deep.
inline std::optional<nlohmann::json> ParseShallowJson(std::string_view text) {
  bool tooDeep = false;
  nlohmann::json::parser_callback_t bound = [&tooDeep](int depth, nlohmann::json::parse_event_t,
                                                       nlohmann::json&) {
    if (depth > kMaxJsonDepth) tooDeep = true;
    return !tooDeep;
  };
  nlohmann::json j = nlohmann::json::parse(text, bound, false);
  if (tooDeep || j.is_discarded()) return std::nullopt;
  return j;
}

}  // namespace fr::landing
