#include "xpemu/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

namespace fr::xpemu {

namespace {

class Socket {
 public:
  Socket() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  [[nodiscard]] int Fd() const { return m_fd; }

 private:
  int m_fd;
};

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

void SendTo(int fd, uint32_t address, uint16_t port, const Bytes& d) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(address);
  to.sin_port = htons(port);
  // A full socket buffer or a closed port is a lost datagram, as on a
  // network.
  (void)::sendto(fd, d.data(), d.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
}

}  // namespace

Beacon BeaconFor(int version, uint16_t port) {
  Beacon b;
  b.version = version == 11 ? 115501 : 120701;
  b.port = port;
  b.computerName = "xpemu";
  return b;
}

ServeEnd Serve(Emulator& emulator, const ServeOptions& options, const std::atomic<bool>& stop,
               std::string* error, const std::function<void(uint16_t port)>& onListening) {
  const auto fail = [&](const std::string& what) {
    if (error != nullptr) *error = what + ": " + std::strerror(errno);
    return ServeEnd::kError;
  };
  Socket socket;
  if (socket.Fd() < 0) return fail("socket");
  const int fd = socket.Fd();
  sockaddr_in local = Loopback(options.port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return fail("cannot bind 127.0.0.1:" + std::to_string(options.port));
  }
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  const uint16_t port = ntohs(local.sin_port);
  if (options.beaconMulticast) {
    // The beacon stays on this machine: sent through the loopback
    // interface, looped back to local listeners, never routed.
    const in_addr loopback{htonl(INADDR_LOOPBACK)};
    const unsigned char ttl = 0;
    const unsigned char loop = 1;
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
      return fail("multicast options");
    }
  }
  // Requests are counted into X-Plane's frames by the time they reached the
  // socket (the kernel's stamp), not by when this process got round to
  // reading them: X-Plane at its frame rate takes what arrived during a
  // frame, and a moment this emulator was not scheduled is not a frame of
  // X-Plane's.
  const int stamp = 1;
  const bool stamped = ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &stamp, sizeof stamp) == 0;
  if (onListening) onListening(port);

  const Bytes beacon = EncodeBeacon(BeaconFor(emulator.Options().version, port));
  in_addr group{};
  ::inet_pton(AF_INET, kBeaconGroup, &group);
  const auto start = std::chrono::steady_clock::now();
  const auto now = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double nextBeacon = 0.0;
  uint8_t buffer[2048];
  for (;;) {
    if (stop.load()) return ServeEnd::kStopped;
    double t = now();
    if (options.exitAfterEnd && emulator.Ended(t)) return ServeEnd::kScenarioEnded;
    if (options.seconds > 0.0 && t >= options.seconds) return ServeEnd::kTimeUp;
    if ((options.beaconMulticast || options.beaconPort != 0) && t >= nextBeacon) {
      if (options.beaconMulticast) SendTo(fd, ntohl(group.s_addr), kBeaconPort, beacon);
      if (options.beaconPort != 0) SendTo(fd, INADDR_LOOPBACK, options.beaconPort, beacon);
      nextBeacon = t + 1.0;
    }
    for (const Outgoing& o : emulator.Poll(t)) SendTo(fd, o.to.address, o.to.port, o.datagram);

    // Sleep until the next datagram is due, a request arrives, or 50 ms.
    const double wait = std::clamp(emulator.NextDue(now()) - now(), 0.0, 0.05);
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::ceil(wait * 1000.0)));
    if (ready < 0 && errno != EINTR) return fail("poll");
    if (ready <= 0) continue;
    for (;;) {
      sockaddr_in from{};
      iovec data{buffer, sizeof buffer};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
      msghdr message{};
      message.msg_name = &from;
      message.msg_namelen = sizeof from;
      message.msg_iov = &data;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
      if (n < 0) break;
      double arrived = now();
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); stamped && c != nullptr;
           c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec at{};
        std::memcpy(&at, CMSG_DATA(c), sizeof at);
        timespec wall{};
        ::clock_gettime(CLOCK_REALTIME, &wall);
        const double age = static_cast<double>(wall.tv_sec - at.tv_sec) +
                           static_cast<double>(wall.tv_nsec - at.tv_nsec) * 1e-9;
        // A wall clock stepped between the stamp and now gives a nonsense
        // age: then the reading time stands.
        if (age > 0.0 && age < 5.0) arrived = std::max(0.0, arrived - age);
      }
      emulator.Receive({ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)},
                       ByteView(buffer, static_cast<std::size_t>(n)), arrived);
    }
  }
}

}  // namespace fr::xpemu
