// Winsock 2 (Windows). Winsock is started once for the process, on the
// first socket, and never stopped before the process ends.
#include "xpbridge/udp.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h: the adapter list.
#include <iphlpapi.h>
#include <mstcpip.h>

#include <climits>
#include <memory>
#include <utility>
#include <vector>

#include "udp_platform.h"

// The Winsock control code that turns off UDP's "connection reset" reports,
// as documented (not in every SDK's headers).
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace fr::xpbridge {
namespace {

// WSAStartup once per process; false (with the Winsock error) when Winsock
// cannot be used at all.
bool StartWinsock(std::string* error) {
  static const int status = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (status != 0 && error != nullptr) {
    *error = "Winsock cannot start (error " + std::to_string(status) + ")";
  }
  return status == 0;
}

std::string WsaError(const std::string& what, int code = WSAGetLastError()) {
  std::string text = what + ": Winsock error " + std::to_string(code);
  char* message = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
      reinterpret_cast<char*>(&message), 0, nullptr);
  if (length > 0 && message != nullptr) {
    std::string said(message, length);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ')) {
      said.pop_back();
    }
    text += " (" + said + ")";
  }
  if (message != nullptr) LocalFree(message);
  return text;
}

SOCKET Raw(const SocketHandle& socket) {
  return static_cast<SOCKET>(socket.Get());
}

sockaddr_in ToSockaddr(const Endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(endpoint.address);
  address.sin_port = htons(endpoint.port);
  return address;
}

// A UDP socket that child processes do not inherit. An ICMP "port
// unreachable" (X-Plane not started yet) must not fail the next receive with
// WSAECONNRESET, as Winsock does for UDP by default: SIO_UDP_CONNRESET off.
SocketHandle NewUdpSocket(std::string* error) {
  if (!StartWinsock(error)) return {};
  SocketHandle socket(static_cast<NativeSocket>(
      WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)));
  if (!socket.Valid()) {
    *error = WsaError("socket");
    return {};
  }
  BOOL report = FALSE;
  DWORD returned = 0;
  WSAIoctl(Raw(socket), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr,
           nullptr);
  return socket;
}

// The IPv4 addresses of the interfaces that are up and take multicast
// (loopback included).
std::vector<in_addr> MulticastInterfaces() {
  std::vector<in_addr> out;
  ULONG size = 16 * 1024;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
    auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get());
    const ULONG rc = GetAdaptersAddresses(
        AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
        nullptr, list, &size);
    if (rc == ERROR_BUFFER_OVERFLOW) continue;  // size now holds what is needed
    if (rc != NO_ERROR) return out;
    for (const IP_ADAPTER_ADDRESSES* a = list; a != nullptr; a = a->Next) {
      if (a->OperStatus != IfOperStatusUp || (a->Flags & IP_ADAPTER_NO_MULTICAST) != 0) continue;
      for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr;
           u = u->Next) {
        if (u->Address.lpSockaddr == nullptr || u->Address.lpSockaddr->sa_family != AF_INET) {
          continue;
        }
        out.push_back(reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr)->sin_addr);
      }
    }
    return out;
  }
  return out;
}

}  // namespace

SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
  if (this != &other) {
    if (Valid()) closesocket(Raw(*this));
    m_socket = other.Release();
  }
  return *this;
}

SocketHandle::~SocketHandle() {
  if (Valid()) closesocket(Raw(*this));
}

NativeSocket SocketHandle::Release() {
  return std::exchange(m_socket, kNoSocket);
}

std::optional<uint32_t> ResolveHostIPv4(const std::string& host, std::string* error) {
  if (!StartWinsock(error)) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    *error = WsaError("cannot resolve \"" + host + "\"", rc);
    return std::nullopt;
  }
  const uint32_t address =
      ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(found);
  return address;
}

