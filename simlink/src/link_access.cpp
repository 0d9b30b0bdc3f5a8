#include "simlink/link_access.h"

#include <mutex>

namespace fr::simlink {
namespace {

std::mutex g_mutex;
bool g_denied = false;            // guarded by g_mutex
std::function<void()> g_watcher;  // guarded by g_mutex

}  // namespace

bool LastSendAccessDenied() {
  const std::lock_guard<std::mutex> lock(g_mutex);
  return g_denied;
}

void WatchSendAccess(std::function<void()> onChange) {
  const std::lock_guard<std::mutex> lock(g_mutex);
  g_watcher = std::move(onChange);
}

namespace detail {

void RecordSendAccess(bool denied) {
  std::function<void()> watcher;
  {
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (g_denied == denied) return;
    g_denied = denied;
    watcher = g_watcher;
  }
  if (watcher) watcher();
}

}  // namespace detail
}  // namespace fr::simlink
