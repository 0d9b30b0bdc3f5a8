// A real HTTP and HTTPS server on the loopback interface, for tests of code
// that talks to web services through libcurl. It binds 127.0.0.1 on an
// ephemeral port, serves one connection at a time on its own thread, answers
// every request with the reply the test set last, and records each request
// it read. Construction failures throw std::runtime_error (tests only).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fr::testsupport {

// A self-signed certificate for 127.0.0.1 and localhost (subject alternative
// names IP:127.0.0.1 and DNS:localhost) with its P-256 key, made at
// construction. The certificate is also written as PEM to a temporary file,
// the CA file a client trusts; the destructor removes that file.
class TestCertificate {
 public:
  TestCertificate();
  ~TestCertificate();
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  [[nodiscard]] const std::string& ca_file() const { return ca_file_; }
  [[nodiscard]] const std::string& certificate_pem() const { return certificate_pem_; }
  [[nodiscard]] const std::string& key_pem() const { return key_pem_; }

 private:
  std::string certificate_pem_;
  std::string key_pem_;
  std::string ca_file_;
};

// What the server does with each request it has read.
struct HttpReply {
  enum class Action {
    kAnswer,  // status line, headers, body, then close
    kHang,    // never answer; wait until the client goes or the server stops
    kClose,   // close the connection without a byte
    kReset,   // reset the connection (RST) without a byte
  };
  Action action = Action::kAnswer;
  int status = 200;
  // Body bytes, sent as they are (zero bytes included).
  std::string body;
  // Further body bytes ('M') sent after body, streamed in pieces, so that a
  // test can send megabytes without holding them.
  std::size_t filler_bytes = 0;
  // Sent as a Location header when not empty.
  std::string location;
  // Wait this long after reading the request before acting.
  std::chrono::milliseconds delay{0};
  // Body bytes promised by Content-Length but never sent: after the rest
  // the server waits, the body stalled, until the client goes.
  std::size_t missing_bytes = 0;
};

// One request as the server read it.
struct SeenRequest {
  std::string request_line;  // "GET /path?query HTTP/1.1"
  // Header lines in the order received, value without leading blanks.
  std::vector<std::pair<std::string, std::string>> headers;

  // Values of every header named name (case-insensitive), in order.
  [[nodiscard]] std::vector<std::string> HeaderValues(std::string_view name) const;
};

class LoopbackHttpServer {
 public:
  // Plain HTTP.
  LoopbackHttpServer();
  // HTTPS with the given certificate and key.
  explicit LoopbackHttpServer(const TestCertificate& certificate);
  // Stops the server.
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // The reply for every following request (default: 200 with no body).
  void SetReply(HttpReply reply);
  // Chooses the reply for each following request from the request itself
  // (called on the server's thread); SetReply ends it.
  void SetReplyFunction(std::function<HttpReply(const SeenRequest&)> choose);

  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  [[nodiscard]] std::string base_url() const;
  [[nodiscard]] std::uint16_t port() const;

  // Every request read so far, oldest first.
  [[nodiscard]] std::vector<SeenRequest> requests() const;

  // Ends any connection in progress at once and joins the thread. Idempotent.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The reply named by the request's path, for a client that cannot reach the
// server object, such as a test program running under Wine:
//   /status/<n>   status n, body "status <n>"; a 3xx status also sends
//                 "Location: /" (a redirect to the METAR reply)
//   /filler/<n>   status 200, n bytes 'M'
//   /delay/<ms>   status 200, body "late", sent after ms milliseconds
//   /hang, /close, /reset   the action of that name
//   /stall-body   status 200, the head and "partial", then nothing more of
//                 the 100 bytes more that Content-Length promises
//   /echo         status 200, the request head as read: the request line and
//                 each header line "Name: value", each ended by CR LF
//   anything else status 200, body kScriptedMetar
inline constexpr char kScriptedMetar[] =
    "METAR LFPG 121230Z 24012KT 9999 FEW030 18/09 Q1015 NOSIG\n";
[[nodiscard]] HttpReply ScriptedReply(const SeenRequest& request);

// A loopback port on which nothing listens: the socket is bound (so no one
// else gets the port) but not listening, so connections are refused.
class ClosedLoopbackPort {
 public:
  ClosedLoopbackPort();
  ~ClosedLoopbackPort();
  ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
  ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::string base_url() const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace fr::testsupport
