// IPv4 UDP sockets for the bridge: an owner for file descriptors, endpoints
// and their text form, the client socket that talks to X-Plane and the
// listener of X-Plane's multicast beacon.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fr::xpbridge {

// Owns one file descriptor and closes it; move-only.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(Fd&& other) noexcept : m_fd(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  [[nodiscard]] int Get() const { return m_fd; }
  [[nodiscard]] bool Valid() const { return m_fd >= 0; }
  int Release();

 private:
  int m_fd = -1;
};

// An IPv4 address and port, both in host order.
struct Endpoint {
  uint32_t address = 0;
  uint16_t port = 0;

  [[nodiscard]] std::string ToString() const;  // "127.0.0.1:49000"
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// "HOST" or "HOST:PORT" (HOST a name or a dotted address) resolved to an
// IPv4 endpoint; the port defaults to defaultPort. std::nullopt with *error
// when the text is malformed or the name does not resolve.
[[nodiscard]] std::optional<Endpoint> ResolveEndpoint(std::string_view text, uint16_t defaultPort,
                                                      std::string* error);

class UdpSocket {
 public:
  // A socket bound to port `port` (0: any free port) on `address` (host
  // order; 0: every address).
  [[nodiscard]] static std::optional<UdpSocket> Open(uint16_t port, std::string* error,
                                                     uint32_t address = 0);
  // A socket bound to `port` (SO_REUSEADDR, so X-Plane or other listeners
  // may share it) that joins the multicast group `group`.
  [[nodiscard]] static std::optional<UdpSocket> OpenMulticast(const char* group, uint16_t port,
                                                              std::string* error);

  // Sends one datagram; false when it could not be sent whole.
  bool SendTo(const Endpoint& to, const void* data, std::size_t size) const;
  // Waits at most `wait` for one datagram and reads it into buffer (at most
  // capacity bytes). The datagram's length, or std::nullopt on time-out or
  // error; *truncated says whether it was longer than capacity.
  [[nodiscard]] std::optional<std::size_t> Receive(uint8_t* buffer, std::size_t capacity,
                                                   Endpoint* from, bool* truncated,
                                                   std::chrono::milliseconds wait) const;
  [[nodiscard]] uint16_t LocalPort() const;
  [[nodiscard]] int Handle() const { return m_fd.Get(); }

 private:
  explicit UdpSocket(Fd fd) : m_fd(std::move(fd)) {}
  Fd m_fd;
};

}  // namespace fr::xpbridge
