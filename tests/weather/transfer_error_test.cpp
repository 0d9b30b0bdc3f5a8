// The failure texts the Windows build writes without libcurl must be
// libcurl's own: each one checked against curl_easy_strerror.
#include "weather/transfer_error.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace {

using fr::weather::TransferError;

TEST(TransferErrorText, IsLibcurlsTextForTheSameCode) {
  struct Case {
    TransferError error;
    CURLcode code;
  };
  const Case cases[] = {
      {TransferError::kUnsupportedProtocol, CURLE_UNSUPPORTED_PROTOCOL},
      {TransferError::kFailedInit, CURLE_FAILED_INIT},
      {TransferError::kUrlMalformat, CURLE_URL_MALFORMAT},
      {TransferError::kCouldntResolveHost, CURLE_COULDNT_RESOLVE_HOST},
      {TransferError::kCouldntConnect, CURLE_COULDNT_CONNECT},
      {TransferError::kWeirdServerReply, CURLE_WEIRD_SERVER_REPLY},
      {TransferError::kWriteError, CURLE_WRITE_ERROR},
      {TransferError::kOutOfMemory, CURLE_OUT_OF_MEMORY},
      {TransferError::kOperationTimedout, CURLE_OPERATION_TIMEDOUT},
      {TransferError::kSslConnectError, CURLE_SSL_CONNECT_ERROR},
      {TransferError::kGotNothing, CURLE_GOT_NOTHING},
      {TransferError::kSendError, CURLE_SEND_ERROR},
      {TransferError::kRecvError, CURLE_RECV_ERROR},
      {TransferError::kPeerFailedVerification, CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(curl_easy_strerror(c.code));
    EXPECT_EQ(static_cast<int>(c.error), static_cast<int>(c.code));
    EXPECT_STREQ(fr::weather::TransferErrorText(c.error), curl_easy_strerror(c.code));
  }
}

}  // namespace
