#include "weather/transfer_error.h"

namespace fr::weather {

const char* TransferErrorText(TransferError error) {
  // Copied from curl_easy_strerror of libcurl 7.88; tests/weather checks
  // every text against the libcurl the tests link.
  switch (error) {
    case TransferError::kUnsupportedProtocol:
      return "Unsupported protocol";
    case TransferError::kFailedInit:
      return "Failed initialization";
    case TransferError::kUrlMalformat:
      return "URL using bad/illegal format or missing URL";
    case TransferError::kCouldntResolveHost:
      return "Couldn't resolve host name";
    case TransferError::kCouldntConnect:
      return "Couldn't connect to server";
    case TransferError::kWeirdServerReply:
      return "Weird server reply";
    case TransferError::kWriteError:
      return "Failed writing received data to disk/application";
    case TransferError::kOutOfMemory:
      return "Out of memory";
    case TransferError::kOperationTimedout:
      return "Timeout was reached";
    case TransferError::kSslConnectError:
      return "SSL connect error";
    case TransferError::kGotNothing:
      return "Server returned nothing (no headers, no data)";
    case TransferError::kSendError:
      return "Failed sending data to the peer";
    case TransferError::kRecvError:
      return "Failure when receiving data from the peer";
    case TransferError::kPeerFailedVerification:
      return "SSL peer certificate or SSH remote key was not OK";
  }
  return "Unknown error";
}

}  // namespace fr::weather
