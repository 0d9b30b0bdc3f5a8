// Which libcurl failure each WinHTTP error stands for (the table of
// docs/metar.md).
#include "weather/detail/winhttp_error.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winhttp.h>

namespace {

using fr::weather::TransferError;
using fr::weather::TransferErrorText;
using fr::weather::detail::TransferErrorFromWinHttp;
using fr::weather::detail::WinHttpStep;

TEST(TransferErrorFromWinHttp, GivesLibcurlsFailureForTheSameCause) {
  struct Case {
    DWORD error;
    WinHttpStep step;
    TransferError expected;
  };
  const Case cases[] = {
      {10060, WinHttpStep::kReceive, TransferError::kOperationTimedout},  // WSAETIMEDOUT
      {ERROR_WINHTTP_NAME_NOT_RESOLVED, WinHttpStep::kSend, TransferError::kCouldntResolveHost},
      {ERROR_WINHTTP_CANNOT_CONNECT, WinHttpStep::kSend, TransferError::kCouldntConnect},
      {ERROR_WINHTTP_TIMEOUT, WinHttpStep::kSend, TransferError::kOperationTimedout},
      {ERROR_WINHTTP_TIMEOUT, WinHttpStep::kReceive, TransferError::kOperationTimedout},
      {ERROR_WINHTTP_SECURE_FAILURE, WinHttpStep::kSend, TransferError::kPeerFailedVerification},
      {ERROR_WINHTTP_SECURE_INVALID_CA, WinHttpStep::kSend, TransferError::kPeerFailedVerification},
      {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, WinHttpStep::kSend,
       TransferError::kPeerFailedVerification},
      {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, WinHttpStep::kSend,
       TransferError::kPeerFailedVerification},
      {ERROR_WINHTTP_SECURE_INVALID_CERT, WinHttpStep::kSend,
       TransferError::kPeerFailedVerification},
      {ERROR_WINHTTP_SECURE_CERT_REVOKED, WinHttpStep::kSend,
       TransferError::kPeerFailedVerification},
      {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, WinHttpStep::kSend,
       TransferError::kPeerFailedVerification},
      {ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE, WinHttpStep::kSend,
       TransferError::kPeerFailedVerification},
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, WinHttpStep::kSend, TransferError::kSslConnectError},
      {ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, WinHttpStep::kSend, TransferError::kSslConnectError},
      {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, WinHttpStep::kReceive, TransferError::kGotNothing},
      {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, WinHttpStep::kSetUp, TransferError::kUnsupportedProtocol},
      {ERROR_WINHTTP_INVALID_URL, WinHttpStep::kSetUp, TransferError::kUrlMalformat},
      {ERROR_NOT_ENOUGH_MEMORY, WinHttpStep::kReceive, TransferError::kOutOfMemory},
      {ERROR_OUTOFMEMORY, WinHttpStep::kSetUp, TransferError::kOutOfMemory},
      // A broken connection, and any error without a row of its own, is a
      // failure of the step that saw it.
      {ERROR_WINHTTP_CONNECTION_ERROR, WinHttpStep::kSend, TransferError::kSendError},
      {ERROR_WINHTTP_CONNECTION_ERROR, WinHttpStep::kReceive, TransferError::kRecvError},
      {ERROR_WINHTTP_INTERNAL_ERROR, WinHttpStep::kSetUp, TransferError::kFailedInit},
      {ERROR_INVALID_PARAMETER, WinHttpStep::kSetUp, TransferError::kFailedInit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const TransferError got = TransferErrorFromWinHttp(c.error, c.step);
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.expected))
        << TransferErrorText(got) << " instead of " << TransferErrorText(c.expected);
  }
}

}  // namespace
