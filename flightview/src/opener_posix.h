// Starting the desktop's opener program (xdg-open, open) on a file and
// waiting for it: it hands the file to the default application and returns.
#pragma once

#include <string>

namespace fr::flightview {

// Runs `program file` (looked up in PATH) and waits for it. False with a
// one-line reason in *error when it cannot be started or exits non-zero;
// `hint` is added to the reason of a non-zero exit.
[[nodiscard]] bool RunOpener(const char* program, const std::string& file, const std::string& hint,
                             std::string* error);

}  // namespace fr::flightview
