// IPv4 UDP sockets for the bridge: an owner for socket handles, endpoints
// and their text form, the client socket that talks to X-Plane and the
// listener of X-Plane's multicast beacon. One implementation per platform
// (udp_posix.cpp: BSD sockets; udp_win32.cpp: Winsock), chosen by CMake.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace fr::xpbridge {

// This platform's socket handle held in an integer wide enough for both
// kinds: a POSIX file descriptor, or a Winsock SOCKET (an unsigned pointer-
// sized value whose INVALID_SOCKET is all bits set, which reads as -1 here).
using NativeSocket = std::intptr_t;
inline constexpr NativeSocket kNoSocket = -1;

// Owns one socket and closes it; move-only.
class SocketHandle {
 public:
  SocketHandle() = default;
  explicit SocketHandle(NativeSocket socket) : m_socket(socket) {}
  SocketHandle(SocketHandle&& other) noexcept : m_socket(other.Release()) {}
  SocketHandle& operator=(SocketHandle&& other) noexcept;
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;
  ~SocketHandle();

  [[nodiscard]] NativeSocket Get() const { return m_socket; }
  [[nodiscard]] bool Valid() const { return m_socket != kNoSocket; }
  NativeSocket Release();

 private:
  NativeSocket m_socket = kNoSocket;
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

 private:
  explicit UdpSocket(SocketHandle socket) : m_socket(std::move(socket)) {}
  SocketHandle m_socket;
};

}  // namespace fr::xpbridge
