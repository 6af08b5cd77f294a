// The policy between a segment's transfer and the task: the libcurl result and response
// status as a DownloadStatus, the answers whose bytes are not the ones asked for, the
// blocking-page rule, and addresses as the log shows them.
#include "engine/TransferStatus.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "engine/DownloadStatus.h"
#include "engine/RangeAnswer.h"
#include "engine/UrlForLog.h"

namespace {

using namespace ns_KDL;

TEST(TransferStatus, LibcurlResultAndResponseStatusGiveTheTaskStatus) {
  struct Case {
    int32_t result;
    int32_t http;
    AnswerFault fault;
    int32_t status;
    bool rangeOff;
  };
  const Case cases[] = {
      // Not errors: done, stopped at the range's end, ended by the segment's own callback.
      {CURLE_OK, 206, ANSWER_OK, DS_SUCCESS, false},
      {CURLE_WRITE_ERROR, 206, ANSWER_OK, DS_SUCCESS, false},
      {CURLE_ABORTED_BY_CALLBACK, 206, ANSWER_OK, DS_SUCCESS, false},
      {CURLE_COULDNT_CONNECT, 0, ANSWER_OK, DS_CONNECT_FAILED, false},
      {CURLE_SEND_ERROR, 0, ANSWER_OK, DS_SEND_FAILED, false},
      {CURLE_RECV_ERROR, 206, ANSWER_OK, DS_RECEIVE_FAILED, false},
      {CURLE_RANGE_ERROR, 200, ANSWER_OK, DS_RECEIVE_FAILED, true},
      {CURLE_COULDNT_RESOLVE_HOST, 0, ANSWER_OK, DS_DNS_RESOLVE_FAILED, false},
      {CURLE_OPERATION_TIMEDOUT, 206, ANSWER_OK, DS_TIMEOUT, false},
      {CURLE_OPERATION_TIMEDOUT, 0, ANSWER_OK, DS_TIMEOUT, false},
      {CURLE_SSL_CONNECT_ERROR, 0, ANSWER_OK, DS_SSL_VERIFY_FAILED, false},
      {51, 0, ANSWER_OK, DS_SSL_VERIFY_FAILED, false},
      {CURLE_PEER_FAILED_VERIFICATION, 0, ANSWER_OK, DS_SSL_VERIFY_FAILED, false},
      {CURLE_TOO_MANY_REDIRECTS, 302, ANSWER_OK, DS_TOO_MANY_REDIRECTS, false},
      {CURLE_GOT_NOTHING, 0, ANSWER_OK, DS_SERVER_CLOSED, false},
      {CURLE_PARTIAL_FILE, 206, ANSWER_OK, DS_OTHER_TRANSFER_ERROR, false},
      {CURLE_URL_MALFORMAT, 0, ANSWER_OK, DS_OTHER_TRANSFER_ERROR, false},
      // Response statuses.
      {CURLE_OK, 416, ANSWER_OK, DS_RECEIVE_FAILED, true},
      {CURLE_RECV_ERROR, 416, ANSWER_OK, DS_RECEIVE_FAILED, true},
      {CURLE_WRITE_ERROR, 404, ANSWER_OK, DS_RECEIVE_FAILED, false},
      {CURLE_OK, 503, ANSWER_OK, DS_RECEIVE_FAILED, false},
      {CURLE_COULDNT_CONNECT, 503, ANSWER_OK, DS_CONNECT_FAILED, false},
      // Answers whose bytes are not the range asked for: refused, and no more ranges.
      {CURLE_WRITE_ERROR, 200, ANSWER_RANGE_IGNORED, DS_RECEIVE_FAILED, true},
      {CURLE_WRITE_ERROR, 206, ANSWER_RANGE_MISMATCH, DS_RECEIVE_FAILED, true},
      {CURLE_WRITE_ERROR, 206, ANSWER_TOTAL_MISMATCH, DS_FILE_SIZE_ERROR, true},
      {CURLE_WRITE_ERROR, 200, ANSWER_TOTAL_MISMATCH, DS_FILE_SIZE_ERROR, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "result " << c.result << ", http " << c.http << ", fault " << c.fault);
    const TransferStatus got = StatusOfTransfer(c.result, c.http, c.fault);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.rangeOff, c.rangeOff);
  }
}

