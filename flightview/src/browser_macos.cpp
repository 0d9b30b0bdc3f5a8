// macOS: the page is handed to open(1), which starts the default browser;
// the cache is ~/Library/Caches.
#include <cstdlib>

#include "flightview/open.h"
#include "opener_posix.h"

namespace fr::flightview {

namespace {

class MacBrowser final : public Browser {
 public:
  bool Show(const std::string& page, std::string* error) override {
    return RunOpener("open", page, "", error);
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
