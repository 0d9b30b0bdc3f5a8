// The xpemu program's command line:
//   xpemu --port N [--beacon] [--beacon-to PORT] [--xp 11|12]
//         [--scenario FILE.scn] [--speed X] [--utc-offset H]
//         [--drop-first N] [--loss PCT] [--seed N] [--silence-at S:D]
//         [--restart-at S] [--pause-at S:D] [--exit-after-end] [--seconds N]
//         [--fps N] [--frame-limit N] [--cg-height M]
#pragma once

#include <string>

#include "xpemu/emulator.h"
#include "xpemu/server.h"

namespace fr::xpemu {

struct CommandLine {
  ServeOptions serve;
  EmulatorOptions emulator;
  std::string scenarioPath;  // empty: the flight state's defaults, on the ground
};

struct CommandLineResult {
  bool ok = false;
  std::string error;
  CommandLine line;
};

[[nodiscard]] CommandLineResult ParseCommandLine(int argc, const char* const* argv);
[[nodiscard]] std::string UsageText();

}  // namespace fr::xpemu
