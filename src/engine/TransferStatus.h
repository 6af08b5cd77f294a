#pragma once
// How the outcome of one segment's transfer becomes the task's DownloadStatus, and whether
// it tells the task that the server cannot be trusted with ranges.
#include <cstdint>
#include <string>

#include "engine/RangeAnswer.h"

namespace ns_KDL {

struct TransferStatus {
  int32_t status = 0;     // a DownloadStatus; 0 when the transfer is no error
  bool rangeOff = false;  // the task goes on with one whole-file transfer
};

// curlResult is the libcurl result of the transfer, httpStatus the answer's status (0 when
// none came), fault the segment's judgement of the answer (RangeAnswer.h).
TransferStatus StatusOfTransfer(int32_t curlResult, int32_t httpStatus, AnswerFault fault);

// A redirect to an operator's blocking page: the effective URL's host is a private address
// starting with "10.", "192." or "172." and the URL contains "disable.htm".
bool IsBlockingPage(const std::string& effectiveUrl);

}  // namespace ns_KDL
