// Files whose name only ever shows the old content or the whole new one.
// One interface, one implementation per platform chosen by the build:
// atomic_file_posix.cpp (temporary file + fsync + close + rename) and
// atomic_file_win32.cpp (temporary file + FlushFileBuffers + CloseHandle +
// MoveFileExW). Paths are UTF-8 on every platform; on Windows they are
// converted to UTF-16 at each system call.
//
// Blocking (disk I/O); safe to call from several threads at once.
#pragma once

#include <string>
#include <string_view>

#include "report/report_file.h"

namespace fr::report {

// The platform's folder separator ('/' or '\\'), and whether `c` is one
// ('/' is one on Windows as well).
extern const char kPathSeparator;
[[nodiscard]] bool IsPathSeparator(char c);

// Writes `bytes` as the file `path`: they go to a new temporary file in the
// same folder (".<name>.<pid>.<counter>.tmp"), which is flushed to the disk,
// closed (its result checked) and renamed over `path`, replacing an existing
// file as a whole. On failure the temporary file is removed, `path` is left as
// it was, and the result names the step (OpenTemp, Write, Flush, Close or
// Rename), the system's error text and the file concerned.
[[nodiscard]] WriteResult WriteFileAtomically(const std::string& path, std::string_view bytes);

// Creates `folder` and any missing parents. Empty on success (also when it
// already exists), else the system's reason, also when `folder` exists but
// is not a folder.
[[nodiscard]] std::string CreateFolders(const std::string& folder);

}  // namespace fr::report
