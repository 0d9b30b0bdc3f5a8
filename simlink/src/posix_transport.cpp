#include "simlink/posix_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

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

}  // namespace

// The connected socket that stands for the module's window.
struct PosixTransport::Connection {
  UniqueFd fd;
  uint32_t sequence = 0;
  uint8_t pending[8] = {};  // a reply frame that arrived in pieces
  size_t have = 0;
  int brokenErrno = 0;  // set once the stream can no longer be trusted
};

// A shared-memory object this transport created; unlinked on release.
struct PosixTransport::SharedObject {
  SharedObject(UniqueFd f, std::string p) : fd(std::move(f)), path(std::move(p)) {}
  SharedObject(const SharedObject&) = delete;
  SharedObject& operator=(const SharedObject&) = delete;
  ~SharedObject() { ::shm_unlink(path.c_str()); }
  UniqueFd fd;
  std::string path;  // "/" + name
};

struct PosixTransport::View {
  View(void* a, size_t s) : address(a), size(s) {}
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  ~View() { ::munmap(address, size); }
  void* address;
  size_t size;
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

bool PrepareRuntimeDirectory(const std::string& dir, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = dir + ": " + why;
    return false;
  };
  if (dir.empty()) return fail("empty path");
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(std::string("cannot create: ") + std::strerror(errno));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return fail(std::string("cannot stat: ") + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail("not a directory");
  if (st.st_uid != ::geteuid()) return fail("owned by another user");
  if ((st.st_mode & 077) != 0) return fail("open to group or others");
  return true;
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
    : m_dir(runtimeDir.empty() ? DefaultRuntimeDirectory() : std::move(runtimeDir)) {}

PosixTransport::~PosixTransport() = default;

Handle PosixTransport::FindModuleWindow(const char* className) {
  if (!PrepareRuntimeDirectory(m_dir, nullptr)) return 0;
  const std::string path = m_dir + "/" + className;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return 0;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (!fd.Valid()) return 0;
  ::fcntl(fd.Get(), F_SETFD, FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
  int on = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return 0;
  }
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
  if (::ftruncate(object->fd.Get(), size) != 0) {
    m_lastError = static_cast<uint32_t>(errno);
    return 0;  // the guard closes and unlinks it
  }
  const Handle handle = m_nextHandle++;
  m_objects.emplace(handle, std::move(object));
  return handle;
}

void* PosixTransport::MapView(Handle mapping, uint32_t size) {
  const auto it = m_objects.find(mapping);
  if (it == m_objects.end()) return nullptr;
  void* address =
      ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, it->second->fd.Get(), 0);
  if (address == MAP_FAILED) {
    m_lastError = static_cast<uint32_t>(errno);
    return nullptr;
  }
  m_views.emplace(address, std::make_unique<View>(address, size));
  return address;
}

void PosixTransport::UnmapView(void* view) {
  m_views.erase(view);
}

void PosixTransport::CloseMapping(Handle mapping) {
  m_objects.erase(mapping);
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
    while (c.have < sizeof c.pending) {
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
    c.have = 0;
    const uint32_t answered = Get32(c.pending);
    const uint32_t value = Get32(c.pending + 4);
    if (answered == c.sequence) {
      if (reply != nullptr) *reply = value;
      m_lastError = 0;
      return true;
    }
    // A reply to a request not yet sent cannot be a late one: malformed.
    if (answered == 0 || c.sequence - answered >= 0x80000000U) return broken(EPROTO);
    // Otherwise a late reply to an earlier, timed-out request: dropped.
  }
}

void PosixTransport::Pause(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace fr::simlink
