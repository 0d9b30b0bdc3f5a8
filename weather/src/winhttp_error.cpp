#include "weather/detail/winhttp_error.h"

#include <windows.h>
#include <winhttp.h>

namespace fr::weather::detail {

TransferError TransferErrorFromWinHttp(unsigned long error, WinHttpStep step) {
  switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return TransferError::kCouldntResolveHost;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return TransferError::kCouldntConnect;
    case ERROR_WINHTTP_TIMEOUT:
    // A socket's own time-out (WSAETIMEDOUT), which some WinHTTP
    // implementations pass on as it is (seen under Wine, a reply that
    // stalls): the same time-out.
    case 10060:
      return TransferError::kOperationTimedout;
    // The server's certificate was not accepted: libcurl reports every such
    // refusal (unknown authority, wrong name, expired, revoked) as one code.
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return TransferError::kPeerFailedVerification;
    // The TLS handshake itself failed.
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return TransferError::kSslConnectError;
    // WinHTTP names a reply it cannot read this way, also the end of a
    // connection before the first byte of a reply, which libcurl calls
    // "got nothing".
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return TransferError::kGotNothing;
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return TransferError::kUnsupportedProtocol;
    case ERROR_WINHTTP_INVALID_URL:
      return TransferError::kUrlMalformat;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return TransferError::kOutOfMemory;
    default:
      break;
  }
  switch (step) {
    case WinHttpStep::kSetUp:
      return TransferError::kFailedInit;
    case WinHttpStep::kSend:
      return TransferError::kSendError;
    case WinHttpStep::kReceive:
      return TransferError::kRecvError;
  }
  return TransferError::kRecvError;
}

}  // namespace fr::weather::detail
