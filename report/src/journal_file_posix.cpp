// The journal's file system calls on POSIX systems (Linux, macOS).
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "report/journal_file.h"
#include "unique_fd.h"

namespace fr::report {

namespace {

using internal::UniqueFd;

std::string ErrnoText(int error) {
  return std::generic_category().message(error);
}

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

AppendFile::AppendFile(std::intptr_t handle) : handle_(handle) {}

AppendFile::~AppendFile() {
  ::close(static_cast<int>(handle_));
}

std::unique_ptr<AppendFile> AppendFile::Create(const std::string& path, std::string* error) {
  UniqueFd fd(OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    SetError(error, "cannot create " + path + ": " + ErrnoText(errno));
    return nullptr;
  }
  // flock locks the open file description: another open of the same file,
  // in this process or another, sees it; it goes when the descriptor is
  // closed, also when the process is killed.
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    SetError(error, "cannot lock " + path + ": " + ErrnoText(err));
    return nullptr;
  }
  return std::unique_ptr<AppendFile>(new AppendFile(fd.release()));
}

bool AppendFile::Write(std::string_view bytes, std::string* error) {
  const int fd = static_cast<int>(handle_);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const std::size_t chunk = left > (std::size_t{1} << 30) ? (std::size_t{1} << 30) : left;
    const ssize_t n = ::write(fd, p, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetError(error, "cannot write the journal: " + ErrnoText(errno));
      return false;
    }
    if (n == 0) {
      SetError(error, "cannot write the journal: " + ErrnoText(EIO));
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool AppendFile::Sync(std::string* error) {
  const int fd = static_cast<int>(handle_);
  int rc;
  do {
#if defined(__APPLE__)
    // fsync on macOS leaves the data in the drive's cache; F_FULLFSYNC asks
    // the drive to write it. File systems without it get fsync.
    rc = ::fcntl(fd, F_FULLFSYNC);
    if (rc != 0 && errno != EINTR) rc = ::fsync(fd);
#else
    rc = ::fdatasync(fd);
#endif
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    SetError(error, "cannot flush the journal to disk: " + ErrnoText(errno));
    return false;
  }
  return true;
}

std::string CreateHiddenFolder(const std::string& folder) {
  // A leading dot hides it already; nothing else to set.
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(folder), ec);
  if (!ec && !std::filesystem::is_directory(std::filesystem::path(folder), ec) && !ec) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  return ec ? ec.message() : std::string{};
}

void SyncFolderEntries(const std::string& folder) {
  UniqueFd dir(
      OpenRetrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return;
  (void)::fsync(dir.get());
}

bool RenameNoReplace(const std::string& from, const std::string& to, std::string* error) {
  // link + unlink never replaces an existing name; file systems without
  // hard links get a check and a plain rename instead.
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) != 0) {
      const int err = errno;
      ::unlink(to.c_str());
      SetError(error, "cannot rename " + from + ": " + ErrnoText(err));
      return false;
    }
    return true;
  }
  const int err = errno;
  if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP && err != EXDEV) {
    SetError(error, "cannot rename " + from + " to " + to + ": " + ErrnoText(err));
    return false;
  }
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) {
    SetError(error, "cannot rename " + from + " to " + to + ": " + ErrnoText(EEXIST));
    return false;
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    SetError(error, "cannot rename " + from + " to " + to + ": " + ErrnoText(errno));
    return false;
  }
  return true;
}

bool RemoveFile(const std::string& path, std::string* error) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  SetError(error, "cannot remove " + path + ": " + ErrnoText(errno));
  return false;
}

std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return names;
  const int dir_fd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      names.emplace_back(entry->d_name);
    }
  }
  return names;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool FileLockedByWriter(const std::string& path) {
  UniqueFd fd(OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return false;
  // The shared lock, when taken, goes with the descriptor.
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_SH | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc != 0 && errno == EWOULDBLOCK;
}

ReadCapped ReadFileCapped(const std::string& path, std::size_t cap, std::string* bytes,
                          std::string* error) {
  bytes->clear();
  // O_NONBLOCK: a FIFO under the name must not hold the reader; it is
  // refused below as not a regular file.
  UniqueFd fd(OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    SetError(error, "cannot open " + path + ": " + ErrnoText(errno));
    return ReadCapped::kFailed;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    SetError(error, "cannot read " + path + ": " + ErrnoText(errno));
    return ReadCapped::kFailed;
  }
  if (!S_ISREG(st.st_mode)) {
    SetError(error, "cannot read " + path + ": not a regular file");
    return ReadCapped::kFailed;
  }
  if (static_cast<unsigned long long>(st.st_size) > cap) {
    SetError(error, path + " is larger than " + std::to_string(cap) + " bytes");
    return ReadCapped::kTooLarge;
  }
  bytes->resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  // Reads until the end even if the file grew since fstat, but never more
  // than cap + 1 bytes.
  for (;;) {
    if (got == bytes->size()) {
      if (got > cap) break;
      bytes->resize(std::min(cap + 1, got * 2 + 4096));
    }
    const ssize_t n = ::read(fd.get(), bytes->data() + got, bytes->size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetError(error, "cannot read " + path + ": " + ErrnoText(errno));
      bytes->clear();
      return ReadCapped::kFailed;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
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
  return static_cast<uint64_t>(::getpid());
}

}  // namespace fr::report
