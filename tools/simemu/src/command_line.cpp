/*
 * Parses simemu's arguments into a CommandLine and runs the real-time loop that feeds a scenario
 * into the module while waiting for a stop. ParseCommandLine walks the arguments once and returns
 * on the first bad one with an error message. After the walk it checks that scenario-only options
 * come with --scenario. RunRealTime maps wall-clock time, scaled by the speed, to scenario seconds
 * and applies them every 50 ms. It ends on the deadline, at the scenario's end with
 * --exit-after-end, or when the wait callback reports a stop.
 */
#include "simemu/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "simemu/scenario_player.h"

namespace fr::simemu {

namespace {

// The whole text must be a number from 0.01 to 100; the negated range test also rejects NaN.
bool ParseSpeed(const char* text, double* out) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(value >= 0.01 && value <= 100.0)) return false;
  *out = value;
  return true;
}

#ifdef _WIN32
constexpr bool kHasRuntimeDirectory = false;
#else
constexpr bool kHasRuntimeDirectory = true;
#endif

}  // namespace

// Only the leading-digit test guards against a sign, because strtoull would otherwise turn "-1"
// into a huge value that wraps.
bool ParseUnsigned(const char* text, uint64_t max, uint64_t* out) {
  // strtoull accepts a sign and leading blanks; a number here has neither.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 lets strtoull read a 0x prefix as hexadecimal; errno catches values beyond unsigned
  // long long before the max test.
  const unsigned long long value = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || value > max) return false;
  *out = value;
  return true;
}

// Shows --dir only where kHasRuntimeDirectory is true, matching what ParseCommandLine accepts.
std::string UsageText() {
  std::string text = "usage: simemu ";
  if (kHasRuntimeDirectory) text += "[--dir DIR] ";
  text +=
      "[--sim-code N] [--xplane] [--fs98-only] [--module-version N]\n"
      "              [--seconds N]\n"
      "              [--scenario FILE [--speed X] [--loop-forever|--exit-after-end]\n"
      "                               [--no-landing-offsets]]\n"
      "  N may be decimal or 0x-prefixed hexadecimal; X from 0.01 to 100.\n"
      "  --seconds N ends the program after N seconds (0, the default: never).\n"
      "  After a scenario's end its last values stay, unless --loop-forever\n"
      "  starts it again or --exit-after-end ends the program (exit code 0).\n"
      "  --no-landing-offsets serves 0 at 0x030C and 0x11BA, as a module\n"
      "  without them (XPUIPC, an older FSUIPC).\n";
  return text;
}

CommandLineResult ParseCommandLine(int argc, const char* const* argv) {
  CommandLineResult result;
  CommandLine& line = result.line;
  bool speedGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The following argument, or null when this is the last one; options that take a value consume
    // it with ++i.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    uint64_t number = 0;
    // Builds the error result: "--seconds needs N" when no argument follows, or "bad value for
    // --seconds: 'x'" when one does but is rejected.
    const auto needsValue = [&](const char* what) {
      result.error = value == nullptr ? arg + " needs " + what
                                      : std::string("bad value for ") + arg + ": '" + value + "'";
      return result;
    };
    // Without a runtime directory, --dir falls through to "unexpected argument".
    if (arg == "--dir" && kHasRuntimeDirectory) {
      if (value == nullptr || *value == '\0') return needsValue("a directory");
      line.dir = value;
      ++i;
    } else if (arg == "--sim-code") {
      if (value == nullptr || !ParseUnsigned(value, 0xFFFF, &number)) return needsValue("N");
      line.config.simCode = static_cast<uint16_t>(number);
      ++i;
    } else if (arg == "--module-version") {
      if (value == nullptr || !ParseUnsigned(value, 0xFFFFFFFF, &number)) return needsValue("N");
      line.config.moduleVersion = static_cast<uint32_t>(number);
      ++i;
    } else if (arg == "--seconds") {
      // At most 86400, one day; 0 keeps the default, where RunRealTime never times out.
      if (value == nullptr || !ParseUnsigned(value, 86400, &number)) return needsValue("N");
      line.seconds = static_cast<uint32_t>(number);
      ++i;
    } else if (arg == "--scenario") {
      if (value == nullptr || *value == '\0') return needsValue("a file");
      line.scenarioPath = value;
      ++i;
    } else if (arg == "--speed") {
      if (value == nullptr || !ParseSpeed(value, &line.speed)) return needsValue("X");
      speedGiven = true;
      ++i;
    } else if ((arg == "--loop-forever" || arg == "--exit-after-end") &&
               line.afterEnd == AfterEnd::kHold) {
      line.afterEnd = arg == "--loop-forever" ? AfterEnd::kLoop : AfterEnd::kExit;
    } else if (arg == "--xplane") {
      line.config.xplane = true;
    } else if (arg == "--no-landing-offsets") {
      line.noLandingOffsets = true;
    } else if (arg == "--fs98-only") {
      line.config.serveUipcMain = false;
    } else {
      result.error = "unexpected argument '" + arg + "'";
      return result;
    }
  }
  // Checked after the loop so that --speed may come before --scenario.
  if (line.scenarioPath.empty() &&
      (speedGiven || line.afterEnd != AfterEnd::kHold || line.noLandingOffsets)) {
    result.error =
        "--speed, --loop-forever, --exit-after-end and --no-landing-offsets need --scenario";
    return result;
  }
  result.ok = true;
  return result;
}

RunEnd RunRealTime(const CommandLine& line, ScenarioPlayer* player, const WaitForStop& wait) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(line.seconds);
  const double end = player != nullptr ? player->EndSeconds() : 0.0;
  // Without a scenario nothing needs refreshing, so the loop only wakes once a second to check the
  // deadline.
  const auto step = std::chrono::milliseconds(player != nullptr ? 50 : 1000);
  for (;;) {
    const auto now = Clock::now();
    if (player != nullptr) {
      // Scenario seconds run faster than wall time by line.speed; with speed 2, 3 s of wall time
      // gives t = 6.
      const double elapsed = std::chrono::duration<double>(now - start).count() * line.speed;
      double t = elapsed;
      if (elapsed > end) {
        if (line.afterEnd == AfterEnd::kExit) return RunEnd::kScenarioEnded;
        // With an end of 10 s and an elapsed time of 25 s, fmod gives 5 s. With kHold, t runs past
        // the end and the player keeps the last values.
        if (line.afterEnd == AfterEnd::kLoop && end > 0) t = std::fmod(elapsed, end);
      }
      player->ApplyAt(t);
    }
    auto limit = step;
    if (line.seconds != 0) {
      if (now >= deadline) return RunEnd::kTimeUp;
      // Rounding up keeps a sub-millisecond remainder from becoming a zero wait that would spin;
      // the next pass then sees now at or past the deadline.
      limit = std::min(limit, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    }
    // The callback blocks for up to limit and returns true when a stop arrived.
    if (wait(limit)) return RunEnd::kStopped;
  }
}

}  // namespace fr::simemu
