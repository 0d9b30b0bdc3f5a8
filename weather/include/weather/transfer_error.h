// The transfer failures a METAR failure sentence can name, numbered as
// libcurl numbers them (CURLcode), with libcurl's own text for each. Readers
// of reports know these texts; the Windows build, which has no libcurl,
// names its failures with them too.
#pragma once

namespace fr::weather {

enum class TransferError : int {
  kUnsupportedProtocol = 1,
  kFailedInit = 2,
  kUrlMalformat = 3,
  kCouldntResolveHost = 6,
  kCouldntConnect = 7,
  kWeirdServerReply = 8,
  kWriteError = 23,
  kOutOfMemory = 27,
  kOperationTimedout = 28,
  kSslConnectError = 35,
  kGotNothing = 52,
  kSendError = 55,
  kRecvError = 56,
  kPeerFailedVerification = 60,
};

// libcurl's text for error, as curl_easy_strerror gives it
// ("Couldn't resolve host name").
[[nodiscard]] const char* TransferErrorText(TransferError error);

}  // namespace fr::weather
