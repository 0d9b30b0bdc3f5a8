// FetchText against real loopback servers: the same cases for the libcurl
// fetch (natively) and the WinHTTP fetch (under Wine), so both give the same
// outcome and the same failure text for the same server behaviour.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fetch_servers.h"
#include "weather/http_get.h"
#include "weather/transfer_error.h"

namespace {

using fr::weather::FetchOptions;
using fr::weather::FetchResult;
using fr::weather::FetchText;
using fr::weather::TransferError;
using fr::weather::TransferErrorText;
using fr::weather::test::FetchServers;
using fr::weather::test::RunsUnderWine;
using fr::weather::test::TestServers;
using namespace std::chrono_literals;

const std::vector<std::string> kHeaders = {"Accept: text/plain", "charset: utf-8"};
const char kMetar[] = "METAR LFPG 121230Z 24012KT 9999 FEW030 18/09 Q1015 NOSIG\n";

// Generous for a loopback under the sanitizers or Wine, short enough that a
// hang shows as a failure rather than a stuck suite.
FetchOptions ShortLimits(FetchOptions options = {}) {
  options.connect_timeout = 5s;
  options.total_timeout = 10s;
  options.user_agent = "FetchTextTest/1.0";
  return options;
}

class FetchTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    servers_ = TestServers();
    if (servers_ == nullptr) GTEST_FAIL() << "no test servers";
  }
  const FetchServers* servers_ = nullptr;
};

TEST_F(FetchTextTest, CompletedRepliesGiveTheStatusAndTheBodyAsTheyCame) {
  struct Case {
    const char* path;
    long status;
    std::string body;
  };
  const Case cases[] = {
      {"/api/data/metar?bbox=48.6434,2.2822,48.8034,2.4422", 200, kMetar},
      {"/status/404", 404, "status 404"},
      {"/status/500", 500, "status 500"},
      {"/status/204", 204, ""},
      // Redirects are not followed: the redirect is the reply.
      {"/status/301", 301, "status 301"},
      {"/status/302", 302, "status 302"},
      {"/filler/0", 200, ""},
      {"/filler/1048576", 200, std::string(std::size_t{1} << 20, 'M')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const FetchResult result = FetchText(servers_->plain + c.path, kHeaders, ShortLimits());
    ASSERT_EQ(result.outcome, FetchResult::Outcome::kCompleted)
        << result.error << " (library error " << result.library_error << ")";
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body.size(), c.body.size());
    EXPECT_TRUE(result.body == c.body);
    EXPECT_EQ(result.error, "");
  }
}

TEST_F(FetchTextTest, FailuresGiveLibcurlsTextForTheFailure) {
  struct Case {
    const char* name;
    std::string url;
    TransferError error;
    // The text Wine's WinHTTP gives instead, where it differs from Windows.
    std::optional<TransferError> under_wine = std::nullopt;
  };
  const std::string port_of_refused = servers_->refused.substr(servers_->refused.rfind(':'));
  const Case cases[] = {
      {"one byte over the cap", servers_->plain + "/filler/1048577", TransferError::kWriteError},
      {"ten MiB", servers_->plain + "/filler/10485760", TransferError::kWriteError},
      {"closed without a byte", servers_->plain + "/close", TransferError::kGotNothing},
      // Wine reads a reset before the first byte of the reply now as a
      // broken connection, now as an empty reply.
      {"reset without a byte", servers_->plain + "/reset", TransferError::kRecvError,
       TransferError::kGotNothing},
      {"connection refused", servers_->refused + "/metar", TransferError::kCouldntConnect},
      {"name not resolved", "http://metar.invalid/api/data/metar",
       TransferError::kCouldntResolveHost},
      {"ftp scheme", "ftp://127.0.0.1" + port_of_refused + "/",
       TransferError::kUnsupportedProtocol},
      // Windows refuses it with ERROR_WINHTTP_SECURE_FAILURE; Wine 8 gives
      // the generic ERROR_WINHTTP_SECURE_CHANNEL_ERROR for every refusal.
      {"untrusted certificate", servers_->untrusted + "/metar",
       TransferError::kPeerFailedVerification, TransferError::kSslConnectError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FetchResult result = FetchText(c.url, kHeaders, ShortLimits(servers_->trusting));
    EXPECT_EQ(result.outcome, FetchResult::Outcome::kTransferFailed);
    if (RunsUnderWine() && c.under_wine) {
      EXPECT_THAT(result.error,
                  ::testing::AnyOf(TransferErrorText(c.error), TransferErrorText(*c.under_wine)))
          << "library error " << result.library_error;
    } else {
      EXPECT_EQ(result.error, TransferErrorText(c.error))
          << "library error " << result.library_error;
    }
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.body, "");
  }
}

