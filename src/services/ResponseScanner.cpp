/*
 * Reads fields from API answer text by plain string search rather than a JSON parse. ValueStart
 * finds the first quoted key followed by a colon, and the scan functions read a number, a quoted
 * string or true from that point. Keys match anywhere in the text, so callers narrow it with
 * DataSection first. A missing or unreadable value gives 0, empty or false, never an error.
 */
#include "services/ResponseScanner.h"

#include <limits>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Digits to int32; false when there are none, or other characters, or too many.
bool ParseDigits(std::string_view digits, int32_t& value) {
  if (digits.empty()) return false;
  int64_t v = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // The check runs after every digit, so v stays within int64: "2147483648" fails at its last
    // digit.
    if (v > std::numeric_limits<int32_t>::max()) return false;
  }
  value = static_cast<int32_t>(v);
  return true;
}

// Where the value of key starts (blanks after the ':' skipped), or npos.
size_t ValueStart(std::string_view text, std::string_view key) {
  std::string quoted;
  quoted.reserve(key.size() + 2);
  quoted.append(1, '"').append(key).append(1, '"');
  const size_t at = text.find(quoted);
  if (at == std::string_view::npos) return at;
  // The colon is searched for after the key, so blanks between them are skipped, and "key" : 5 is
  // read as 5.
  size_t pos = text.find(':', at + quoted.size());
  if (pos == std::string_view::npos) return pos;
  ++pos;
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  return pos;
}

}  // namespace

// Spacing must match exactly: "code": 0 with a space is not seen as success.
bool HasSuccessCode(std::string_view text) { return text.find("\"code\":0") != std::string_view::npos; }

std::string_view DataSection(std::string_view text) {
  const size_t at = text.find("\"data\"");
  // Returns everything from "data" to the end of the text, not just its value.
  return at == std::string_view::npos ? std::string_view() : text.substr(at);
}

int32_t ScanInt(std::string_view text, std::string_view key) {
  const size_t pos = ValueStart(text, key);
  if (pos == std::string_view::npos) return 0;
  // Only unsigned digits are read, so a negative or quoted number gives 0.
  size_t end = pos;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  int32_t value = 0;
  return ParseDigits(text.substr(pos, end - pos), value) ? value : 0;
}

std::string ScanText(std::string_view text, std::string_view key) {
  const size_t pos = ValueStart(text, key);
  // Escapes are not handled: the string ends at the next quote.
  if (pos == std::string_view::npos || pos >= text.size() || text[pos] != '"') return std::string();
  const size_t close = text.find('"', pos + 1);
  if (close == std::string_view::npos) return std::string();
  return std::string(text.substr(pos + 1, close - pos - 1));
}

bool ScanBool(std::string_view text, std::string_view key) {
  const size_t pos = ValueStart(text, key);
  // Only the literal true at the start of the value counts; anything else gives false.
  return pos != std::string_view::npos && text.substr(pos, 4) == "true";
}

std::vector<int32_t> ScanRelationIds(std::string_view text) {
  std::vector<int32_t> ids;
  const size_t open = text.find("\"data\":[");
  if (open == std::string_view::npos) return ids;
  // 8 is the length of "data":[.
  const size_t begin = open + 8;
  const size_t close = text.find(']', begin);
  // Without a closing bracket, the list runs to the end of the text.
  const std::string_view list = text.substr(begin, close == std::string_view::npos ? std::string_view::npos : close - begin);
  size_t pos = 0;
  while (pos < list.size()) {
    if (IsBlank(list[pos]) || list[pos] == ',') {
      ++pos;
      continue;
    }
    size_t end = pos;
    while (end < list.size() && !IsBlank(list[end]) && list[end] != ',') ++end;
    std::string_view item = list.substr(pos, end - pos);
    pos = end;
    // Ids may be plain or quoted numbers: "12" and 12 both read as 12.
    if (item.size() >= 2 && item.front() == '"' && item.back() == '"') item = item.substr(1, item.size() - 2);
    int32_t id = 0;
    // Zero, overflowing and non-numeric items are dropped without a trace.
    if (ParseDigits(item, id) && id > 0) ids.push_back(id);
  }
  return ids;
}
