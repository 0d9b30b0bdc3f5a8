// A module that turns hostile on request, served on "<dir>/UIPCMAIN" from
// its own thread, one connection at a time. It answers the records like the
// emulated module (modserver::Module::Answer) until its mode says otherwise:
// it may cut the client's block to 0 bytes after answering (as
// ftruncate(fd, 0) or an open with O_TRUNC would), or pour out late replies
// instead of the answer.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "modserver/module.h"
#include "simlink/unique_fd.h"

namespace fr::simlink::test {

class HostileModule {
 public:
  enum class Mode {
    kAnswer,       // answers every request
    kShrinkBlock,  // answers, cuts the block to 0 bytes, replies 1
    kFloodStale,   // replies to the request before, over and over, never to this one
  };

  HostileModule(modserver::Module& module, std::string dir)
      : m_module(module), m_path(std::move(dir) + "/UIPCMAIN") {}
  HostileModule(const HostileModule&) = delete;
  HostileModule& operator=(const HostileModule&) = delete;
  ~HostileModule() { Stop(); }

  bool Start() {
    m_listener = UniqueFd(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, m_path.c_str(), m_path.size() + 1);
    if (::bind(m_listener.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(m_listener.Get(), 8) != 0) {
      return false;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
  }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    ::unlink(m_path.c_str());
  }

  void SetMode(Mode mode) { m_mode = mode; }
  // How long the last flood went on before the client closed the
  // connection; -1 while none ended that way.
  [[nodiscard]] int64_t FloodMs() const { return m_floodMs; }

  // A flood stops by itself after this long, whatever the client does.
  static constexpr auto kFloodCap = std::chrono::seconds(60);

 private:
  void Run() {
    while (!m_stop) {
      pollfd p{m_listener.Get(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      UniqueFd connection(::accept(m_listener.Get(), nullptr, nullptr));
      if (connection.Valid()) Serve(connection.Get());
    }
  }

  bool ReadExact(int fd, uint8_t* out, size_t size) {
    size_t have = 0;
    while (have < size) {
      if (m_stop) return false;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(fd, out + have, size - have, 0);
      if (n <= 0) return false;
      have += static_cast<size_t>(n);
    }
    return true;
  }

  static void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
  static uint32_t Get32(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
  }

  void Serve(int fd) {
    for (;;) {
      uint8_t head[4];
      if (!ReadExact(fd, head, 4)) return;
      const uint32_t length = Get32(head);
      if (length < 19 || length > 18 + 259) return;
      std::vector<uint8_t> frame(length);
      if (!ReadExact(fd, frame.data(), length)) return;
      const uint32_t sequence = Get32(frame.data());
      const std::string name(reinterpret_cast<const char*>(frame.data() + 18), length - 18);
      const Mode mode = m_mode;
      uint8_t reply[8];
      if (mode == Mode::kFloodStale) {
        Flood(fd, sequence - 1);
        return;
      }
      Put32(reply, sequence);
      Put32(reply + 4, AnswerBlock(name, mode == Mode::kShrinkBlock));
      if (::send(fd, reply, sizeof reply, MSG_NOSIGNAL) != sizeof reply) return;
    }
  }

  uint32_t AnswerBlock(const std::string& name, bool shrink) {
    UniqueFd block(::shm_open(("/" + name).c_str(), O_RDWR, 0));
    struct stat st {};
    if (!block.Valid() || ::fstat(block.Get(), &st) != 0 ||
        st.st_size < static_cast<off_t>(modserver::kBlockSize)) {
      return 0;
    }
    void* view =
        ::mmap(nullptr, modserver::kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, block.Get(), 0);
    if (view == MAP_FAILED) return 0;
    const uint32_t value = m_module.Answer(static_cast<uint8_t*>(view), modserver::kBlockSize);
    ::munmap(view, modserver::kBlockSize);
    if (shrink) (void)!::ftruncate(block.Get(), 0);
    return value;
  }

  void Flood(int fd, uint32_t staleSequence) {
    std::vector<uint8_t> stale(64 * 1024);
    for (size_t at = 0; at < stale.size(); at += 8) {
      Put32(stale.data() + at, staleSequence);
      Put32(stale.data() + at + 4, 1);
    }
    const auto start = std::chrono::steady_clock::now();
    while (!m_stop && std::chrono::steady_clock::now() - start < kFloodCap) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      bool closed = (p.revents & (POLLERR | POLLHUP)) != 0;
      if (!closed) {
        const ssize_t n = ::send(fd, stale.data(), stale.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        closed = n < 0;
      }
      if (closed) {
        m_floodMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
        return;
      }
    }
  }

  modserver::Module& m_module;
  std::string m_path;
  UniqueFd m_listener;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<Mode> m_mode{Mode::kAnswer};
  std::atomic<int64_t> m_floodMs{-1};
};

}  // namespace fr::simlink::test
