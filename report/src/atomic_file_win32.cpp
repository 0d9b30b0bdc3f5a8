// The atomic file write on Windows. Paths are UTF-8 inside the program and
// reach every system call as UTF-16 through the W functions.
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <system_error>

#include "report/atomic_file.h"
#include "report/wide_text.h"
#include "unique_handle.h"

namespace fr::report {

const char kPathSeparator = '\\';

bool IsPathSeparator(char c) {
  return c == '\\' || c == '/';
}

namespace {

using internal::UniqueHandle;

namespace fs = std::filesystem;

// Removes the temporary file on every way out except a successful rename.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::wstring path) : path_(std::move(path)) {}
  ~TempFileGuard() {
    if (armed_) DeleteFileW(path_.c_str());
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  void Disarm() { armed_ = false; }

 private:
  std::wstring path_;
  bool armed_ = true;
};

// Writes all bytes; 0 or the error of the failed write.
DWORD WriteAll(HANDLE file, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const DWORD chunk = left > (std::size_t{1} << 30) ? DWORD{1} << 30 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(file, p, chunk, &written, nullptr)) return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    p += written;
    left -= written;
  }
  return 0;
}

WriteResult Failure(WriteError code, std::string message, const std::string& path) {
  return WriteResult{code, std::move(message), path};
}

}  // namespace

WriteResult WriteFileAtomically(const std::string& path, std::string_view bytes) {
  std::size_t cut = path.size();
  while (cut > 0 && !IsPathSeparator(path[cut - 1])) --cut;
  const std::string folder = path.substr(0, cut);
  const std::string name = path.substr(cut);

  static std::atomic<unsigned> counter{0};
  std::string temp;
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  // A clash can only come from a stale file of an earlier run with the same
  // process id; a few fresh names are enough.
  for (int attempt = 0; attempt < 8; ++attempt) {
    temp = folder + "." + name + "." + std::to_string(GetCurrentProcessId()) + "." +
           std::to_string(counter.fetch_add(1)) + ".tmp";
    // CREATE_NEW fails when the name exists; share mode 0: no one else may
    // open the file while it is written.
    handle = CreateFileW(WidenUtf8(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) break;
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    return Failure(WriteError::OpenTemp,
                   "cannot create the temporary file " + temp + ": " + SystemErrorText(error),
                   path);
  }
  const std::wstring wide_temp = WidenUtf8(temp);
  TempFileGuard guard(wide_temp);
  UniqueHandle file(handle);

  if (const DWORD err = WriteAll(file.get(), bytes); err != 0) {
    return Failure(WriteError::Write, "cannot write " + temp + ": " + SystemErrorText(err), path);
  }
  if (!FlushFileBuffers(file.get())) {
    return Failure(WriteError::Flush,
                   "cannot flush " + temp + " to disk: " + SystemErrorText(GetLastError()), path);
  }
  if (const DWORD err = file.Close(); err != 0) {
    return Failure(WriteError::Close, "cannot close " + temp + ": " + SystemErrorText(err), path);
  }
  // MOVEFILE_WRITE_THROUGH: the call returns only once the rename is on the
  // disk, which POSIX gets from syncing the folder.
  if (!MoveFileExW(wide_temp.c_str(), WidenUtf8(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Failure(WriteError::Rename,
                   "cannot rename " + temp + " to " + path + ": " + SystemErrorText(GetLastError()),
                   path);
  }
  guard.Disarm();
  return WriteResult{WriteError::None, {}, path};
}

std::string CreateFolders(const std::string& folder) {
  // A wide path: a narrow one would be read in the ANSI code page, not UTF-8.
  const fs::path wide(WidenUtf8(folder));
  std::error_code ec;
  fs::create_directories(wide, ec);
  if (!ec && !fs::is_directory(wide, ec) && !ec) {
    return SystemErrorText(ERROR_DIRECTORY);
  }
  if (!ec) return {};
  if (ec.category() == std::system_category()) {
    return SystemErrorText(static_cast<DWORD>(ec.value()));
  }
  return ec.message();
}

}  // namespace fr::report
