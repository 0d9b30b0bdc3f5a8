// BSD sockets (Linux, macOS).
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "udp_platform.h"
#include "xpbridge/udp.h"

namespace fr::xpbridge {
namespace {

sockaddr_in ToSockaddr(const Endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(endpoint.address);
  address.sin_port = htons(endpoint.port);
  return address;
}

std::string Errno(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// A UDP socket closed on exec (macOS has no SOCK_CLOEXEC).
SocketHandle NewUdpSocket() {
#ifdef SOCK_CLOEXEC
  return SocketHandle(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
#else
  SocketHandle fd(::socket(AF_INET, SOCK_DGRAM, 0));
  if (fd.Valid()) ::fcntl(static_cast<int>(fd.Get()), F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

int Raw(const SocketHandle& socket) {
  return static_cast<int>(socket.Get());
}

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;  // UDP raises no SIGPIPE anyway
#endif

}  // namespace

SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
  if (this != &other) {
    if (Valid()) ::close(static_cast<int>(m_socket));
    m_socket = other.Release();
  }
  return *this;
}

SocketHandle::~SocketHandle() {
  if (Valid()) ::close(static_cast<int>(m_socket));
}

NativeSocket SocketHandle::Release() {
  return std::exchange(m_socket, kNoSocket);
}

std::optional<uint32_t> ResolveHostIPv4(const std::string& host, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    *error = "cannot resolve \"" + host + "\": " + ::gai_strerror(rc);
    return std::nullopt;
  }
  const uint32_t address =
      ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  ::freeaddrinfo(found);
  return address;
}

std::optional<UdpSocket> UdpSocket::Open(uint16_t port, std::string* error, uint32_t host) {
  SocketHandle fd = NewUdpSocket();
  if (!fd.Valid()) {
    *error = Errno("socket");
    return std::nullopt;
  }
  const sockaddr_in address = ToSockaddr({host, port});
  if (::bind(Raw(fd), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    *error = Errno(("bind to UDP port " + std::to_string(port)).c_str());
    return std::nullopt;
  }
  return UdpSocket(std::move(fd));
}

std::optional<UdpSocket> UdpSocket::OpenMulticast(const char* group, uint16_t port,
                                                  std::string* error) {
  SocketHandle fd = NewUdpSocket();
  if (!fd.Valid()) {
    *error = Errno("socket");
    return std::nullopt;
  }
  const int on = 1;
  ::setsockopt(Raw(fd), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#ifdef SO_REUSEPORT
  ::setsockopt(Raw(fd), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
#endif
  const sockaddr_in address = ToSockaddr({INADDR_ANY, port});
  if (::bind(Raw(fd), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    *error = Errno(("bind to UDP port " + std::to_string(port)).c_str());
    return std::nullopt;
  }
  ip_mreq membership{};
  if (::inet_pton(AF_INET, group, &membership.imr_multiaddr) != 1) {
    *error = std::string("bad multicast group ") + group;
    return std::nullopt;
  }
  // X-Plane sends its beacon through every interface it has; the bridge
  // joins the group on every IPv4 interface that is up (loopback included),
  // so a beacon is heard whichever network, or the loopback, carries it.
  // The default interface is joined as well, for a machine whose interface
  // list cannot be read.
  std::vector<in_addr> interfaces;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
      if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & (IFF_MULTICAST | IFF_LOOPBACK)) == 0) {
        continue;
      }
      interfaces.push_back(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr);
    }
    ::freeifaddrs(list);
  }
  int joined = 0;
  for (const in_addr& local : interfaces) {
    membership.imr_interface = local;
    if (::setsockopt(Raw(fd), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0) {
      ++joined;
    }
  }
  membership.imr_interface.s_addr = htonl(INADDR_ANY);
  // EADDRINUSE: the default interface is one of those already joined.
  if (::setsockopt(Raw(fd), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0 ||
      errno == EADDRINUSE) {
    ++joined;
  }
  if (joined == 0) {
    *error = Errno((std::string("join multicast group ") + group).c_str());
    return std::nullopt;
  }
  return UdpSocket(std::move(fd));
}

bool UdpSocket::SendTo(const Endpoint& to, const void* data, std::size_t size) const {
  const sockaddr_in address = ToSockaddr(to);
  ssize_t sent = -1;
  do {
    sent = ::sendto(Raw(m_socket), data, size, kSendFlags,
                    reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(size);
}

std::optional<std::size_t> UdpSocket::Receive(uint8_t* buffer, std::size_t capacity, Endpoint* from,
                                              bool* truncated,
                                              std::chrono::milliseconds wait) const {
  pollfd pfd{Raw(m_socket), POLLIN, 0};
  const int ready = ::poll(&pfd, 1, static_cast<int>(wait.count()));
  if (ready > 0 && (pfd.revents & POLLERR) != 0) {
    // A pending socket error (an ICMP report) would wake every poll at once:
    // take it off the socket.
    int pending = 0;
    socklen_t size = sizeof pending;
    ::getsockopt(Raw(m_socket), SOL_SOCKET, SO_ERROR, &pending, &size);
  }
  if (ready <= 0 || (pfd.revents & POLLIN) == 0) return std::nullopt;
  sockaddr_in address{};
  iovec part{buffer, capacity};
  msghdr message{};
  message.msg_name = &address;
  message.msg_namelen = sizeof address;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  const ssize_t got = ::recvmsg(Raw(m_socket), &message, MSG_DONTWAIT);
  if (got < 0) return std::nullopt;
  if (from != nullptr) {
    from->address = ntohl(address.sin_addr.s_addr);
    from->port = ntohs(address.sin_port);
  }
  // A datagram longer than the buffer is cut; the flag says so.
  if (truncated != nullptr) *truncated = (message.msg_flags & MSG_TRUNC) != 0;
  return static_cast<std::size_t>(got);
}

uint16_t UdpSocket::LocalPort() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(Raw(m_socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace fr::xpbridge
