#include "simlink/posix_transport.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "held_blocks.h"
#include "simlink/fsuipc_client.h"
#include "simlink/unique_fd.h"

namespace fr::simlink {
namespace {

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
#else
constexpr int kSendFlags = MSG_DONTWAIT;  // macOS: SO_NOSIGPIPE is set on the socket
#endif

using Clock = std::chrono::steady_clock;

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Milliseconds left until the deadline, rounded up; 0 when it has passed.
int RemainingMs(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// Waits for the event on fd until the deadline. 1 ready, 0 timed out, -1
// error (errno set).
int WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const int ms = RemainingMs(deadline);
    if (ms == 0) return 0;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, ms);
    if (n > 0) return 1;
    if (n == 0) continue;  // re-check the clock; poll may wake a little early
    if (errno != EINTR) return -1;
  }
}

// Connects fd to the module's socket without ever blocking longer than the
// deadline. A module that does not accept fills its queue of pending
// connections; a blocking connect would then wait for it for good (Linux
// answers a non-blocking one with EAGAIN, which is tried again until the
// deadline; other systems report EINPROGRESS and are waited for).
bool ConnectBefore(int fd, const sockaddr_un& address, Clock::time_point deadline) {
  const auto* target = reinterpret_cast<const sockaddr*>(&address);
  for (;;) {
    if (::connect(fd, target, sizeof address) == 0) return true;
    switch (errno) {
      case EISCONN:
        return true;
      case EAGAIN:
        if (RemainingMs(deadline) == 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, RemainingMs(deadline))));
        continue;
      case EINTR:
      case EINPROGRESS:
      case EALREADY: {
        if (WaitFor(fd, POLLOUT, deadline) <= 0) return false;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
        return error == 0;
      }
      default:
        return false;  // no such path, refused: no window
    }
  }
}

// "FsasmLib:IPC:<pid>:<attempt>", both numbers upper-case hexadecimal without
// leading zeros, both non-zero: the names this client gives its blocks.
bool ParseBlockName(const char* name, uint32_t* pid) {
  static constexpr char kPrefix[] = "FsasmLib:IPC:";
  if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return false;
  const char* p = name + sizeof kPrefix - 1;
  auto hex = [&p](uint32_t* value) {
    const char* start = p;
    uint64_t v = 0;
    while ((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'F')) {
      v = v * 16 + static_cast<uint64_t>(*p <= '9' ? *p - '0' : *p - 'A' + 10);
      if (v > UINT32_MAX) return false;
      ++p;
    }
    if (p == start || *start == '0') return false;
    *value = static_cast<uint32_t>(v);
    return true;
  };
  uint32_t attempt = 0;
  return hex(pid) && *p++ == ':' && hex(&attempt) && *p == '\0';
}

}  // namespace

// The connected socket that stands for the module's window.
struct PosixTransport::Connection {
  UniqueFd fd;
  uint32_t sequence = 0;
  // Reply bytes read but not yet taken: replies are read many at a time, so
  // that a flood of late ones costs one call per 512.
  uint8_t pending[4096] = {};
  size_t have = 0;
  int brokenErrno = 0;  // set once the stream can no longer be trusted
};

// A shared-memory object this transport created, and the client's private
// copy of it (the view); unlinked on release.
struct PosixTransport::SharedObject {
  SharedObject(UniqueFd f, std::string p)
      : fd(std::move(f)), path(std::move(p)), held(detail::HoldBlock(path.c_str())) {}
  SharedObject(const SharedObject&) = delete;
  SharedObject& operator=(const SharedObject&) = delete;
  ~SharedObject() {
    ::shm_unlink(path.c_str());
    detail::ForgetHeldBlock(held);
  }

  // True when the object still holds at least size bytes.
  [[nodiscard]] bool Holds(size_t size) const {
    struct stat st {};
    return ::fstat(fd.Get(), &st) == 0 && st.st_size >= static_cast<off_t>(size);
  }
  // Moves the first `size` bytes of the view into the object, or out of it.
  // 0, or the errno.
  [[nodiscard]] int Transfer(bool out, size_t size) const {
    size_t done = 0;
    while (done < size) {
      const ssize_t n =
          out ? ::pwrite(fd.Get(), view.get() + done, size - done, static_cast<off_t>(done))
              : ::pread(fd.Get(), view.get() + done, size - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return EIO;  // the object ends early: it was shrunk
      done += static_cast<size_t>(n);
    }
    return 0;
  }

  UniqueFd fd;
  std::string path;  // "/" + name
  int held;          // slot for UnlinkHeldBlocks
  std::unique_ptr<uint8_t[]> view;
  size_t viewSize = 0;
  size_t inUse = 0;  // the part of the view an exchange moves
};

std::string DefaultRuntimeDirectory() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/') {
    std::string dir = xdg;
    if (dir.back() != '/') dir += '/';
    return dir + "fsuipc";
  }
  return "/tmp/fsuipc-" + std::to_string(::geteuid());
}

