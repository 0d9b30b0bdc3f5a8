#include "flightview/arguments.h"

namespace fr::flightview {

std::vector<std::string> CommandLineUtf8(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace fr::flightview
