#include "modserver/posix_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <thread>

#include "simlink/posix_transport.h"
#include "simlink/unique_fd.h"

namespace fr::modserver {
namespace {

using simlink::UniqueFd;

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

constexpr const char* kClasses[] = {"UIPCMAIN", "FS98MAIN"};
constexpr uint32_t kMessageNumber = 0xC0DE;
constexpr uint32_t kMinFrameLength = 18 + 1;
constexpr uint32_t kMaxFrameLength = 18 + simlink::kMaxNameLength;
constexpr int kReconcileMs = 20;

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A client's block, mapped for as long as the connection uses that name.
class BlockMapping {
 public:
  BlockMapping() = default;
  BlockMapping(const BlockMapping&) = delete;
  BlockMapping& operator=(const BlockMapping&) = delete;
  ~BlockMapping() { Reset(); }

  // The block of that name, or nullptr when it cannot be opened or is too
  // small to hold 32768 bytes (touching past its end would fault).
  uint8_t* Get(const std::string& name) {
    if (m_address != nullptr && name == m_name) return m_address;
    Reset();
    UniqueFd fd(::shm_open(("/" + name).c_str(), O_RDWR, 0));
    if (!fd.Valid()) return nullptr;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || st.st_size < static_cast<off_t>(kBlockSize)) return nullptr;
    void* address = ::mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
    if (address == MAP_FAILED) return nullptr;
    m_address = static_cast<uint8_t*>(address);
    m_name = name;
    return m_address;
  }

 private:
  void Reset() {
    if (m_address != nullptr) ::munmap(m_address, kBlockSize);
    m_address = nullptr;
    m_name.clear();
  }

  uint8_t* m_address = nullptr;
  std::string m_name;
};

}  // namespace

uint32_t RequestBodyLength(const uint8_t* lengthField) {
  const uint32_t length = Get32(lengthField);
  return length < kMinFrameLength || length > kMaxFrameLength ? 0 : length;
}

bool ParseRequestBody(const uint8_t* body, uint32_t length, RequestFrame* frame) {
  if (length < kMinFrameLength || length > kMaxFrameLength) return false;
  const uint32_t nameLength = body[16] | (body[17] << 8);
  if (nameLength + 18 != length) return false;
  const char* name = reinterpret_cast<const char*>(body + 18);
  if (!simlink::IsValidBlockName(name, nameLength)) return false;
  frame->sequence = Get32(body);
  frame->message = Get32(body + 4);
  frame->name = std::string_view(name, nameLength);
  return true;
}

struct PosixServer::Impl {
  struct Connection {
    UniqueFd fd;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  Impl(Module& m, std::string dir) : module(m), directory(std::move(dir)) {}

  Module& module;
  std::string directory;
  UniqueFd stopRead;
  UniqueFd stopWrite;
  UniqueFd listeners[2];
  std::thread acceptor;
  std::list<Connection> connections;  // touched by the acceptor thread only
  std::atomic<unsigned> accepted{0};
  bool running = false;
  bool anotherModule = false;  // the last Start met a live module

  std::string PathOf(int i) const { return directory + "/" + kClasses[i]; }

