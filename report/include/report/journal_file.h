// The file system calls of the journal. One interface, one implementation per
// platform chosen by the build: journal_file_posix.cpp (open with O_APPEND,
// write, fdatasync, rename, unlink, readdir) and journal_file_win32.cpp
// (CreateFileW, WriteFile, FlushFileBuffers, MoveFileExW, DeleteFileW,
// FindFirstFileW). Paths are UTF-8 on every platform; on Windows they are
// converted to UTF-16 at each system call. Every handle has one owner that
// closes it on every way out.
//
// Blocking (disk I/O).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fr::report {

// A new file that is only ever appended to.
class AppendFile {
 public:
  // Creates `path`, which must not exist yet (owner read and write only on
  // POSIX; other processes may read it while it is open), and takes an
  // exclusive lock on it that lasts until the object is destroyed (flock on
  // POSIX; LockFileEx on Windows, of one byte far past any end, so that its
  // bytes stay readable). Null and `*error` set on failure.
  static std::unique_ptr<AppendFile> Create(const std::string& path, std::string* error);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Writes all of `bytes` at the end of the file. On failure some of them may
  // have been written.
  bool Write(std::string_view bytes, std::string* error);
  // Makes what was written durable: fdatasync (fcntl F_FULLFSYNC on macOS) /
  // FlushFileBuffers.
  bool Sync(std::string* error);

 private:
  explicit AppendFile(std::intptr_t handle);
  std::intptr_t handle_;
};

// Creates `folder` and any missing parents; on Windows the last folder gets
// the hidden attribute. Empty on success (also when it exists), else the
// system's reason.
[[nodiscard]] std::string CreateHiddenFolder(const std::string& folder);

// Makes the creation, renaming or removal of the entries of `folder` durable
// (fsync of the folder on POSIX; FlushFileBuffers of the folder's handle on
// Windows). Best effort.
void SyncFolderEntries(const std::string& folder);

// Renames `from` to `to` in the same folder; fails when `to` exists.
bool RenameNoReplace(const std::string& from, const std::string& to, std::string* error);

// Deletes the file `path`. True when it is gone, also when it was not there.
bool RemoveFile(const std::string& path, std::string* error);

// The names (not paths) of the regular files directly in `folder`, in no
// particular order; empty when the folder cannot be read.
std::vector<std::string> ListFiles(const std::string& folder);

// True when something (a file, a folder, a link) has the name `path`.
bool PathExists(const std::string& path);

// True when some writer holds the file `path` locked (AppendFile's lock);
// false when it is free or cannot be opened.
bool FileLockedByWriter(const std::string& path);

enum class ReadCapped { kOk, kTooLarge, kFailed };
// Reads the whole file `path` into `*bytes` when it holds at most `cap`
// bytes; never reads more than `cap` + 1 bytes.
ReadCapped ReadFileCapped(const std::string& path, std::size_t cap, std::string* bytes,
                          std::string* error);

// The running process's id.
[[nodiscard]] uint64_t CurrentProcessId();

}  // namespace fr::report
