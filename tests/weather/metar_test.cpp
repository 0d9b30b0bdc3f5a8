// The METAR retrieval against a real HTTP/HTTPS server on the loopback.
#include "weather/metar.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testsupport/http_server.h"
#include "weather/detail/metar_endpoint.h"

namespace {

using fr::testsupport::ClosedLoopbackPort;
using fr::testsupport::HttpReply;
using fr::testsupport::LoopbackHttpServer;
using fr::testsupport::TestCertificate;
using fr::weather::detail::kMetarBodyCap;
using fr::weather::detail::MetarEndpoint;
using namespace std::chrono_literals;

const std::string kTransferFailed = "The CURL request has failed with following code : ";
const std::string kBadReply = "The METAR server didn't reply correctly";
const std::string kEmptyReply = "No METAR information returned by the server";

std::string TransferFailed(CURLcode code) {
  return kTransferFailed + curl_easy_strerror(code);
}

MetarEndpoint EndpointFor(const std::string& base_url, const std::string& ca_file = {}) {
  MetarEndpoint endpoint;
  endpoint.base_url = base_url;
  endpoint.ca_file = ca_file;
  // Generous for a loopback under the sanitizers, short enough that a hang
  // shows as a failure rather than a stuck suite.
  endpoint.connect_timeout = 5s;
  endpoint.total_timeout = 10s;
  return endpoint;
}

// Runs one retrieval and returns the single RawText it must leave.
std::string Fetch(const MetarEndpoint& endpoint, double lat = 48.7234, double lon = 2.3622) {
  JSON::Json_arpt_data block;
  fr::weather::detail::get_metar(block, lat, lon, endpoint);
  EXPECT_TRUE(block.Metar.has_value());
  if (!block.Metar) return "<no Metar array>";
  EXPECT_EQ(block.Metar->size(), 1u);
  if (block.Metar->size() != 1 || !block.Metar->front()) return "<not one element>";
  return block.Metar->front()->RawText;
}

class MetarHttpTest : public ::testing::Test {
 protected:
  LoopbackHttpServer server_;
  MetarEndpoint endpoint_ = EndpointFor(server_.base_url());
};

TEST_F(MetarHttpTest, StoresTheBodyOrTheSentenceForTheReply) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::size_t filler_bytes;
    std::string expected;
  };
  const std::string two_stations =
      "METAR LFPG 121230Z 24012KT 9999 FEW030 18/09 Q1015 NOSIG\n"
      "METAR LFPB 121230Z 23010KT CAVOK 19/08 Q1015 NOSIG\n";
  const Case cases[] = {
      {"several stations, line breaks kept", 200, two_stations, 0, two_stations},
      {"CR LF line breaks kept", 200, "METAR EGLL 1\r\nMETAR EGKK 2\r\n", 0,
       "METAR EGLL 1\r\nMETAR EGKK 2\r\n"},
      {"empty body", 200, "", 0, kEmptyReply},
      {"no station in the box", 204, "", 0, kBadReply},
      {"not found, body ignored", 404, "METAR LFPG not here", 0, kBadReply},
      {"server error", 500, "oops", 0, kBadReply},
      {"redirect not followed", 301, "moved", 0, kBadReply},
      {"zero byte cuts the body", 200, std::string("METAR LFPG 121230Z\0garbage", 26), 0,
       "METAR LFPG 121230Z"},
      {"zero byte first leaves nothing", 200, std::string("\0METAR", 6), 0, ""},
      {"Windows-1252 bytes become UTF-8", 200, "RMK T\xB0 caf\xE9 \x80", 0,
       "RMK T\xC2\xB0 caf\xC3\xA9 \xE2\x82\xAC"},
      {"valid UTF-8 kept as it is", 200, "RMK caf\xC3\xA9", 0, "RMK caf\xC3\xA9"},
      {"body of exactly the cap", 200, "", kMetarBodyCap, std::string(kMetarBodyCap, 'M')},
      {"one byte over the cap", 200, "", kMetarBodyCap + 1, TransferFailed(CURLE_WRITE_ERROR)},
      {"ten MiB", 200, "METAR", std::size_t{10} << 20, TransferFailed(CURLE_WRITE_ERROR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply reply;
    reply.status = c.status;
    reply.body = c.body;
    reply.filler_bytes = c.filler_bytes;
    server_.SetReply(reply);
    const std::string text = Fetch(endpoint_);
    if (text.size() > 200 || c.expected.size() > 200) {
      EXPECT_EQ(text.size(), c.expected.size());
      EXPECT_TRUE(text == c.expected);
    } else {
      EXPECT_EQ(text, c.expected);
    }
  }
  EXPECT_EQ(server_.requests().size(), std::size(cases));
}

TEST_F(MetarHttpTest, SendsThePathTheTwoHeadersAndTheUserAgent) {
  server_.SetReply({});
  static_cast<void>(Fetch(endpoint_, 48.7234, 2.3622));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests.front();
  EXPECT_EQ(request.request_line,
            "GET /api/data/metar?bbox=48.6434,2.2822,48.8034,2.4422 HTTP/1.1");
  // Ours replaces libcurl's "Accept: */*".
  EXPECT_EQ(request.HeaderValues("Accept"), std::vector<std::string>{"text/plain"});
  EXPECT_EQ(request.HeaderValues("charset"), std::vector<std::string>{"utf-8"});
  EXPECT_EQ(request.HeaderValues("User-Agent"), std::vector<std::string>{FR_EXPECTED_USER_AGENT});
  EXPECT_EQ(request.HeaderValues("Host"),
            std::vector<std::string>{"127.0.0.1:" + std::to_string(server_.port())});

  // "Accept" goes before "charset".
  std::vector<std::string> order;
  for (const auto& [name, value] : request.headers) {
    if (name == "Accept" || name == "charset") order.push_back(name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Accept", "charset"}));
}

TEST_F(MetarHttpTest, TransferFailuresGiveLibcurlsText) {
  struct Case {
    const char* name;
    HttpReply::Action action;
    CURLcode code;
  };
  const Case cases[] = {
      {"closed without a byte", HttpReply::Action::kClose, CURLE_GOT_NOTHING},
      {"reset without a byte", HttpReply::Action::kReset, CURLE_RECV_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply reply;
    reply.action = c.action;
    server_.SetReply(reply);
    EXPECT_EQ(Fetch(endpoint_), TransferFailed(c.code));
  }
}

TEST_F(MetarHttpTest, AServerThatNeverAnswersEndsAtTheTimeOut) {
  HttpReply reply;
  reply.action = HttpReply::Action::kHang;
  server_.SetReply(reply);
  endpoint_.total_timeout = 1s;

  const auto start = std::chrono::steady_clock::now();
  const std::string text = Fetch(endpoint_);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(text, TransferFailed(CURLE_OPERATION_TIMEDOUT));
  EXPECT_GE(elapsed, 900ms);
  EXPECT_LT(elapsed, 5s);
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(MetarHttpTest, ASlowServerWithinTheTimeOutIsWaitedFor) {
  HttpReply reply;
  reply.body = "METAR LFPG late";
  reply.delay = 300ms;
  server_.SetReply(reply);
  endpoint_.total_timeout = 2s;
  EXPECT_EQ(Fetch(endpoint_), "METAR LFPG late");
}

TEST_F(MetarHttpTest, ASecondCallReplacesTheMetarArrayAndNothingElse) {
  JSON::Json_arpt_data block;
  block.QNH = 1013;
  block.ZFW = 41000;
  block.Metar.emplace(3, JSON::Json_metar{});
  (*block.Metar)[0]->RawText = "old";

  HttpReply reply;
  reply.body = "METAR LFPG first";
  server_.SetReply(reply);
  fr::weather::detail::get_metar(block, 48.7234, 2.3622, endpoint_);
  ASSERT_TRUE(block.Metar);
  ASSERT_EQ(block.Metar->size(), 1u);
  EXPECT_EQ(block.Metar->front()->RawText, "METAR LFPG first");

  reply.status = 404;
  server_.SetReply(reply);
  fr::weather::detail::get_metar(block, 48.7234, 2.3622, endpoint_);
  ASSERT_TRUE(block.Metar);
  ASSERT_EQ(block.Metar->size(), 1u);
  EXPECT_EQ(block.Metar->front()->RawText, kBadReply);

  EXPECT_EQ(block.QNH, 1013);
  EXPECT_EQ(block.ZFW, 41000);
}

TEST(MetarTransport, UnreachableOrForbiddenTargetsGiveLibcurlsText) {
  const ClosedLoopbackPort closed;
  struct Case {
    const char* name;
    std::string base_url;
    CURLcode code;
  };
  const Case cases[] = {
      {"connection refused", closed.base_url(), CURLE_COULDNT_CONNECT},
      // Only HTTP and HTTPS may be used.
      {"file scheme", "file://", CURLE_UNSUPPORTED_PROTOCOL},
      {"ftp scheme", "ftp://127.0.0.1:" + std::to_string(closed.port()),
       CURLE_UNSUPPORTED_PROTOCOL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Fetch(EndpointFor(c.base_url)), TransferFailed(c.code));
  }
}

class MetarHttpsTest : public ::testing::Test {
 protected:
  TestCertificate certificate_;
  LoopbackHttpServer server_{certificate_};
};

TEST_F(MetarHttpsTest, ATrustedCertificateGivesTheBody) {
  HttpReply reply;
  reply.body = "METAR LFPG 121230Z 24012KT 9999 FEW030 18/09 Q1015 NOSIG\n";
  server_.SetReply(reply);
  EXPECT_EQ(Fetch(EndpointFor(server_.base_url(), certificate_.ca_file())), reply.body);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests().front().request_line,
            "GET /api/data/metar?bbox=48.6434,2.2822,48.8034,2.4422 HTTP/1.1");
}

TEST_F(MetarHttpsTest, AnUntrustedCertificateFailsTheTransfer) {
  HttpReply reply;
  reply.body = "METAR LFPG must not be read";
  server_.SetReply(reply);
  const TestCertificate other;
  struct Case {
    const char* name;
    std::string ca_file;
  };
  const Case cases[] = {
      {"another authority", other.ca_file()},
      {"the system's authorities", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Fetch(EndpointFor(server_.base_url(), c.ca_file)),
              TransferFailed(CURLE_PEER_FAILED_VERIFICATION));
  }
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
