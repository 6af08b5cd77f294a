#include "engine/RangeAnswer.h"

namespace ns_KDL {
namespace {

bool ParseNumber(const std::string& text, size_t& pos, int64_t& out) {
  const size_t begin = pos;
  int64_t value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    if (value > (INT64_MAX - 9) / 10) return false;
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  out = value;
  return pos > begin;
}

// "bytes FIRST-LAST/TOTAL" with TOTAL possibly "*" (total -1).
bool ParseContentRange(const std::string& text, int64_t& first, int64_t& last, int64_t& total) {
  size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  if (text.compare(pos, 6, "bytes ") != 0) return false;
  pos += 6;
  if (!ParseNumber(text, pos, first) || pos >= text.size() || text[pos++] != '-') return false;
  if (!ParseNumber(text, pos, last) || pos >= text.size() || text[pos++] != '/') return false;
  if (pos < text.size() && text[pos] == '*') {
    total = -1;
    ++pos;
  } else if (!ParseNumber(text, pos, total)) {
    return false;
  }
  while (pos < text.size() && text[pos] == ' ') ++pos;
  return pos == text.size() && first <= last;
}

}  // namespace

AnswerFault CheckRangeAnswer(const RangeAsked& asked, long status, const std::string& contentRange,
                             int64_t contentLength) {
  if (status == 206) {
    int64_t first = 0, last = 0, total = 0;
    if (!ParseContentRange(contentRange, first, last, total)) return ANSWER_RANGE_MISMATCH;
    // The first byte decides where the body lands; a shorter answer is fetched on from its
    // end like a cut connection, a longer one is cut at the range's end by the segment.
    if (first != asked.start) return ANSWER_RANGE_MISMATCH;
    if (total >= 0 && asked.total > 0 && total != asked.total) return ANSWER_TOTAL_MISMATCH;
    if (asked.total > 0 && last >= asked.total) return ANSWER_TOTAL_MISMATCH;
    return ANSWER_OK;
  }
  if (status < 200 || status > 299) return ANSWER_OK;
  // A whole-file answer: its bytes are right only for a range that starts at 0.
  if (asked.ranged && asked.start != 0) return ANSWER_RANGE_IGNORED;
  if (contentLength >= 0 && asked.total > 0 && contentLength != asked.total) return ANSWER_TOTAL_MISMATCH;
  return ANSWER_OK;
}

const char* AnswerFaultText(AnswerFault fault) {
  switch (fault) {
    case ANSWER_OK: return "ok";
    case ANSWER_RANGE_IGNORED: return "range ignored";
    case ANSWER_RANGE_MISMATCH: return "another range";
    case ANSWER_TOTAL_MISMATCH: return "another size";
  }
  return "unknown";
}

}  // namespace ns_KDL
