/*
 * Validates JSON text without building any values. The whole text is first checked as UTF-8, then
 * a recursive-descent Checker walks one top-level array and records the byte span of each element.
 * Checker keeps one cursor. Its helpers advance the cursor and, on failure, store a reason in
 * m_why, which Array turns into the final error with the cursor's offset. Recursion is bounded by
 * kMaxDepth.
 */
#include "JsonText.h"

#include <cstdint>

namespace makersim {
namespace {

// Elements of the top-level array are at depth 1, so a value at depth 65 is refused.
constexpr int kMaxDepth = 64;

// Refuses stray continuation bytes, the lead bytes C0, C1 and F5 to FF, truncated sequences,
// overlong forms, surrogates and code points above 0x10FFFF. Example: E0 80 80 decodes to 0, which
// is below 0x800, so it fails.
bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    // A multi-byte sequence cut off by the end of the text fails.
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
    if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
    i += len;
  }
  return true;
}

// Holds a view, so the text must outlive the Checker. The items it returns are copies.
class Checker {
 public:
  explicit Checker(std::string_view s) : m_s(s) {}

  bool Array(std::vector<std::string>& items, std::string& error) {
    Space();
    if (!Eat('[')) return Fail("expected a JSON array", error);
    Space();
    if (!Eat(']')) {
      do {
        Space();
        const size_t start = m_pos;
        // Value has put its reason in m_why. The offset reported is where the cursor stopped, not
        // where the element began.
        if (!Value(1)) return Fail(m_why, error);
        // The span excludes whitespace, because Space runs before start is taken and after the
        // value ends.
        items.emplace_back(m_s.substr(start, m_pos - start));
        Space();
      } while (Eat(','));
      if (!Eat(']')) return Fail("expected ',' or ']'", error);
    }
    Space();
    // Only whitespace may follow the closing bracket.
    if (m_pos != m_s.size()) return Fail("text after the array", error);
    return true;
  }

 private:
  bool Fail(const std::string& why, std::string& error) {
    error = "bad JSON at byte " + std::to_string(m_pos) + ": " + why;
    return false;
  }
  // Always returns false, so it can end expressions such as Eat(']') || Why(...).
  bool Why(const char* why) {
    m_why = why;
    return false;
  }
  // Only the four JSON whitespace bytes count.
  void Space() {
    while (m_pos < m_s.size() && (m_s[m_pos] == ' ' || m_s[m_pos] == '\t' || m_s[m_pos] == '\n' || m_s[m_pos] == '\r')) {
      ++m_pos;
    }
  }
  bool Eat(char c) {
    if (m_pos < m_s.size() && m_s[m_pos] == c) {
      ++m_pos;
      return true;
    }
    return false;
  }
  bool Digits() {
    const size_t start = m_pos;
    while (m_pos < m_s.size() && m_s[m_pos] >= '0' && m_s[m_pos] <= '9') ++m_pos;
    return m_pos > start;
  }
  // substr stops at the end of the text, so a truncated "tru" simply mismatches.
  bool Literal(std::string_view word) {
    if (m_s.substr(m_pos, word.size()) != word) return Why("unknown literal");
    m_pos += word.size();
    return true;
  }
  // Follows the JSON number grammar. "-" alone and "1." fail. "[01]" stops after "0" and then
  // fails in Array with "expected ',' or ']'" at byte 2.
  bool Number() {
    Eat('-');
    if (Eat('0')) {
      // no leading zeros
    } else if (!Digits()) {
      return Why("bad number");
    }
    if (Eat('.') && !Digits()) return Why("bad fraction");
    if (Eat('e') || Eat('E')) {
      if (!Eat('+')) Eat('-');
      if (!Digits()) return Why("bad exponent");
    }
    return true;
  }
  // Expects the cursor on the opening quote. Bytes of 0x80 and above pass, because the text was
  // already checked as UTF-8.
  bool String() {
    ++m_pos;  // the opening quote
    while (m_pos < m_s.size()) {
      const unsigned char c = static_cast<unsigned char>(m_s[m_pos++]);
      if (c == '"') return true;
      if (c < 0x20) return Why("control character in a string");
      if (c != '\\') continue;
      // A backslash at the very end leaves the loop and reports an unterminated string.
      if (m_pos >= m_s.size()) break;
      const char e = m_s[m_pos++];
      if (e == 'u') {
        for (int i = 0; i < 4; ++i) {
          // A missing character reads as '\0', which fails the hex test, so the loop never reads
          // past the end.
          const char h = m_pos < m_s.size() ? m_s[m_pos++] : '\0';
          const bool hex = (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F');
          if (!hex) return Why("bad \\u escape");
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return Why("bad escape");
      }
    }
    return Why("unterminated string");
  }
  // Picks the grammar rule from the first byte, and passes depth + 1 to every nested value.
  bool Value(int depth) {
    if (depth > kMaxDepth) return Why("nested too deeply");
    if (m_pos >= m_s.size()) return Why("missing value");
    const char c = m_s[m_pos];
    if (c == '"') return String();
    if (c == '-' || (c >= '0' && c <= '9')) return Number();
    if (c == 't') return Literal("true");
    if (c == 'f') return Literal("false");
    if (c == 'n') return Literal("null");
    if (c == '[') {
      ++m_pos;
      Space();
      if (Eat(']')) return true;
      do {
        Space();
        if (!Value(depth + 1)) return false;
        Space();
      } while (Eat(','));
      return Eat(']') || Why("expected ',' or ']'");
    }
    if (c == '{') {
      ++m_pos;
      Space();
      if (Eat('}')) return true;
      do {
        Space();
        // Member names must be strings, and they are checked with the same escape rules.
        if (m_pos >= m_s.size() || m_s[m_pos] != '"') return Why("expected a member name");
        if (!String()) return false;
        Space();
        if (!Eat(':')) return Why("expected ':'");
        Space();
        if (!Value(depth + 1)) return false;
        Space();
      } while (Eat(','));
      return Eat('}') || Why("expected ',' or '}'");
    }
    return Why("unexpected character");
  }

  // m_pos only moves forward, and m_why holds the latest failure reason.
  std::string_view m_s;
  size_t m_pos = 0;
  std::string m_why;
};

}  // namespace

// items is cleared at the start and on failure, so the caller gets either every element or none.
bool SplitJsonArray(std::string_view text, std::vector<std::string>& items, std::string& error) {
  items.clear();
  // The UTF-8 check runs first so that String can pass high bytes through unchecked.
  if (!IsValidUtf8(text)) {
    error = "bad JSON: not UTF-8";
    return false;
  }
  if (!Checker(text).Array(items, error)) {
    items.clear();
    return false;
  }
  return true;
}

}  // namespace makersim