TEST(TransferStatus, AnswersAreJudgedAgainstTheRangeAskedAndTheKnownSize) {
  constexpr int64_t kTotal = 10000;
  struct Case {
    RangeAsked asked;
    long status;
    const char* contentRange;
    int64_t contentLength;
    AnswerFault fault;
  };
  const Case cases[] = {
      {{1000, 1999, true, kTotal}, 206, "bytes 1000-1999/10000", 1000, ANSWER_OK},
      {{1000, -1, true, kTotal}, 206, "bytes 1000-9999/10000", 9000, ANSWER_OK},
      {{1000, 1999, true, kTotal}, 206, "bytes 1000-1499/10000", 500, ANSWER_OK},  // shorter: fetched on
      {{1000, 1999, true, kTotal}, 206, "bytes 1000-1999/*", 1000, ANSWER_OK},
      {{0, 999, true, kTotal}, 200, "", kTotal, ANSWER_OK},  // the whole file's first bytes are the range's
      {{0, -1, false, kTotal}, 200, "", kTotal, ANSWER_OK},
      {{0, -1, false, kTotal}, 200, "", -1, ANSWER_OK},  // no length given
      {{0, -1, false, 0}, 200, "", 123, ANSWER_OK},      // no size known yet
      {{0, -1, false, kTotal}, 206, "bytes 0-9999/10000", kTotal, ANSWER_OK},
      {{1000, 1999, true, kTotal}, 200, "", kTotal, ANSWER_RANGE_IGNORED},
      {{1, -1, true, kTotal}, 200, "", kTotal, ANSWER_RANGE_IGNORED},
      {{1000, 1999, true, kTotal}, 206, "bytes 2000-2999/10000", 1000, ANSWER_RANGE_MISMATCH},
      {{1000, 1999, true, kTotal}, 206, "bytes 0-999/10000", 1000, ANSWER_RANGE_MISMATCH},
      {{1000, 1999, true, kTotal}, 206, "", 1000, ANSWER_RANGE_MISMATCH},
      {{1000, 1999, true, kTotal}, 206, "bytes */10000", 0, ANSWER_RANGE_MISMATCH},
      {{1000, 1999, true, kTotal}, 206, "bytes 1000-999/10000", 0, ANSWER_RANGE_MISMATCH},
      {{1000, 1999, true, kTotal}, 206, "items 1000-1999/10000", 1000, ANSWER_RANGE_MISMATCH},
      {{1000, 1999, true, kTotal}, 206, "bytes 1000-1999/11048576", 1000, ANSWER_TOTAL_MISMATCH},
      {{1000, 1999, true, kTotal}, 206, "bytes 1000-1999/9999", 1000, ANSWER_TOTAL_MISMATCH},
      {{1000, -1, true, kTotal}, 206, "bytes 1000-10999/*", 10000, ANSWER_TOTAL_MISMATCH},
      {{0, -1, false, kTotal}, 200, "", kTotal + 1048576, ANSWER_TOTAL_MISMATCH},
      {{0, 999, true, kTotal}, 200, "", kTotal - 1, ANSWER_TOTAL_MISMATCH},
      // Not answers with package bytes: judged elsewhere.
      {{1000, 1999, true, kTotal}, 404, "", 50, ANSWER_OK},
      {{1000, 1999, true, kTotal}, 302, "", 0, ANSWER_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.asked.start << "~" << c.asked.end << " " << c.status << " ["
                                    << c.contentRange << "] " << c.contentLength);
    EXPECT_EQ(CheckRangeAnswer(c.asked, c.status, c.contentRange, c.contentLength), c.fault);
  }
}

TEST(TransferStatus, BlockingPageIsAPrivateHostServingDisableHtm) {
  const struct {
    const char* url;
    bool blocking;
  } cases[] = {
      {"http://10.0.0.1/disable.htm", true},
      {"http://192.168.1.1/block/disable.html?u=x", true},
      {"https://172.16.0.9:8080/disable.htm", true},
      {"http://user@10.1.1.1/disable.htm", true},
      {"http://10.0.0.1/pkg/app.exe", false},
      {"http://cdn.example.com/10.0.0.1/disable.htm", false},
      {"http://8.8.8.8/disable.htm", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsBlockingPage(c.url), c.blocking) << c.url;
}

TEST(TransferStatus, LoggedAddressesCarryNoCredentials) {
  const struct {
    const char* url;
    const char* logged;
  } cases[] = {
      {"http://user:secret@dl.example.com/pkg/app.exe", "http://dl.example.com/pkg/app.exe"},
      {"https://user@dl.example.com:8443/a", "https://dl.example.com:8443/a"},
      {"http://a:b@c@127.0.0.1:80/x?y=z@w", "http://127.0.0.1:80/x?y=z@w"},
      {"http://user:secret@[::1]:8000", "http://[::1]:8000"},
      {"http://dl.example.com/path@v2/app.exe", "http://dl.example.com/path@v2/app.exe"},
      {"http://dl.example.com?mail=a@b", "http://dl.example.com?mail=a@b"},
      {"user:secret@host/x", "user:secret@host/x"},  // no address to take apart
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlForLog(c.url), c.logged) << c.url;
}

}  // namespace