FolderRefusal CheckRuntimeDirectory(const std::string& dir) {
  if (dir.empty()) return FolderRefusal::kCannotCreate;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return FolderRefusal::kCannotCreate;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return FolderRefusal::kCannotCreate;
  if (S_ISLNK(st.st_mode)) return FolderRefusal::kSymlink;
  if (!S_ISDIR(st.st_mode)) return FolderRefusal::kNotADirectory;
  if (st.st_uid != ::geteuid()) return FolderRefusal::kOtherOwner;
  if ((st.st_mode & 077) != 0) return FolderRefusal::kOpenToOthers;
  return FolderRefusal::kNone;
}

bool PrepareRuntimeDirectory(const std::string& dir, std::string* error) {
  const int saved = errno;
  errno = 0;
  const FolderRefusal refusal = CheckRuntimeDirectory(dir);
  const int cause = errno;
  errno = saved;
  if (refusal == FolderRefusal::kNone) return true;
  if (error != nullptr) {
    switch (refusal) {
      case FolderRefusal::kCannotCreate:
        *error = dir.empty() ? std::string("empty path")
                             : dir + ": cannot create: " + std::strerror(cause);
        break;
      case FolderRefusal::kSymlink:
        *error = dir + ": a symbolic link";
        break;
      case FolderRefusal::kNotADirectory:
        *error = dir + ": not a directory";
        break;
      case FolderRefusal::kOtherOwner:
        *error = dir + ": owned by another user";
        break;
      default:
        *error = dir + ": open to group or others";
        break;
    }
  }
  return false;
}

size_t RemoveStaleBlocks() {
  size_t removed = 0;
#ifdef __linux__
  DIR* shm = ::opendir("/dev/shm");
  if (shm == nullptr) return 0;
  const uid_t me = ::geteuid();
  while (const dirent* entry = ::readdir(shm)) {
    uint32_t pid = 0;
    if (!ParseBlockName(entry->d_name, &pid) || pid > static_cast<uint32_t>(INT_MAX)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(shm), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
    // A live process (also one of another user: EPERM) keeps its blocks.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    if (::shm_unlink((std::string("/") + entry->d_name).c_str()) == 0) ++removed;
  }
  ::closedir(shm);
#endif
  return removed;
}

bool IsValidBlockName(const char* name, size_t length) {
  if (name == nullptr || length == 0 || length > kMaxNameLength) return false;
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x21 || c > 0x7E || c == '/') return false;
  }
  return true;
}

PosixTransport::PosixTransport(std::string runtimeDir)
    : m_dir(runtimeDir.empty() ? DefaultRuntimeDirectory() : std::move(runtimeDir)) {
  (void)RemoveStaleBlocks();
}

PosixTransport::~PosixTransport() = default;

Handle PosixTransport::FindModuleWindow(const char* className) {
  const FolderRefusal refusal = CheckRuntimeDirectory(m_dir);
  detail::RecordFolderCheck(refusal, m_dir);
  if (refusal != FolderRefusal::kNone) return 0;
  const std::string path = m_dir + "/" + className;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return 0;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kExchangeTimeoutMs);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (!fd.Valid()) return 0;
  ::fcntl(fd.Get(), F_SETFD, FD_CLOEXEC);
  // Every send and receive on it is non-blocking anyway; the connect too.
  ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) | O_NONBLOCK);
#ifdef SO_NOSIGPIPE
  int on = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  if (!ConnectBefore(fd.Get(), address, deadline)) return 0;
  auto connection = std::make_unique<Connection>();
  connection->fd = std::move(fd);
  const Handle handle = m_nextHandle++;
  m_connections.emplace(handle, std::move(connection));
  return handle;
}

void PosixTransport::ReleaseModuleWindow(Handle window) {
  m_connections.erase(window);
}