  // Binds and listens on <dir>/<class>. A stale socket file (nobody
  // listening) is removed first; a live one is left alone.
  bool Listen(int i, std::string* error) {
    const std::string path = PathOf(i);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
      if (error != nullptr) *error = path + ": path too long";
      return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const auto* sa = reinterpret_cast<const sockaddr*>(&address);
    {
      UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM, 0));
      if (probe.Valid() && ::connect(probe.Get(), sa, sizeof address) == 0) {
        anotherModule = true;
        if (error != nullptr) *error = path + ": another module is listening";
        return false;
      }
    }
    ::unlink(path.c_str());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (!fd.Valid() || ::bind(fd.Get(), sa, sizeof address) != 0 || ::listen(fd.Get(), 64) != 0) {
      if (error != nullptr) *error = path + ": " + std::strerror(errno);
      return false;
    }
    ::fcntl(fd.Get(), F_SETFD, FD_CLOEXEC);
    listeners[i] = std::move(fd);
    return true;
  }

  void Unlisten(int i) {
    if (!listeners[i].Valid()) return;
    listeners[i].Reset();
    ::unlink(PathOf(i).c_str());
  }

  // Follows the configuration and the fault switches.
  void Reconcile() {
    for (int i = 0; i < 2; ++i) {
      const bool want = module.Serves(kClasses[i]);
      if (want && !listeners[i].Valid()) {
        (void)Listen(i, nullptr);
      } else if (!want && listeners[i].Valid()) {
        Unlisten(i);
      }
    }
  }

  void AcceptLoop() {
    for (;;) {
      Reconcile();
      for (auto it = connections.begin(); it != connections.end();) {
        if (it->done.load()) {
          it->thread.join();
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
      pollfd fds[3] = {{stopRead.Get(), POLLIN, 0},
                       {listeners[0].Get(), POLLIN, 0},
                       {listeners[1].Get(), POLLIN, 0}};
      const int n = ::poll(fds, 3, kReconcileMs);
      if (n < 0 && errno != EINTR) break;
      if (fds[0].revents != 0) break;
      for (int i = 0; i < 2; ++i) {
        if ((fds[i + 1].revents & POLLIN) == 0) continue;
        const int fd = ::accept(listeners[i].Get(), nullptr, nullptr);
        if (fd < 0) continue;
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
        ++accepted;
        Connection& c = connections.emplace_back();
        c.fd.Reset(fd);
        c.thread = std::thread([this, &c] {
          Serve(c.fd.Get());
          // The connection closes as soon as it is served, not at reaping.
          c.fd.Reset();
          c.done.store(true);
        });
      }
    }
    for (Connection& c : connections) {
      c.thread.join();
    }
    connections.clear();
  }

  // Reads exactly size bytes; false on end of stream, error or stop.
  bool ReadExact(int fd, uint8_t* out, size_t size) {
    size_t have = 0;
    while (have < size) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stopRead.Get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[1].revents != 0) return false;
      const ssize_t n = ::recv(fd, out + have, size - have, 0);
      if (n == 0) return false;
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return false;
      }
      have += static_cast<size_t>(n);
    }
    return true;
  }

  // Sleeps ms unless the server stops first; false when it stopped.
  bool SleepUnlessStopped(uint32_t ms) {
    pollfd p{stopRead.Get(), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(ms)) == 0;
  }

  void Serve(int fd) {
    BlockMapping block;
    uint8_t frame[4 + kMaxFrameLength];
    for (;;) {
      if (!ReadExact(fd, frame, 4)) return;
      // A frame that cannot be parsed ends the connection.
      const uint32_t length = RequestBodyLength(frame);
      if (length == 0) return;
      if (!ReadExact(fd, frame + 4, length)) return;
      RequestFrame request;
      if (!ParseRequestBody(frame + 4, length, &request)) return;
      const uint32_t sequence = request.sequence;
      const uint32_t message = request.message;

      const Module::Faults faults = module.GetFaults();
      if (faults.dropConnection) return;
      if (faults.stopAnswering) continue;
      uint32_t value = 0;
      if (message == kMessageNumber) {
        uint8_t* memory = block.Get(std::string(request.name));
        if (memory != nullptr) value = module.Answer(memory, kBlockSize);
      }
      if (faults.answerLateMs != 0 && !SleepUnlessStopped(faults.answerLateMs)) return;
      uint8_t reply[8];
      Put32(reply, sequence);
      Put32(reply + 4, value);
      if (::send(fd, reply, sizeof reply, kSendFlags) != static_cast<ssize_t>(sizeof reply)) return;
    }
  }
};

PosixServer::PosixServer(Module& module, std::string runtimeDir)
    : m_impl(std::make_unique<Impl>(module, runtimeDir.empty() ? simlink::DefaultRuntimeDirectory()
                                                               : std::move(runtimeDir))) {}

PosixServer::~PosixServer() {
  Stop();
}

bool PosixServer::Start(std::string* error) {
  Impl& s = *m_impl;
  if (s.running) return true;
  s.anotherModule = false;
  if (!simlink::PrepareRuntimeDirectory(s.directory, error)) return false;
  int fds[2];
  if (::pipe(fds) != 0) {
    if (error != nullptr) *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  s.stopRead.Reset(fds[0]);
  s.stopWrite.Reset(fds[1]);
  for (int i = 0; i < 2; ++i) {
    if (s.module.Serves(kClasses[i]) && !s.Listen(i, error)) {
      s.Unlisten(0);
      s.Unlisten(1);
      s.stopRead.Reset();
      s.stopWrite.Reset();
      return false;
    }
  }
  s.accepted = 0;
  s.running = true;
  s.acceptor = std::thread([&s] { s.AcceptLoop(); });
  return true;
}

void PosixServer::Stop() {
  Impl& s = *m_impl;
  if (!s.running) return;
  s.stopWrite.Reset();  // every poll on the read end wakes up
  s.acceptor.join();
  s.Unlisten(0);
  s.Unlisten(1);
  s.stopRead.Reset();
  s.running = false;
}

const std::string& PosixServer::RuntimeDirectory() const {
  return m_impl->directory;
}

bool PosixServer::AnotherModuleListens() const {
  return m_impl->anotherModule;
}

unsigned PosixServer::ConnectionsAccepted() const {
  return m_impl->accepted.load();
}

}  // namespace fr::modserver
