// One recorder per user outside Windows: an exclusive lock (flock) on a file
// in the user's runtime folder, $XDG_RUNTIME_DIR. Without one, a folder of
// the user's own in /tmp, made private (0700) and refused when it is not
// the user's or is open to others. Beside the lock, the running recorder
// listens on a Unix socket; a later start connects to it to have the
// window shown.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "single_instance.h"

namespace fr::app {
namespace {

constexpr char kLockName[] = "ventora-duzorav.lock";
// Beside the lock: a later start connects to ask for the window.
constexpr char kRaiseName[] = "ventora-duzorav.raise";

bool SocketAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  return true;
}

class LockClaim final : public SessionClaim {
 public:
  LockClaim(int fd, const std::string& raisePath) : fd_(fd), raisePath_(raisePath) {
    sockaddr_un address{};
    if (!SocketAddress(raisePath_, address)) return;
    // The lock is held: a socket left by a recorder that was killed is stale.
    ::unlink(raisePath_.c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return;
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0) {
      ::close(listener_);
      listener_ = -1;
    }
  }
  ~LockClaim() override {
    if (listener_ >= 0) {
      ::close(listener_);
      ::unlink(raisePath_.c_str());
    }
    ::close(fd_);
  }
  LockClaim(const LockClaim&) = delete;
  LockClaim& operator=(const LockClaim&) = delete;

  int RaiseRequests() const override { return listener_; }
  bool AcceptRaiseRequests() override {
    bool any = false;
    for (int client;
         listener_ >= 0 && (client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      ::close(client);
      any = true;
    }
    return any;
  }

 private:
  int fd_;
  std::string raisePath_;
  int listener_ = -1;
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
  return {std::make_unique<LockClaim>(fd, folder + "/" + kRaiseName), false};
}

bool RaiseRunningRecorder() {
  const std::string folder = LockFolder();
  sockaddr_un address{};
  if (folder.empty() || !SocketAddress(folder + "/" + kRaiseName, address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool reached =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return reached;
}

}  // namespace fr::app