uint32_t PosixTransport::RegisterMessage(const char* name) {
  return name != nullptr && std::strcmp(name, "FsasmLib:IPC") == 0 ? kPosixMessageNumber : 0;
}

uint32_t PosixTransport::ProcessId() {
  return static_cast<uint32_t>(::getpid());
}

uint16_t PosixTransport::AddAtom(const char* name) {
  if (name == nullptr || !IsValidBlockName(name, std::strlen(name))) return 0;
  // Our own numbers, in the range Windows gives string atoms; never 0.
  for (int i = 0; i < 0x4000; ++i) {
    const uint16_t atom = m_nextAtom;
    m_nextAtom = m_nextAtom == 0xFFFF ? 0xC000 : static_cast<uint16_t>(m_nextAtom + 1);
    if (m_atoms.try_emplace(atom, name).second) return atom;
  }
  return 0;
}

void PosixTransport::DeleteAtom(uint16_t atom) {
  m_atoms.erase(atom);
}

Handle PosixTransport::CreateMapping(const char* name, uint32_t size, bool* alreadyExisted) {
  if (alreadyExisted != nullptr) *alreadyExisted = false;
  if (name == nullptr || !IsValidBlockName(name, std::strlen(name))) {
    m_lastError = EINVAL;
    return 0;
  }
  std::string path = std::string("/") + name;
  const int fd = ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    m_lastError = static_cast<uint32_t>(errno);
    // Someone else's object: not ours to close or unlink.
    if (errno == EEXIST && alreadyExisted != nullptr) *alreadyExisted = true;
    return 0;
  }
  auto object = std::make_unique<SharedObject>(UniqueFd(fd), std::move(path));
  // The pages are reserved now, so that a full /dev/shm fails here and not
  // the module's first access to the block.
#ifdef __APPLE__
  const int sized = ::ftruncate(object->fd.Get(), size) == 0 ? 0 : errno;  // no fallocate
#else
  const int sized = ::posix_fallocate(object->fd.Get(), 0, size);
#endif
  if (sized != 0) {
    m_lastError = static_cast<uint32_t>(sized);
    return 0;  // the guard closes and unlinks it
  }
  const Handle handle = m_nextHandle++;
  m_objects.emplace(handle, std::move(object));
  return handle;
}

void* PosixTransport::MapView(Handle mapping, uint32_t size) {
  const auto it = m_objects.find(mapping);
  if (it == m_objects.end() || it->second->view != nullptr || size == 0) {
    m_lastError = EINVAL;
    return nullptr;
  }
  SharedObject& object = *it->second;
  object.view = std::make_unique<uint8_t[]>(size);
  object.viewSize = size;
  object.inUse = size;
  // The view starts as what the object holds.
  if (const int error = object.Transfer(/*out=*/false, size); error != 0) {
    object.view.reset();
    object.viewSize = 0;
    m_lastError = static_cast<uint32_t>(error);
    return nullptr;
  }
  m_views.emplace(object.view.get(), mapping);
  return object.view.get();
}

void PosixTransport::UnmapView(void* view) {
  const auto it = m_views.find(view);
  if (it == m_views.end()) return;
  if (const auto object = m_objects.find(it->second); object != m_objects.end()) {
    object->second->view.reset();
    object->second->viewSize = 0;
  }
  m_views.erase(it);
}

void PosixTransport::CloseMapping(Handle mapping) {
  const auto it = m_objects.find(mapping);
  if (it == m_objects.end()) return;
  if (it->second->view != nullptr) m_views.erase(it->second->view.get());
  m_objects.erase(it);
}

void PosixTransport::SetBytesInUse(void* view, uint32_t bytes) {
  const auto it = m_views.find(view);
  if (it == m_views.end()) return;
  SharedObject& object = *m_objects.at(it->second);
  object.inUse = std::min<size_t>(bytes, object.viewSize);
}

PosixTransport::SharedObject* PosixTransport::ObjectNamed(const std::string& name) {
  for (auto& [handle, object] : m_objects) {
    if (object->path.size() == name.size() + 1 && object->path.compare(1, name.size(), name) == 0) {
      return object.get();
    }
  }
  return nullptr;
}

