// `rptdecode --open`: the page of a report (or the logbook of a folder) in a
// per-user cache folder, shown in the default browser. The page is named
// after the report's name, size and modification time, so opening the same
// report again shows the page already made. What is not a report gets a
// page that says in plain words what is wrong.
#pragma once

#include <string>

namespace fr::flightview {

// Shows a page to the user. One implementation per platform, chosen by the
// build: browser_xdg.cpp (xdg-open), browser_macos.cpp (open),
// browser_win32.cpp (ShellExecuteExW). Tests pass their own.
class Browser {
 public:
  virtual ~Browser() = default;
  // Opens the local file `page` (UTF-8 path). False, with `error` set, when
  // the system could not start a browser.
  virtual bool Show(const std::string& page, std::string* error) = 0;
};

// The platform's browser launcher.
Browser& SystemBrowser();

// Called when --open starts: on Windows a console window that only this
// program uses (the one Explorer gives a console program) is closed at once,
// so that no empty window lingers beside the browser. Elsewhere nothing.
// True when the program has no console afterwards.
bool ReleaseOwnConsole();

// Tells the user that nothing could be shown, where standard error may not
// be seen: a message box on Windows when the console was released; nothing
// elsewhere (the message goes to standard error as well).
void ShowFailure(const std::string& text, bool noConsole);

// The per-user cache folder of the pages (UTF-8): $XDG_CACHE_HOME or
// ~/.cache on Linux, ~/Library/Caches on macOS, %LOCALAPPDATA% on Windows,
// each with "VentoraDuzorav/pages" below. Empty when none can be found.
std::string PageCacheFolder();

struct OpenOutcome {
  bool shown = false;      // the browser was started
  bool reused = false;     // the cached page was already there
  bool isProblem = false;  // the page says what is wrong with the file
  int problemCode = 0;     // then the reader's exit code for the file
  std::string page;        // the page opened (or meant to be)
  std::string error;       // why nothing could be shown
};

// Makes (or reuses) the page for `target` (a report file or a folder of
// reports, UTF-8) in `cacheFolder` and shows it with `browser`.
OpenOutcome OpenInBrowser(const std::string& target, const std::string& cacheFolder,
                          Browser& browser);

// The cache page name for a report: its name without ".rpt", its size and
// its modification time (seconds), e.g. "Flight 1-71234-1715688000.html".
std::string CachedPageName(const std::string& reportName, unsigned long long size,
                           long long mtimeSeconds);

}  // namespace fr::flightview