TEST_F(FetchTextTest, ATrustedCertificateGivesTheBody) {
  const FetchResult result = FetchText(servers_->tls + "/api/data/metar?bbox=0,0,1,1", kHeaders,
                                       ShortLimits(servers_->trusting));
  ASSERT_EQ(result.outcome, FetchResult::Outcome::kCompleted)
      << result.error << " (library error " << result.library_error << ")";
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, kMetar);
}

TEST_F(FetchTextTest, SendsTheRequestLineTheHeadersInOrderAndTheUserAgent) {
  const FetchResult result = FetchText(servers_->plain + "/echo", kHeaders, ShortLimits());
  ASSERT_EQ(result.outcome, FetchResult::Outcome::kCompleted)
      << result.error << " (library error " << result.library_error << ")";
  // The server echoes the request head: request line, then "Name: value".
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < result.body.size();) {
    const std::size_t end = result.body.find("\r\n", at);
    if (end == std::string::npos) break;
    lines.push_back(result.body.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "GET /echo HTTP/1.1");
  std::vector<std::string> ours;
  int accept_lines = 0;
  for (const std::string& line : lines) {
    if (line.rfind("Accept:", 0) == 0) ++accept_lines;
    if (line == "Accept: text/plain" || line == "charset: utf-8" ||
        line == "User-Agent: FetchTextTest/1.0") {
      ours.push_back(line);
    }
  }
  EXPECT_EQ(accept_lines, 1) << result.body;
  // The User-Agent may come before or after the extra lines; the extra lines
  // keep their order.
  std::erase(ours, "User-Agent: FetchTextTest/1.0");
  EXPECT_EQ(ours, (std::vector<std::string>{"Accept: text/plain", "charset: utf-8"}))
      << result.body;
  EXPECT_NE(result.body.find("\r\nUser-Agent: FetchTextTest/1.0\r\n"), std::string::npos)
      << result.body;
}

TEST_F(FetchTextTest, AServerThatNeverAnswersEndsAtTheTotalTimeOut) {
  FetchOptions options = ShortLimits();
  options.total_timeout = 1s;
  const auto start = std::chrono::steady_clock::now();
  const FetchResult result = FetchText(servers_->plain + "/hang", kHeaders, options);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.outcome, FetchResult::Outcome::kTransferFailed);
  EXPECT_EQ(result.error, TransferErrorText(TransferError::kOperationTimedout));
  EXPECT_GE(elapsed, 900ms);
  EXPECT_LT(elapsed, 5s);
}

// One deadline for the whole fetch, whichever phase the server stalls in:
// the TLS handshake (an HTTPS request to a server that only speaks plain
// HTTP and waits for a request head that never comes), the reply's head,
// the body after its first bytes.
TEST_F(FetchTextTest, AServerThatStallsInAnyPhaseEndsAtTheTotalTimeOut) {
  struct Case {
    const char* phase;
    std::string url;
  };
  std::string tls_to_plain = servers_->plain;
  tls_to_plain.replace(0, 4, "https");
  const Case cases[] = {
      {"TLS handshake", tls_to_plain + "/"},
      {"reply head", servers_->plain + "/hang"},
      {"body", servers_->plain + "/stall-body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    FetchOptions options = ShortLimits();
    options.total_timeout = 1s;
    const auto start = std::chrono::steady_clock::now();
    const FetchResult result = FetchText(c.url, kHeaders, options);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.outcome, FetchResult::Outcome::kTransferFailed);
    EXPECT_EQ(result.error, TransferErrorText(TransferError::kOperationTimedout))
        << "library error " << result.library_error;
    EXPECT_GE(elapsed, 900ms);
    EXPECT_LT(elapsed, 3s);
  }
}

TEST_F(FetchTextTest, ASlowServerWithinTheTimeOutIsWaitedFor) {
  FetchOptions options = ShortLimits();
  options.total_timeout = 3s;
  const FetchResult result = FetchText(servers_->plain + "/delay/400", kHeaders, options);
  ASSERT_EQ(result.outcome, FetchResult::Outcome::kCompleted)
      << result.error << " (library error " << result.library_error << ")";
  EXPECT_EQ(result.body, "late");
}

TEST(FetchTextDefaults, AreTheProgramsLimits) {
  const FetchOptions options;
  EXPECT_EQ(options.connect_timeout, 10s);
  EXPECT_EQ(options.total_timeout, 20s);
  EXPECT_EQ(options.body_cap, std::size_t{1} << 20);
}

}  // namespace