bool PosixTransport::SendTimeout(Handle window, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                                 uint32_t timeoutMs, uintptr_t* reply) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const auto found = m_connections.find(window);
  if (found == m_connections.end()) {
    m_lastError = EBADF;
    return false;
  }
  Connection& c = *found->second;
  auto broken = [&](int error) {
    c.brokenErrno = error != 0 ? error : EPROTO;
    ::shutdown(c.fd.Get(), SHUT_RDWR);
    m_lastError = static_cast<uint32_t>(c.brokenErrno);
    return false;
  };
  if (c.brokenErrno != 0) {
    m_lastError = static_cast<uint32_t>(c.brokenErrno);
    return false;
  }
  const auto atom = m_atoms.find(static_cast<uint16_t>(wParam));
  if (wParam > 0xFFFF || atom == m_atoms.end()) {
    m_lastError = EINVAL;
    return false;
  }
  const std::string& name = atom->second;

  // The block goes to the module before the request. One that no longer
  // holds its whole size was cut by someone else: the exchange fails
  // without touching it (writing would only grow it back).
  SharedObject* block = ObjectNamed(name);
  if (block != nullptr && block->view != nullptr) {
    if (!block->Holds(block->viewSize)) {
      m_lastError = EIO;
      return false;
    }
    if (const int error = block->Transfer(/*out=*/true, block->inUse); error != 0) {
      m_lastError = static_cast<uint32_t>(error);
      return false;
    }
  }

  // Request frame: length, sequence, message, wParam, lParam, name length, name.
  uint8_t frame[4 + 18 + kMaxNameLength];
  const uint32_t length = 18 + static_cast<uint32_t>(name.size());
  c.sequence = c.sequence == UINT32_MAX ? 1 : c.sequence + 1;
  Put32(frame, length);
  Put32(frame + 4, c.sequence);
  Put32(frame + 8, msg);
  Put32(frame + 12, static_cast<uint32_t>(wParam));
  Put32(frame + 16, static_cast<uint32_t>(lParam));
  frame[20] = static_cast<uint8_t>(name.size());
  frame[21] = static_cast<uint8_t>(name.size() >> 8);
  std::memcpy(frame + 22, name.data(), name.size());

  size_t sent = 0;
  const size_t total = 4 + length;
  while (sent < total) {
    const ssize_t n = ::send(c.fd.Get(), frame + sent, total - sent, kSendFlags);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int ready = WaitFor(c.fd.Get(), POLLOUT, deadline);
      if (ready > 0) continue;
      if (ready == 0 && sent == 0) {
        m_lastError = 0;  // the module is not reading: a plain time-out
        return false;
      }
      // Half a frame on the wire: the stream is out of step for good.
      return broken(ready == 0 ? ETIMEDOUT : errno);
    }
    return broken(n < 0 ? errno : EPIPE);
  }

  for (;;) {
    // Every whole reply read so far, oldest first.
    size_t taken = 0;
    bool answeredNow = false;
    uint32_t value = 0;
    while (c.have - taken >= 8) {
      const uint32_t answered = Get32(c.pending + taken);
      value = Get32(c.pending + taken + 4);
      taken += 8;
      if (answered == c.sequence) {
        answeredNow = true;
        break;
      }
      // A reply to a request not yet sent cannot be a late one: malformed.
      if (answered == 0 || c.sequence - answered >= 0x80000000U) return broken(EPROTO);
      // Otherwise a late reply to an earlier, timed-out request: dropped.
      // However many follow, the wait ends at its deadline; a module still
      // pouring them out then is not one to keep talking to.
      if (Clock::now() >= deadline) return broken(ETIMEDOUT);
    }
    std::memmove(c.pending, c.pending + taken, c.have - taken);
    c.have -= taken;
    if (answeredNow) {
      // The module's answers come back with the block.
      if (block != nullptr && block->view != nullptr) {
        const int error =
            block->Holds(block->viewSize) ? block->Transfer(/*out=*/false, block->inUse) : EIO;
        if (error != 0) {
          m_lastError = static_cast<uint32_t>(error);
          return false;
        }
      }
      if (reply != nullptr) *reply = value;
      m_lastError = 0;
      return true;
    }

    const ssize_t n =
        ::recv(c.fd.Get(), c.pending + c.have, sizeof c.pending - c.have, MSG_DONTWAIT);
    if (n > 0) {
      c.have += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return broken(ECONNRESET);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return broken(errno);
    const int ready = WaitFor(c.fd.Get(), POLLIN, deadline);
    if (ready < 0) return broken(errno);
    if (ready == 0) {
      m_lastError = 0;  // the connection is still open: a plain time-out
      return false;
    }
  }
}

void PosixTransport::Pause(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace fr::simlink
