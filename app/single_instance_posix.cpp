// One recorder per user outside Windows: an exclusive lock (flock) on a file
// in the user's runtime folder, $XDG_RUNTIME_DIR. Without one, a folder of
// the user's own in /tmp, made private (0700) and refused when it is not
// the user's or is open to others.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "single_instance.h"

namespace fr::app {
namespace {

constexpr char kLockName[] = "ventora-duzorav.lock";

class LockClaim final : public SessionClaim {
 public:
  explicit LockClaim(int fd) : fd_(fd) {}
  ~LockClaim() override { ::close(fd_); }
  LockClaim(const LockClaim&) = delete;
  LockClaim& operator=(const LockClaim&) = delete;

 private:
  int fd_;
};

bool PrivateFolder(const std::string& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

std::string LockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && PrivateFolder(runtime)) return runtime;
  const std::string folder = "/tmp/ventora-duzorav-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return PrivateFolder(folder) ? folder : std::string();
}

}  // namespace

ClaimOutcome ClaimSession() {
  const std::string folder = LockFolder();
  if (folder.empty()) return {};
  const std::string path = folder + "/" + kLockName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return {nullptr, held};
  }
  return {std::make_unique<LockClaim>(fd), false};
}

bool RaiseRunningRecorder() {
  // A Qt window cannot be raised from another process without a channel of
  // its own; the message tells the pilot it is already open.
  return false;
}

}  // namespace fr::app
