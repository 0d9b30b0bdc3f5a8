// The landing file's JSON as a tree, shared by the file and the journal's
// copy of the analysis (which holds the same result inside its own state).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "landing/analysis.h"

namespace fr::landing {

// The file's object; with fullPrecision every figure as it is, else rounded
// as docs/landing.md gives them.
[[nodiscard]] nlohmann::ordered_json LandingTree(const LandingResult& result, bool fullPrecision);

// The result of a parsed file's object, checked and bounded as
// ParseLandingJson checks it; no value when it is not one.
[[nodiscard]] std::optional<LandingResult> LandingFromTree(const nlohmann::json& tree);

}  // namespace fr::landing
