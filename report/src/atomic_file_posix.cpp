// The atomic file write on POSIX systems (Linux, macOS).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "report/atomic_file.h"
#include "unique_fd.h"

namespace fr::report {

const char kPathSeparator = '/';

bool IsPathSeparator(char c) {
  return c == '/';
}

namespace {

using internal::UniqueFd;

namespace fs = std::filesystem;

std::string ErrnoText(int error) {
  return std::generic_category().message(error);
}

// Removes the temporary file on every way out except a successful rename.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
  ~TempFileGuard() {
    if (armed_) ::unlink(path_.c_str());
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  void Disarm() { armed_ = false; }

 private:
  std::string path_;
  bool armed_ = true;
};

// Creates a new, empty file that no one else has open; -1 and errno on failure.
int CreateExclusive(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all bytes; 0 or the errno of the failed write.
int WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const std::size_t chunk = left > (std::size_t{1} << 30) ? (std::size_t{1} << 30) : left;
    const ssize_t n = ::write(fd, p, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

int FlushToDisk(int fd) {
  int rc;
  do {
#if defined(__APPLE__)
    // fsync on macOS leaves the data in the drive's cache; F_FULLFSYNC asks
    // the drive to write it. File systems without it get fsync.
    rc = ::fcntl(fd, F_FULLFSYNC);
    if (rc != 0 && errno != EINTR) rc = ::fsync(fd);
#else
    rc = ::fsync(fd);
#endif
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// Makes the rename itself durable. Best effort: the file is already in
// place under its name, so a failure here is not a failed write.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  UniqueFd dir(fd);
  (void)::fsync(dir.get());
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
  int fd = -1;
  // A clash can only come from a stale file of an earlier run with the same
  // process id; a few fresh names are enough.
  for (int attempt = 0; attempt < 8; ++attempt) {
    temp = folder + "." + name + "." + std::to_string(::getpid()) + "." +
           std::to_string(counter.fetch_add(1)) + ".tmp";
    fd = CreateExclusive(temp);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) {
    return Failure(WriteError::OpenTemp,
                   "cannot create the temporary file " + temp + ": " + ErrnoText(errno), path);
  }
  TempFileGuard guard(temp);
  UniqueFd file(fd);

  if (const int err = WriteAll(file.get(), bytes); err != 0) {
    return Failure(WriteError::Write, "cannot write " + temp + ": " + ErrnoText(err), path);
  }
  if (const int err = FlushToDisk(file.get()); err != 0) {
    return Failure(WriteError::Flush, "cannot flush " + temp + " to disk: " + ErrnoText(err), path);
  }
  if (const int err = file.Close(); err != 0) {
    return Failure(WriteError::Close, "cannot close " + temp + ": " + ErrnoText(err), path);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return Failure(WriteError::Rename,
                   "cannot rename " + temp + " to " + path + ": " + ErrnoText(errno), path);
  }
  guard.Disarm();
  SyncFolder(folder);
  return WriteResult{WriteError::None, {}, path};
}

std::string CreateFolders(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(fs::path(folder), ec);
  if (!ec && !fs::is_directory(fs::path(folder), ec) && !ec) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  return ec ? ec.message() : std::string{};
}

}  // namespace fr::report
