#include "fetch_servers.h"
#include "testsupport/http_server.h"

namespace fr::weather::test {

namespace {

struct NativeServers {
  testsupport::TestCertificate trusted;
  testsupport::TestCertificate other;
  testsupport::LoopbackHttpServer plain;
  testsupport::LoopbackHttpServer tls{trusted};
  testsupport::LoopbackHttpServer untrusted{other};
  testsupport::ClosedLoopbackPort refused;
  FetchServers urls;

  NativeServers() {
    for (testsupport::LoopbackHttpServer* server : {&plain, &tls, &untrusted}) {
      server->SetReplyFunction(testsupport::ScriptedReply);
    }
    urls = {plain.base_url(), tls.base_url(), untrusted.base_url(), refused.base_url(), {}};
    urls.trusting.ca_file = trusted.ca_file();
  }
};

}  // namespace

bool RunsUnderWine() {
  return false;
}

const FetchServers* TestServers() {
  static const NativeServers servers;
  return &servers.urls;
}

}  // namespace fr::weather::test
