// What the rest of the program needs to know about the link's runtime folder
// and shared blocks beyond the five link operations: why the folder the
// module is looked for in was refused (so that the window can tell the
// pilot), and an exit path that removes the shared blocks still held when the
// process ends without running its destructors.
//
// Platform-neutral: on Windows there is no runtime folder (the check never
// reports a refusal) and file mappings vanish with the process, so both
// are inert there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace fr::simlink {

// Why a runtime folder cannot be used. kNone: it can.
enum class FolderRefusal : uint8_t {
  kNone,
  kCannotCreate,   // missing and mkdir failed, or lstat failed
  kSymlink,        // the path is a symbolic link
  kNotADirectory,  // something else than a directory
  kOtherOwner,     // owned by another user
  kOpenToOthers,   // gives a permission to group or others
};

struct FolderCheck {
  FolderRefusal refusal = FolderRefusal::kNone;
  std::string path;  // the folder that was checked
};

// The outcome of the last check the client made before looking for the
// module (every open attempt makes one). kNone before the first check.
// Any thread.
[[nodiscard]] FolderCheck LastRuntimeFolderCheck();

// onChange runs on the checking thread (the recording loop's worker)
// whenever the outcome of a check differs from the one before: refused,
// refused for another reason or another folder, usable again. One watcher
// per process; an empty function removes it.
void WatchRuntimeFolder(std::function<void()> onChange);

// Unlinks every shared block this process created and still holds, for a
// process that is about to end through _Exit while the link is open (the
// destructors that would unlink them do not run). Only lock-free atomics
// and shm_unlink: safe from any thread, also while the link is in use.
void UnlinkHeldBlocks() noexcept;

}  // namespace fr::simlink
