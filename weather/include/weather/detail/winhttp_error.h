// Windows only: which libcurl failure a WinHTTP error stands for, so that the
// Windows program writes the same METAR failure sentence as the Linux one
// (table in docs/metar.md). Used by src/http_get_winhttp.cpp and its tests.
#pragma once

#include "weather/transfer_error.h"

namespace fr::weather::detail {

// The WinHTTP call that failed. An error the table does not name is read as
// a failure of that step's kind (set-up, sending, receiving).
enum class WinHttpStep {
  kSetUp,    // WinHttpCrackUrl, WinHttpConnect, WinHttpOpenRequest, options
  kSend,     // WinHttpSendRequest: name, TCP, TLS, request
  kReceive,  // WinHttpReceiveResponse, WinHttpQueryDataAvailable, WinHttpReadData
};

// error: the GetLastError() value the failed call left.
[[nodiscard]] TransferError TransferErrorFromWinHttp(unsigned long error, WinHttpStep step);

}  // namespace fr::weather::detail
