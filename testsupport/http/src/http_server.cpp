#include "testsupport/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <csignal>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace fr::testsupport {

namespace {

// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct SslCtxDeleter {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// Nothing the tests do should leave a client or server blocked for longer.
constexpr int kSocketTimeoutSeconds = 10;
constexpr std::size_t kMaxRequestHead = 64 * 1024;

void Fail(const std::string& what) {
  throw std::runtime_error("loopback HTTP server: " + what + ": " + std::strerror(errno));
}

std::unique_ptr<SSL_CTX, SslCtxDeleter> MakeServerContext(const TestCertificate& certificate) {
  std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) throw std::runtime_error("SSL_CTX_new failed");
  std::unique_ptr<BIO, BioDeleter> cert_bio(
      BIO_new_mem_buf(certificate.certificate_pem().data(),
                      static_cast<int>(certificate.certificate_pem().size())));
  std::unique_ptr<X509, X509Deleter> cert(
      PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  std::unique_ptr<BIO, BioDeleter> key_bio(BIO_new_mem_buf(
      certificate.key_pem().data(), static_cast<int>(certificate.key_pem().size())));
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!cert || !key || SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1) {
    throw std::runtime_error("loading the test certificate failed");
  }
  return ctx;
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

bool HasNoBody(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

std::string Lowercase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

SeenRequest ParseHead(std::string_view head) {
  SeenRequest request;
  std::size_t pos = 0;
  bool first = true;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(pos, end - pos);
    pos = end + 2;
    if (first) {
      request.request_line = std::string(line);
      first = false;
      continue;
    }
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    std::string_view value =
        colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    request.headers.emplace_back(std::string(name), std::string(value));
  }
  return request;
}

// One accepted connection, plain or TLS.
class Connection {
 public:
  Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  // Reads up to size bytes; 0 at the end of the stream or on an error.
  std::size_t Read(char* buffer, std::size_t size) {
    if (ssl_ != nullptr) {
      const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    const ssize_t n = ::recv(fd_, buffer, size, 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  bool WriteAll(std::string_view bytes) {
    while (!bytes.empty()) {
      std::size_t sent = 0;
      if (ssl_ != nullptr) {
        const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
        if (n <= 0) return false;
        sent = static_cast<std::size_t>(n);
      } else {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent = static_cast<std::size_t>(n);
      }
      bytes.remove_prefix(sent);
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

}  // namespace

std::vector<std::string> SeenRequest::HeaderValues(std::string_view name) const {
  const std::string wanted = Lowercase(name);
  std::vector<std::string> values;
  for (const auto& [header, value] : headers) {
    if (Lowercase(header) == wanted) values.push_back(value);
  }
  return values;
}

struct LoopbackHttpServer::Impl {
  Fd listener;
  Fd wake_read;
  Fd wake_write;
  std::uint16_t port = 0;
  std::unique_ptr<SSL_CTX, SslCtxDeleter> tls;
  std::thread thread;
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;  // guards the members below
  HttpReply reply;
  std::function<HttpReply(const SeenRequest&)> choose;
  std::vector<SeenRequest> seen;
  int active_fd = -1;

  void Start() {
    listener.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) Fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      Fail("bind");
    }
    if (::listen(listener.get(), 8) != 0) Fail("listen");
    socklen_t length = sizeof address;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      Fail("getsockname");
    }
    port = ntohs(address.sin_port);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) Fail("pipe");
    wake_read.Reset(pipe_fds[0]);
    wake_write.Reset(pipe_fds[1]);
    thread = std::thread([this] { Run(); });
  }

  void Stop() {
    if (!thread.joinable()) return;
    stopping = true;
    const char byte = 1;
    // The pipe stays readable from now on, which ends every wait below.
    static_cast<void>(::write(wake_write.get(), &byte, 1));
    {
      const std::lock_guard lock(mutex);
      if (active_fd >= 0) ::shutdown(active_fd, SHUT_RDWR);
    }
    thread.join();
  }

  // Waits up to timeout_ms (-1: no limit) for the stop request or, when
  // client_fd >= 0, for the client to send or close. True if it came.
  [[nodiscard]] bool WaitForWake(int client_fd, int timeout_ms) const {
    pollfd fds[2] = {{wake_read.get(), POLLIN, 0}, {client_fd, POLLIN, 0}};
    const nfds_t count = client_fd >= 0 ? 2 : 1;
    for (;;) {
      const int n = ::poll(fds, count, timeout_ms);
      if (n < 0 && errno == EINTR) continue;
      return n != 0;
    }
  }

  void Run() {
    // A client that goes away while we write must not kill the test process.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);

    while (!stopping) {
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.get() < 0) continue;
      const timeval limit{kSocketTimeoutSeconds, 0};
      ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      {
        const std::lock_guard lock(mutex);
        if (stopping) return;
        active_fd = client.get();
      }
      Serve(client);
      const std::lock_guard lock(mutex);
      active_fd = -1;
      client.Reset();
    }
  }

  void Serve(Fd& client) {
    std::unique_ptr<SSL, SslDeleter> ssl;
    if (tls) {
      ssl.reset(SSL_new(tls.get()));
      if (!ssl || SSL_set_fd(ssl.get(), client.get()) != 1 || SSL_accept(ssl.get()) != 1) {
        ERR_clear_error();
        return;
      }
    }
    Connection connection(client.get(), ssl.get());

    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (head.size() > kMaxRequestHead) return;
      const std::size_t n = connection.Read(buffer, sizeof buffer);
      if (n == 0) return;
      head.append(buffer, n);
    }

