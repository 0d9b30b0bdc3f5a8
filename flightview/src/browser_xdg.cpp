// Linux and other freedesktop systems: the page is handed to xdg-open, which
// starts the user's default browser; the cache is $XDG_CACHE_HOME or
// ~/.cache (the freedesktop base directory rules).
#include <cstdlib>

#include "flightview/open.h"
#include "opener_posix.h"

namespace fr::flightview {

namespace {

class XdgBrowser final : public Browser {
 public:
  bool Show(const std::string& page, std::string* error) override {
    return RunOpener("xdg-open", page, " (no default browser set?)", error);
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
