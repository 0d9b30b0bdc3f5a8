// The servers the FetchText cases run against. Natively they run in this
// process; under Wine they are a Linux process (loopback_http_server) that
// scripts/wine-tests.sh starts, named by the environment. Every server
// answers by the request's path (fr::testsupport::ScriptedReply).
#pragma once

#include <string>

#include "weather/http_get.h"

namespace fr::weather::test {

struct FetchServers {
  std::string plain;      // "http://127.0.0.1:<port>"
  std::string tls;        // HTTPS whose certificate `trusting` trusts
  std::string untrusted;  // HTTPS whose certificate no one trusts
  std::string refused;    // "http://127.0.0.1:<port>" with nothing listening
  // Options that trust `tls`: its CA file natively; under Wine the test
  // certificate is in the user's root store and the options name nothing.
  FetchOptions trusting;
};

// True in the Windows build run under Wine, whose WinHTTP names a few
// failures differently from Windows.
bool RunsUnderWine();

// The servers of this run; null (with the test failed) when they are
// missing.
const FetchServers* TestServers();

}  // namespace fr::weather::test
