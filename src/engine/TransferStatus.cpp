#include "engine/TransferStatus.h"

#include <curl/curl.h>

#include "engine/DownloadStatus.h"
#include "engine/Url.h"

namespace ns_KDL {
namespace {

int32_t StatusOfResult(int32_t result) {
  switch (result) {
    case CURLE_OK:
    case CURLE_WRITE_ERROR:           // the segment stopped taking data at its range's end
    case CURLE_ABORTED_BY_CALLBACK:   // cancelled, finished or stalled: the state says which
      return DS_SUCCESS;
    case CURLE_COULDNT_CONNECT: return DS_CONNECT_FAILED;
    case CURLE_SEND_ERROR: return DS_SEND_FAILED;
    case CURLE_RECV_ERROR: return DS_RECEIVE_FAILED;
    case CURLE_RANGE_ERROR: return DS_RECEIVE_FAILED;
    case CURLE_COULDNT_RESOLVE_HOST: return DS_DNS_RESOLVE_FAILED;
    case CURLE_OPERATION_TIMEDOUT: return DS_TIMEOUT;
    case CURLE_SSL_CONNECT_ERROR:
    case 51:  // the old CURLE_PEER_FAILED_VERIFICATION
    case CURLE_PEER_FAILED_VERIFICATION:  // 60, also the old CURLE_SSL_CACERT
      return DS_SSL_VERIFY_FAILED;
    case CURLE_TOO_MANY_REDIRECTS: return DS_TOO_MANY_REDIRECTS;
    case CURLE_GOT_NOTHING: return DS_SERVER_CLOSED;
    default: return DS_OTHER_TRANSFER_ERROR;
  }
}

}  // namespace

TransferStatus StatusOfTransfer(int32_t curlResult, int32_t httpStatus, AnswerFault fault) {
  TransferStatus out;
  out.status = StatusOfResult(curlResult);
  out.rangeOff = curlResult == CURLE_RANGE_ERROR;
  if (httpStatus == 416) {
    out.rangeOff = true;
    out.status = DS_RECEIVE_FAILED;
  } else if (httpStatus == 0 && curlResult == CURLE_OPERATION_TIMEDOUT) {
    out.status = DS_TIMEOUT;
  } else if (httpStatus >= 400 && out.status == DS_SUCCESS) {
    // An error page ends the transfer without a libcurl error; counted as one, so that a
    // server answering only errors cannot keep the restarts going for ever.
    out.status = DS_RECEIVE_FAILED;
  }
  // A refused answer ended the transfer with a write error, which is no error by itself.
  // Its server's ranges cannot be trusted: the task goes on with a whole-file transfer, whose
  // length is checked the same way.
  if (fault == ANSWER_RANGE_IGNORED || fault == ANSWER_RANGE_MISMATCH) {
    out.status = DS_RECEIVE_FAILED;
    out.rangeOff = true;
  } else if (fault == ANSWER_TOTAL_MISMATCH) {
    out.status = DS_FILE_SIZE_ERROR;
    out.rangeOff = true;
  }
  return out;
}

bool IsBlockingPage(const std::string& effectiveUrl) {
  if (effectiveUrl.find("disable.htm") == std::string::npos) return false;
  std::string scheme, host, rest;
  if (!Url::Split(effectiveUrl, scheme, host, rest)) return false;
  const size_t at = host.rfind('@');  // a user name in front of the host is not the host
  if (at != std::string::npos) host.erase(0, at + 1);
  for (const char* prefix : {"10.", "192.", "172."}) {
    if (host.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace ns_KDL
