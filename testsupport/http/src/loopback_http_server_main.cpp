// The loopback HTTP(S) test server as a program of its own, for clients
// that run in another process (the Windows test programs under Wine):
//
//   loopback_http_server CA_FILE
//
// serves ScriptedReply on three servers, writes the certificate of the
// trusted HTTPS server to CA_FILE (PEM), prints one "name URL" line per
// server, then "ready", and serves until SIGTERM or SIGINT:
//   plain      http://127.0.0.1:<port>
//   tls        https://127.0.0.1:<port>, certificate in CA_FILE
//   untrusted  https://127.0.0.1:<port>, a certificate no one trusts
//   refused    http://127.0.0.1:<port>, nothing listens
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>

#include "testsupport/http_server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: loopback_http_server CA_FILE\n";
    return 2;
  }
  // Blocked before the server threads start, so that they inherit the mask
  // and only sigwait below takes the signals.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    using fr::testsupport::LoopbackHttpServer;
    const fr::testsupport::TestCertificate trusted;
    const fr::testsupport::TestCertificate untrusted_certificate;
    LoopbackHttpServer plain;
    LoopbackHttpServer tls(trusted);
    LoopbackHttpServer untrusted(untrusted_certificate);
    const fr::testsupport::ClosedLoopbackPort refused;
    for (LoopbackHttpServer* server : {&plain, &tls, &untrusted}) {
      server->SetReplyFunction(fr::testsupport::ScriptedReply);
    }
    std::ofstream ca(argv[1], std::ios::binary | std::ios::trunc);
    ca << trusted.certificate_pem();
    ca.close();
    if (!ca) {
      std::cerr << "cannot write " << argv[1] << "\n";
      return 1;
    }
    std::cout << "plain " << plain.base_url() << "\n"
              << "tls " << tls.base_url() << "\n"
              << "untrusted " << untrusted.base_url() << "\n"
              << "refused " << refused.base_url() << "\n"
              << "ready" << std::endl;
    int signal = 0;
    sigwait(&stop, &signal);
  } catch (const std::exception& error) {
    std::cerr << "loopback_http_server: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
