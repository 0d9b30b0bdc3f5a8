#include "simlink/runtime_folder.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "held_blocks.h"

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace fr::simlink {
namespace {

std::mutex g_folderMutex;
FolderCheck g_lastCheck;                // guarded by g_folderMutex
std::function<void()> g_folderWatcher;  // guarded by g_folderMutex

// One slot per block held. A slot goes free -> writing -> held; only a held
// slot's path is read by UnlinkHeldBlocks.
enum SlotState : int { kFree = 0, kWriting = 1, kHeld = 2 };
constexpr size_t kSlots = 16;
constexpr size_t kPathCapacity = 1 + 259 + 1;  // "/" + longest name + zero
struct HeldSlot {
  std::atomic<int> state{kFree};
  char path[kPathCapacity] = {};
};
std::array<HeldSlot, kSlots> g_held;

}  // namespace

FolderCheck LastRuntimeFolderCheck() {
  const std::lock_guard<std::mutex> lock(g_folderMutex);
  return g_lastCheck;
}

void WatchRuntimeFolder(std::function<void()> onChange) {
  const std::lock_guard<std::mutex> lock(g_folderMutex);
  g_folderWatcher = std::move(onChange);
}

void UnlinkHeldBlocks() noexcept {
#ifndef _WIN32
  for (HeldSlot& slot : g_held) {
    if (slot.state.load(std::memory_order_acquire) == kHeld) ::shm_unlink(slot.path);
  }
#endif
}

namespace detail {

void RecordFolderCheck(FolderRefusal refusal, const std::string& path) {
  std::function<void()> watcher;
  {
    const std::lock_guard<std::mutex> lock(g_folderMutex);
    if (g_lastCheck.refusal == refusal && g_lastCheck.path == path) return;
    // A first check that finds the folder usable changes nothing to tell.
    const bool news =
        g_lastCheck.refusal != FolderRefusal::kNone || refusal != FolderRefusal::kNone;
    g_lastCheck = FolderCheck{refusal, path};
    if (news) watcher = g_folderWatcher;
  }
  if (watcher) watcher();
}

int HoldBlock(const char* path) noexcept {
  if (path == nullptr || std::strlen(path) >= kPathCapacity) return -1;
  for (size_t i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (g_held[i].state.compare_exchange_strong(expected, kWriting, std::memory_order_acquire)) {
      std::strcpy(g_held[i].path, path);
      g_held[i].state.store(kHeld, std::memory_order_release);
      return static_cast<int>(i);
    }
  }
  return -1;
}

void ForgetHeldBlock(int slot) noexcept {
  if (slot < 0 || static_cast<size_t>(slot) >= kSlots) return;
  g_held[static_cast<size_t>(slot)].state.store(kFree, std::memory_order_release);
}

}  // namespace detail
}  // namespace fr::simlink
