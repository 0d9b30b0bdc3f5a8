// The rptdecode program's command line, as a function the tests call in
// process: options, the reader, the writers, the logbook and --open.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "flightview/open.h"

namespace fr::flightview {

extern const std::string_view kRptdecodeHelp;

// What the program needs from the system: where its output goes, how a page
// is shown and where --open's pages are kept.
struct CommandSystem {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  Browser* browser = nullptr;
  std::string cacheFolder;
  // The real program, perhaps started by the desktop (a double-click): with
  // --open it may give up a console of its own and tell a failure in a
  // message box. Tests leave it false, so nothing waits for a click.
  bool desktop = false;
};

// Runs the command line `argv` (argv[0] first, UTF-8); returns the exit code.
int RunRptdecode(const std::vector<std::string>& argv, const CommandSystem& system);

}  // namespace fr::flightview
