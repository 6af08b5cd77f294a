#pragma once
// Whether an answer carries the bytes a segment asked for. A server that ignores a range
// (200 with the whole file), answers another range than the one asked, or counts another
// package size than the one known would otherwise put wrong bytes at the segment's offsets.
#include <cstdint>
#include <string>

namespace ns_KDL {

enum AnswerFault : int32_t {
  ANSWER_OK = 0,
  ANSWER_RANGE_IGNORED = 1,   // a whole-file answer to a range that does not start at 0
  ANSWER_RANGE_MISMATCH = 2,  // a partial answer for another range, or without a readable one
  ANSWER_TOTAL_MISMATCH = 3,  // the answer's package size is not the known one
};

// What a segment asked for: [start, end] (end < 0: to the end of the file); ranged is false
// for a whole-file request without a Range header. total is the known package size (0 when
// unknown).
struct RangeAsked {
  int64_t start = 0;
  int64_t end = -1;
  bool ranged = true;
  int64_t total = 0;
};

// Judges a successful (2xx) answer by its status, its Content-Range header value ("" when
// absent) and its Content-Length (-1 when absent). Other statuses are not judged here.
AnswerFault CheckRangeAnswer(const RangeAsked& asked, long status, const std::string& contentRange,
                             int64_t contentLength);

// A short English text for the log.
const char* AnswerFaultText(AnswerFault fault);

}  // namespace ns_KDL
