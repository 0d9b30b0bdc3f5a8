// Linux and other freedesktop systems: the page is handed to xdg-open, which
// starts the user's default browser; the cache is $XDG_CACHE_HOME or
// ~/.cache (XDG Base Directory Specification).
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "flightview/open.h"

extern char** environ;

namespace fr::flightview {

namespace {

class XdgBrowser final : public Browser {
 public:
  bool Show(const std::string& page, std::string* error) override {
    std::string argument0 = "xdg-open";
    std::string argument1 = page;
    char* argv[] = {argument0.data(), argument1.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
    if (spawned != 0) {
      *error = std::string("cannot start xdg-open: ") + std::strerror(spawned);
      return false;
    }
    // xdg-open hands the file to the browser and returns.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        *error = std::string("xdg-open: ") + std::strerror(errno);
        return false;
      }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      *error = "xdg-open could not open " + page + " (no default browser set?)";
      return false;
    }
    return true;
  }
};

}  // namespace

Browser& SystemBrowser() {
  static XdgBrowser browser;
  return browser;
}

bool ReleaseOwnConsole() {
  return false;
}

void ShowFailure(const std::string&, bool) {}

std::string PageCacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/VentoraDuzorav/pages";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/VentoraDuzorav/pages";
  return {};
}

}  // namespace fr::flightview
