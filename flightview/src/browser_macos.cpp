// macOS: the page is handed to open(1), which starts the default browser;
// the cache is ~/Library/Caches.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "flightview/open.h"

extern char** environ;

namespace fr::flightview {

namespace {

class MacBrowser final : public Browser {
 public:
  bool Show(const std::string& page, std::string* error) override {
    std::string argument0 = "open";
    std::string argument1 = page;
    char* argv[] = {argument0.data(), argument1.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "open", nullptr, nullptr, argv, environ);
    if (spawned != 0) {
      *error = std::string("cannot start open: ") + std::strerror(spawned);
      return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        *error = std::string("open: ") + std::strerror(errno);
        return false;
      }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      *error = "open could not show " + page;
      return false;
    }
    return true;
  }
};

}  // namespace

Browser& SystemBrowser() {
  static MacBrowser browser;
  return browser;
}

bool ReleaseOwnConsole() {
  return false;
}

void ShowFailure(const std::string&, bool) {}

std::string PageCacheFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return std::string(home) + "/Library/Caches/VentoraDuzorav/pages";
  }
  return {};
}

}  // namespace fr::flightview