std::optional<UdpSocket> UdpSocket::Open(uint16_t port, std::string* error, uint32_t host) {
  SocketHandle socket = NewUdpSocket(error);
  if (!socket.Valid()) return std::nullopt;
  // Without this, a later program binding the same port with SO_REUSEADDR
  // would take over the bridge's port (and X-Plane's answers) silently.
  const BOOL on = TRUE;
  setsockopt(Raw(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
             sizeof on);
  const sockaddr_in address = ToSockaddr({host, port});
  if (bind(Raw(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    *error = WsaError("bind to UDP port " + std::to_string(port));
    return std::nullopt;
  }
  return UdpSocket(std::move(socket));
}

std::optional<UdpSocket> UdpSocket::OpenMulticast(const char* group, uint16_t port,
                                                  std::string* error) {
  SocketHandle socket = NewUdpSocket(error);
  if (!socket.Valid()) return std::nullopt;
  // Shared with X-Plane's other listeners on this machine.
  const BOOL on = TRUE;
  setsockopt(Raw(socket), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  const sockaddr_in address = ToSockaddr({INADDR_ANY, port});
  if (bind(Raw(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    *error = WsaError("bind to UDP port " + std::to_string(port));
    return std::nullopt;
  }
  ip_mreq membership{};
  if (inet_pton(AF_INET, group, &membership.imr_multiaddr) != 1) {
    *error = std::string("bad multicast group ") + group;
    return std::nullopt;
  }
  // As on the other platforms: the group joined on every IPv4 interface
  // that is up, loopback included, and on the default interface.
  int joined = 0;
  for (const in_addr& local : MulticastInterfaces()) {
    membership.imr_interface = local;
    if (setsockopt(Raw(socket), IPPROTO_IP, IP_ADD_MEMBERSHIP,
                   reinterpret_cast<const char*>(&membership), sizeof membership) == 0) {
      ++joined;
    }
  }
  membership.imr_interface.s_addr = htonl(INADDR_ANY);
  const int rc = setsockopt(Raw(socket), IPPROTO_IP, IP_ADD_MEMBERSHIP,
                            reinterpret_cast<const char*>(&membership), sizeof membership);
  const int code = rc == 0 ? 0 : WSAGetLastError();
  // WSAEADDRINUSE or WSAEINVAL: the default interface was one of those
  // already joined.
  if (rc == 0 || code == WSAEADDRINUSE || (joined > 0 && code == WSAEINVAL)) ++joined;
  if (joined == 0) {
    *error = WsaError(std::string("join multicast group ") + group, code);
    return std::nullopt;
  }
  return UdpSocket(std::move(socket));
}

bool UdpSocket::SendTo(const Endpoint& to, const void* data, std::size_t size) const {
  if (size > static_cast<std::size_t>(INT_MAX)) return false;
  const sockaddr_in address = ToSockaddr(to);
  const int sent = sendto(Raw(m_socket), static_cast<const char*>(data), static_cast<int>(size), 0,
                          reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return sent == static_cast<int>(size);
}

std::optional<std::size_t> UdpSocket::Receive(uint8_t* buffer, std::size_t capacity, Endpoint* from,
                                              bool* truncated,
                                              std::chrono::milliseconds wait) const {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(Raw(m_socket), &readable);
  const long long ms = wait.count() < 0 ? 0 : wait.count();
  timeval limit{};
  limit.tv_sec = static_cast<long>(ms / 1000);
  limit.tv_usec = static_cast<long>((ms % 1000) * 1000);
  // The first argument is ignored by Winsock.
  if (select(0, &readable, nullptr, nullptr, &limit) <= 0) return std::nullopt;
  sockaddr_in address{};
  int length = sizeof address;
  const int size =
      capacity > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(capacity);
  int got = recvfrom(Raw(m_socket), reinterpret_cast<char*>(buffer), size, 0,
                     reinterpret_cast<sockaddr*>(&address), &length);
  bool cut = false;
  if (got == SOCKET_ERROR) {
    // A datagram longer than the buffer: Winsock fills the buffer, drops the
    // rest and reports WSAEMSGSIZE. Anything else (a late ICMP report) is
    // taken off the socket as no datagram.
    if (WSAGetLastError() != WSAEMSGSIZE) return std::nullopt;
    got = size;
    cut = true;
  }
  if (from != nullptr) {
    from->address = ntohl(address.sin_addr.s_addr);
    from->port = ntohs(address.sin_port);
  }
  if (truncated != nullptr) *truncated = cut;
  return static_cast<std::size_t>(got);
}

uint16_t UdpSocket::LocalPort() const {
  sockaddr_in address{};
  int length = sizeof address;
  if (getsockname(Raw(m_socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace fr::xpbridge
