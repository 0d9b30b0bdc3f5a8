// The command line as UTF-8 texts, and UTF-8 texts as paths: file names
// with any characters reach the file system whole on every platform.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fr::flightview {

// The program's arguments, argv[0] first, each as UTF-8. On Windows they are
// read from the wide command line (the narrow argv holds the ANSI code page's
// guess); elsewhere argv is taken as it is.
[[nodiscard]] std::vector<std::string> CommandLineUtf8(int argc, char** argv);

// A path from UTF-8 text (on Windows the wide path the W calls take).
[[nodiscard]] inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace fr::flightview
