// The simemu program's command line and its real-time run, shared by the
// POSIX and the Windows program: the same options, the same scenario clock.
// Only the way the module is served and the way a stop request arrives
// differ between the two mains.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "modserver/module.h"

namespace fr::simemu {
// The module itself is the module server's (modserver/).
using modserver::Module;

class ScenarioPlayer;

// What happens once the scenario's last keyframe has passed.
enum class AfterEnd { kHold, kLoop, kExit };

struct CommandLine {
  Module::Config config;
  std::string dir;  // runtime directory of the POSIX transport; empty: the default
  std::string scenarioPath;
  double speed = 1.0;  // 0.01 to 100
  AfterEnd afterEnd = AfterEnd::kHold;
  uint32_t seconds = 0;  // serve this long (host seconds); 0: until stopped
  // --no-landing-offsets: the scenario is played as by a module without
  // 0x030C and 0x11BA (both answer 0), whatever its header says.
  bool noLandingOffsets = false;
};

struct CommandLineResult {
  bool ok = false;
  std::string error;  // why the command line was refused (empty when ok)
  CommandLine line;
};

// Parses argv[1..]. `--dir` exists only where the POSIX transport is served.
[[nodiscard]] CommandLineResult ParseCommandLine(int argc, const char* const* argv);

// The usage text, for standard error.
[[nodiscard]] std::string UsageText();

// A whole unsigned number, decimal or 0x-prefixed hexadecimal, at most max.
[[nodiscard]] bool ParseUnsigned(const char* text, uint64_t max, uint64_t* out);

// Waits up to `limit` for a stop request (Ctrl-C, SIGTERM...); true when one
// arrived.
using WaitForStop = std::function<bool(std::chrono::milliseconds limit)>;

// Serves in real time until a stop request, the --seconds limit, or (with
// --exit-after-end) the scenario's end. With a player, the scenario's clock
// is host time since the call scaled by the speed, and its values are
// applied every 50 ms, well inside the recorder's 180 ms pass. The caller
// has applied time 0 before serving. Returns what ended the run.
enum class RunEnd { kStopped, kTimeUp, kScenarioEnded };
RunEnd RunRealTime(const CommandLine& line, ScenarioPlayer* player, const WaitForStop& wait);

}  // namespace fr::simemu
