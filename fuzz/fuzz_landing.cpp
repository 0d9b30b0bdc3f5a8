// The landing file reader (landing/landing_file.h) and the analysis's state
// restore, both fed bytes that may come from any file beside a report or a
// damaged journal. Checks: a file that reads is within the documented
// bounds and reads back the same after being written again (the writer's
// rounding applied once); a state that restores saves and restores again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "landing/analysis.h"
#include "landing/landing_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto result = fr::landing::ParseLandingJson(text)) {
    FUZZ_CHECK(text.size() <= fr::landing::kMaxLandingFileBytes);
    FUZZ_CHECK(result->contacts.size() <= 1000);
    FUZZ_CHECK(result->grade.size() <= 1);
    FUZZ_CHECK(result->gradedContact < static_cast<int32_t>(result->contacts.size()));
    const std::string once = fr::landing::LandingJson(*result);
    const auto again = fr::landing::ParseLandingJson(once);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(fr::landing::LandingJson(*again) == once);
    (void)fr::landing::Summarize(*result);
  }
  fr::landing::LandingAnalysis analysis;
  if (analysis.RestoreState(std::string(text))) {
    fr::landing::LandingAnalysis copy;
    FUZZ_CHECK(copy.RestoreState(analysis.SaveState()));
  }
  return 0;
}
