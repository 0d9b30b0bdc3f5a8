// metar-test-server: the tests' loopback HTTPS METAR service as a program,
// for flights recorded by whole programs (scripts/wine-flight.sh): answers
// every request with one METAR line, over TLS with a self-signed
// certificate for 127.0.0.1.
//
//   metar-test-server --body TEXT --cert-out FILE
//
// Writes the certificate as PEM to FILE (the CA a client must trust),
// prints the base URL ("https://127.0.0.1:PORT") on standard output, serves
// until SIGINT or SIGTERM, then prints each request line it read on
// standard output ("request GET /api/data/metar?bbox=... HTTP/1.1").
// Test-only: never part of a release.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "testsupport/http_server.h"

int main(int argc, char** argv) {
  std::string body;
  std::string certOut;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--body") {
      body = argv[i + 1];
    } else if (arg == "--cert-out") {
      certOut = argv[i + 1];
    } else {
      certOut.clear();
      break;
    }
  }
  if (certOut.empty() || argc % 2 == 0) {
    std::fprintf(stderr, "usage: metar-test-server --body TEXT --cert-out FILE\n");
    return 2;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  fr::testsupport::TestCertificate certificate;
  {
    std::ofstream out(certOut, std::ios::binary | std::ios::trunc);
    out << certificate.certificate_pem();
    if (!out) {
      std::fprintf(stderr, "metar-test-server: cannot write %s\n", certOut.c_str());
      return 1;
    }
  }
  fr::testsupport::LoopbackHttpServer server(certificate);
  server.SetReply({.body = body});
  std::printf("%s\n", server.base_url().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  server.Stop();
  for (const fr::testsupport::SeenRequest& request : server.requests()) {
    std::printf("request %s\n", request.request_line.c_str());
  }
  return 0;
}
