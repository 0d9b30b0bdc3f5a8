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
#include <utility>

#include "simlink/unique_fd.h"
#include "single_instance.h"

namespace fr::app {
namespace {

using simlink::UniqueFd;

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
  LockClaim(UniqueFd lock, const std::string& raisePath)
      : lock_(std::move(lock)), raisePath_(raisePath) {
    sockaddr_un address{};
    if (!SocketAddress(raisePath_, address)) return;
    // The lock is held: a socket left by a recorder that was killed is stale.
    ::unlink(raisePath_.c_str());
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener.Valid()) return;
    if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener.Get(), 4) == 0) {
      listener_ = std::move(listener);
    }
  }
  ~LockClaim() override {
    if (listener_.Valid()) ::unlink(raisePath_.c_str());
  }
  LockClaim(const LockClaim&) = delete;
  LockClaim& operator=(const LockClaim&) = delete;

  int RaiseRequests() const override { return listener_.Get(); }
  bool AcceptRaiseRequests() override {
    bool any = false;
    while (listener_.Valid()) {
      const UniqueFd client(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client.Valid()) break;
      any = true;
    }
    return any;
  }

 private:
  UniqueFd lock_;  // the flock lives as long as this descriptor
  std::string raisePath_;
  UniqueFd listener_;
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
  UniqueFd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.Valid()) return {};
  if (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) return {nullptr, errno == EWOULDBLOCK};
  return {std::make_unique<LockClaim>(std::move(lock), folder + "/" + kRaiseName), false};
}

bool RaiseRunningRecorder() {
  const std::string folder = LockFolder();
  sockaddr_un address{};
  if (folder.empty() || !SocketAddress(folder + "/" + kRaiseName, address)) return false;
  const UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!connection.Valid()) return false;
  return ::connect(connection.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
         0;
}

}  // namespace fr::app
