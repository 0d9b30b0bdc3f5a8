// The POSIX transport's side of runtime_folder.h: it reports each folder
// check and registers the shared blocks it holds.
#pragma once

#include <string>

#include "simlink/runtime_folder.h"

namespace fr::simlink::detail {

// Records the outcome of a folder check; runs the watcher when it changed.
void RecordFolderCheck(FolderRefusal refusal, const std::string& path);

// Remembers the path ("/" + name) of a block this process created, for
// UnlinkHeldBlocks. Returns the slot to pass to ForgetHeldBlock, or -1 when
// every slot is taken (the block is then only unlinked the ordinary way).
int HoldBlock(const char* path) noexcept;
// Call after the block was unlinked.
void ForgetHeldBlock(int slot) noexcept;

}  // namespace fr::simlink::detail