    HttpReply script;
    SeenRequest request = ParseHead(head);
    std::function<HttpReply(const SeenRequest&)> chooser;
    {
      const std::lock_guard lock(mutex);
      seen.push_back(request);
      script = reply;
      chooser = choose;
    }
    if (chooser) script = chooser(request);

    if (script.delay.count() > 0 && WaitForWake(-1, static_cast<int>(script.delay.count()))) {
      return;
    }
    switch (script.action) {
      case HttpReply::Action::kHang:
        static_cast<void>(WaitForWake(client.get(), -1));
        return;
      case HttpReply::Action::kClose:
        return;
      case HttpReply::Action::kReset: {
        const linger abort_on_close{1, 0};
        ::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
        return;
      }
      case HttpReply::Action::kAnswer:
        break;
    }

    std::string response =
        "HTTP/1.1 " + std::to_string(script.status) + " " + ReasonPhrase(script.status) + "\r\n";
    response += "Connection: close\r\n";
    if (!script.location.empty()) response += "Location: " + script.location + "\r\n";
    const bool no_body = HasNoBody(script.status);
    if (!no_body) {
      response += "Content-Type: text/plain\r\n";
      response += "Content-Length: " +
                  std::to_string(script.body.size() + script.filler_bytes + script.missing_bytes) +
                  "\r\n";
    }
    response += "\r\n";
    if (!no_body) response += script.body;
    if (!connection.WriteAll(response)) return;
    if (!no_body) {
      const std::string piece(64 * 1024, 'M');
      std::size_t left = script.filler_bytes;
      while (left > 0 && !stopping) {
        const std::size_t n = std::min(left, piece.size());
        if (!connection.WriteAll(std::string_view(piece.data(), n))) return;
        left -= n;
      }
      if (script.missing_bytes > 0) {
        static_cast<void>(WaitForWake(client.get(), -1));
        return;
      }
    }
    if (ssl) SSL_shutdown(ssl.get());
  }
};

LoopbackHttpServer::LoopbackHttpServer() : impl_(std::make_unique<Impl>()) {
  impl_->Start();
}

LoopbackHttpServer::LoopbackHttpServer(const TestCertificate& certificate)
    : impl_(std::make_unique<Impl>()) {
  impl_->tls = MakeServerContext(certificate);
  impl_->Start();
}

LoopbackHttpServer::~LoopbackHttpServer() {
  Stop();
}

void LoopbackHttpServer::Stop() {
  impl_->Stop();
}

void LoopbackHttpServer::SetReply(HttpReply reply) {
  const std::lock_guard lock(impl_->mutex);
  impl_->reply = std::move(reply);
  impl_->choose = nullptr;
}

void LoopbackHttpServer::SetReplyFunction(std::function<HttpReply(const SeenRequest&)> choose) {
  const std::lock_guard lock(impl_->mutex);
  impl_->choose = std::move(choose);
}

HttpReply ScriptedReply(const SeenRequest& request) {
  // "GET /path?query HTTP/1.1" -> "/path"
  std::string_view target = request.request_line;
  if (const auto blank = target.find(' '); blank != std::string_view::npos) {
    target.remove_prefix(blank + 1);
  }
  target = target.substr(0, target.find_first_of(" ?"));
  const auto number_after = [&](std::string_view prefix, std::size_t& value) {
    if (target.substr(0, prefix.size()) != prefix) return false;
    const std::string_view digits = target.substr(prefix.size());
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc{} && end == digits.data() + digits.size();
  };

  HttpReply reply;
  std::size_t value = 0;
  if (number_after("/status/", value)) {
    reply.status = static_cast<int>(value);
    reply.body = "status " + std::to_string(value);
    if (value >= 300 && value < 400) reply.location = "/";
  } else if (number_after("/filler/", value)) {
    reply.filler_bytes = value;
  } else if (number_after("/delay/", value)) {
    reply.delay = std::chrono::milliseconds(value);
    reply.body = "late";
  } else if (target == "/stall-body") {
    reply.body = "partial";
    reply.missing_bytes = 100;
  } else if (target == "/hang") {
    reply.action = HttpReply::Action::kHang;
  } else if (target == "/close") {
    reply.action = HttpReply::Action::kClose;
  } else if (target == "/reset") {
    reply.action = HttpReply::Action::kReset;
  } else if (target == "/echo") {
    reply.body = request.request_line + "\r\n";
    for (const auto& [name, header_value] : request.headers) {
      reply.body += name + ": " + header_value + "\r\n";
    }
  } else {
    reply.body = kScriptedMetar;
  }
  return reply;
}

std::uint16_t LoopbackHttpServer::port() const {
  return impl_->port;
}

std::string LoopbackHttpServer::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<SeenRequest> LoopbackHttpServer::requests() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

ClosedLoopbackPort::ClosedLoopbackPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) Fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd_);
    Fail("bind");
  }
  port_ = ntohs(address.sin_port);
}

ClosedLoopbackPort::~ClosedLoopbackPort() {
  ::close(fd_);
}

std::string ClosedLoopbackPort::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace fr::testsupport
