#include "xpemu/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace fr::xpemu {

namespace {

bool Number(const char* text, double low, double high, double* out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < low || value > high) {
    return false;
  }
  *out = value;
  return true;
}

bool Whole(const char* text, double low, double high, double* out) {
  return Number(text, low, high, out) && std::floor(*out) == *out;
}

// "S:D": a start in scenario seconds (up to two days) and a length in
// seconds (more than 0, up to an hour). Both outputs untouched when false.
bool StartAndLength(const char* value, double* start, double* length) {
  const std::string text = value == nullptr ? "" : value;
  const std::size_t colon = text.find(':');
  double at = 0.0;
  double span = 0.0;
  if (colon == std::string::npos || !Number(text.substr(0, colon).c_str(), 0, 172800, &at) ||
      !Number(text.substr(colon + 1).c_str(), 0, 3600, &span) || span <= 0.0) {
    return false;
  }
  *start = at;
  *length = span;
  return true;
}

}  // namespace

std::string UsageText() {
  return "usage: xpemu --port N [--beacon] [--beacon-to PORT] [--xp 11|12]\n"
         "             [--scenario FILE.scn] [--speed X] [--utc-offset H]\n"
         "             [--drop-first N] [--loss PCT] [--seed N] [--silence-at S:D]\n"
         "             [--restart-at S] [--pause-at S:D] [--exit-after-end] [--seconds N]\n"
         "             [--fps N] [--frame-limit N] [--cg-height M]\n"
         "  Answers X-Plane's UDP requests (RREF, RPOS) on 127.0.0.1:N (0: any free\n"
         "  port, printed at the start) with the values of a scenario played in real\n"
         "  time, scaled by X (0.01 to 100). --beacon sends X-Plane's beacon to the\n"
         "  loopback multicast group 239.255.1.1:49707 every second, --beacon-to to\n"
         "  127.0.0.1:PORT. --xp chooses the dataref set (default 12).\n"
         "  Faults: the first N requests ignored; PCT % of the datagrams lost each\n"
         "  way; from scenario second S nothing sent and requests ignored for D s;\n"
         "  at scenario second S a restart that forgets every subscription; at scenario\n"
         "  second S the pilot pauses for D s (the flight holds, sim_speed reads 0).\n"
         "  As X-Plane: N frames a second (default 20), at most N requests taken in\n"
         "  one frame (default 140, 0: no limit), the centre of gravity M metres\n"
         "  above the wheels (default 1.5).\n";
}

CommandLineResult ParseCommandLine(int argc, const char* const* argv) {
  CommandLineResult result;
  CommandLine& line = result.line;
  bool portGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    double number = 0.0;
    const auto bad = [&]() {
      result.error =
          value == nullptr ? arg + " needs a value" : "bad value for " + arg + ": '" + value + "'";
      return result;
    };
    if (arg == "--beacon") {
      line.serve.beaconMulticast = true;
      continue;
    }
    if (arg == "--exit-after-end") {
      line.serve.exitAfterEnd = true;
      continue;
    }
    if (arg == "--port") {
      if (!Whole(value, 0, 65535, &number)) return bad();
      line.serve.port = static_cast<uint16_t>(number);
      portGiven = true;
    } else if (arg == "--beacon-to") {
      if (!Whole(value, 1, 65535, &number)) return bad();
      line.serve.beaconPort = static_cast<uint16_t>(number);
    } else if (arg == "--xp") {
      if (!Whole(value, 11, 12, &number)) return bad();
      line.emulator.version = static_cast<int>(number);
    } else if (arg == "--scenario") {
      if (value == nullptr || *value == '\0') return bad();
      line.scenarioPath = value;
    } else if (arg == "--speed") {
      if (!Number(value, 0.01, 100.0, &number)) return bad();
      line.emulator.speed = number;
    } else if (arg == "--utc-offset") {
      if (!Whole(value, -12, 14, &number)) return bad();
      line.emulator.utcOffsetHours = static_cast<int>(number);
    } else if (arg == "--drop-first") {
      if (!Whole(value, 0, 1e6, &number)) return bad();
      line.emulator.faults.dropFirst = static_cast<int>(number);
    } else if (arg == "--loss") {
      if (!Number(value, 0.0, 100.0, &number)) return bad();
      line.emulator.faults.lossPercent = number;
    } else if (arg == "--seed") {
      if (!Whole(value, 0, 4294967295.0, &number)) return bad();
      line.emulator.faults.seed = static_cast<uint32_t>(number);
    } else if (arg == "--silence-at") {
      if (!StartAndLength(value, &line.emulator.faults.silenceAt,
                          &line.emulator.faults.silenceFor)) {
        return bad();
      }
    } else if (arg == "--pause-at") {
      if (!StartAndLength(value, &line.emulator.faults.pauseAt, &line.emulator.faults.pauseFor)) {
        return bad();
      }
    } else if (arg == "--restart-at") {
      if (!Number(value, 0, 172800, &number)) return bad();
      line.emulator.faults.restartAt = number;
    } else if (arg == "--fps") {
      if (!Whole(value, 1, 1000, &number)) return bad();
      line.emulator.framesPerSecond = static_cast<int>(number);
    } else if (arg == "--frame-limit") {
      if (!Whole(value, 0, 1e6, &number)) return bad();
      line.emulator.requestsPerFrame = static_cast<int>(number);
    } else if (arg == "--cg-height") {
      if (!Number(value, 0.0, 20.0, &number)) return bad();
      line.emulator.cgHeightM = number;
    } else if (arg == "--seconds") {
      if (!Number(value, 0, 1e7, &number)) return bad();
      line.serve.seconds = number;
    } else {
      result.error = "unknown option '" + arg + "'";
      return result;
    }
    ++i;
  }
  if (!portGiven) {
    result.error = "--port is required";
    return result;
  }
  if (line.serve.exitAfterEnd && line.scenarioPath.empty()) {
    result.error = "--exit-after-end needs --scenario";
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace fr::xpemu
