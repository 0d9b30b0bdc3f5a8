// The journal's file system calls on Windows. Paths are UTF-8 inside the
// program and reach every system call as UTF-16 through the W functions.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "report/journal_file.h"
#include "report/wide_text.h"
#include "unique_handle.h"

namespace fr::report {

namespace {

using internal::UniqueHandle;

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

struct FindCloser {
  void operator()(HANDLE find) const { FindClose(find); }
};

HANDLE AsHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// The byte a journal's writer locks: offset 2^63 - 2, which no file reaches.
OVERLAPPED WriterLockByte() {
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFFEu;
  at.OffsetHigh = 0x7FFFFFFFu;
  return at;
}

}  // namespace

AppendFile::AppendFile(std::intptr_t handle) : handle_(handle) {}

AppendFile::~AppendFile() {
  CloseHandle(AsHandle(handle_));
}

std::unique_ptr<AppendFile> AppendFile::Create(const std::string& path, std::string* error) {
  // CREATE_NEW fails when the name exists. Others may read the journal
  // while it is written, never write to it; it may be renamed or deleted
  // while open, as on POSIX.
  UniqueHandle file(CreateFileW(WidenUtf8(path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    SetError(error, "cannot create " + path + ": " + SystemErrorText(GetLastError()));
    return nullptr;
  }
  // An exclusive lock for the handle's life on one byte far beyond any end
  // the file can reach: Windows locks are mandatory, so the journal's own
  // bytes stay readable, while anyone asking for that byte learns that a
  // writer holds the file. Windows drops it when the handle is closed or
  // the process ends.
  OVERLAPPED marker = WriterLockByte();
  if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                  &marker)) {
    const DWORD err = GetLastError();
    (void)file.Close();
    DeleteFileW(WidenUtf8(path).c_str());
    SetError(error, "cannot lock " + path + ": " + SystemErrorText(err));
    return nullptr;
  }
  return std::unique_ptr<AppendFile>(
      new AppendFile(reinterpret_cast<std::intptr_t>(file.release())));
}

bool AppendFile::Write(std::string_view bytes, std::string* error) {
  // Only this handle writes the file, and only at its end: its position is
  // always the end.
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const DWORD chunk = left > (std::size_t{1} << 30) ? DWORD{1} << 30 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(AsHandle(handle_), p, chunk, &written, nullptr)) {
      SetError(error, "cannot write the journal: " + SystemErrorText(GetLastError()));
      return false;
    }
    if (written == 0) {
      SetError(error, "cannot write the journal: " + SystemErrorText(ERROR_WRITE_FAULT));
      return false;
    }
    p += written;
    left -= written;
  }
  return true;
}

bool AppendFile::Sync(std::string* error) {
  if (!FlushFileBuffers(AsHandle(handle_))) {
    SetError(error, "cannot flush the journal to disk: " + SystemErrorText(GetLastError()));
    return false;
  }
  return true;
}

std::string CreateHiddenFolder(const std::string& folder) {
  // A wide path: a narrow one would be read in the ANSI code page, not UTF-8.
  const std::wstring wide = WidenUtf8(folder);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(wide), ec);
  if (ec) {
    if (ec.category() == std::system_category()) {
      return SystemErrorText(static_cast<DWORD>(ec.value()));
    }
    return ec.message();
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return SystemErrorText(GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return SystemErrorText(ERROR_DIRECTORY);
  if ((attributes & FILE_ATTRIBUTE_HIDDEN) == 0 &&
      !SetFileAttributesW(wide.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN)) {
    return SystemErrorText(GetLastError());
  }
  return {};
}

void SyncFolderEntries(const std::string& folder) {
  // A folder opened with FILE_FLAG_BACKUP_SEMANTICS can be flushed like a
  // file: its entries (a removal, a rename) reach the disk. Best effort:
  // some file systems refuse it.
  UniqueHandle dir(CreateFileW(WidenUtf8(folder.empty() ? std::string(".") : folder).c_str(),
                               GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (dir.get() == INVALID_HANDLE_VALUE) return;
  (void)FlushFileBuffers(dir.get());
}

bool RenameNoReplace(const std::string& from, const std::string& to, std::string* error) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
  if (!MoveFileExW(WidenUtf8(from).c_str(), WidenUtf8(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
    SetError(error, "cannot rename " + from + " to " + to + ": " + SystemErrorText(GetLastError()));
    return false;
  }
  return true;
}

bool RemoveFile(const std::string& path, std::string* error) {
  if (DeleteFileW(WidenUtf8(path).c_str())) return true;
  const DWORD err = GetLastError();
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return true;
  SetError(error, "cannot remove " + path + ": " + SystemErrorText(err));
  return false;
}

std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::wstring pattern = WidenUtf8(folder);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data{};
  const HANDLE raw =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (raw == INVALID_HANDLE_VALUE) return names;
  const std::unique_ptr<void, FindCloser> find(raw);
  do {
    // Folders and reparse points (links) are not files of the journal.
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
      names.push_back(NarrowUtf16(data.cFileName));
    }
  } while (FindNextFileW(find.get(), &data));
  return names;
}

bool PathExists(const std::string& path) {
  return GetFileAttributesW(WidenUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool FileLockedByWriter(const std::string& path) {
  UniqueHandle file(CreateFileW(WidenUtf8(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED marker = WriterLockByte();
  if (LockFileEx(file.get(), LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &marker)) {
    OVERLAPPED again = WriterLockByte();
    (void)UnlockFileEx(file.get(), 0, 1, 0, &again);
    return false;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION;
}

ReadCapped ReadFileCapped(const std::string& path, std::size_t cap, std::string* bytes,
                          std::string* error) {
  bytes->clear();
  UniqueHandle file(CreateFileW(WidenUtf8(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    SetError(error, "cannot open " + path + ": " + SystemErrorText(GetLastError()));
    return ReadCapped::kFailed;
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    SetError(error, "cannot read " + path + ": not a regular file");
    return ReadCapped::kFailed;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) {
    SetError(error, "cannot read " + path + ": " + SystemErrorText(GetLastError()));
    return ReadCapped::kFailed;
  }
  if (static_cast<unsigned long long>(size.QuadPart) > cap) {
    SetError(error, path + " is larger than " + std::to_string(cap) + " bytes");
    return ReadCapped::kTooLarge;
  }
  bytes->resize(static_cast<std::size_t>(size.QuadPart) + 1);
  std::size_t got = 0;
  // Reads until the end even if the file grew since, never more than cap + 1.
  for (;;) {
    if (got == bytes->size()) {
      if (got > cap) break;
      bytes->resize(std::min(cap + 1, got * 2 + 4096));
    }
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes->size() - got, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(file.get(), bytes->data() + got, want, &n, nullptr)) {
      SetError(error, "cannot read " + path + ": " + SystemErrorText(GetLastError()));
      bytes->clear();
      return ReadCapped::kFailed;
    }
    if (n == 0) break;
    got += n;
  }
  if (got > cap) {
    bytes->clear();
    SetError(error, path + " is larger than " + std::to_string(cap) + " bytes");
    return ReadCapped::kTooLarge;
  }
  bytes->resize(got);
  return ReadCapped::kOk;
}

uint64_t CurrentProcessId() {
  return GetCurrentProcessId();
}

}  // namespace fr::report
