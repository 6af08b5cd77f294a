/*
 * Turns the text of skin attributes into colours, rectangles, sizes, integers, booleans, image
 * descriptions and alignment bits. Surrounding whitespace is trimmed and the wide text is read
 * directly. Rectangles and sizes are split on commas and each piece goes through ParseInt;
 * ParseImageDesc reads quoted key='value' pairs through ParseRect and ParseInt. The bool-returning
 * readers assign their output only once the whole value is accepted, while ParseAlign returns a
 * new bit set built on the current one.
 */
#include "ui/toolkit/SkinValues.h"

#include <cwctype>
#include <vector>

#include "platform/TextConv.h"

namespace ui {
namespace {

std::wstring_view Trim(std::wstring_view s) {
  while (!s.empty() && std::iswspace(s.front())) s.remove_prefix(1);
  while (!s.empty() && std::iswspace(s.back())) s.remove_suffix(1);
  return s;
}

// Value of one hexadecimal digit in either case, or -1, which ParseColor treats as a malformed
// colour.
int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Every comma-separated piece must be an integer, so empty pieces fail: "1,,2", "1,2," and "," are
// refused. Looping while start <= size reads the piece after the last comma, and the loop stops
// once start passes the end.
bool ParseIntList(std::wstring_view text, std::vector<int>& out, size_t maxCount) {
  out.clear();
  text = Trim(text);
  if (text.empty()) return false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(L',', start);
    if (comma == std::wstring_view::npos) comma = text.size();
    int v = 0;
    if (!ParseInt(text.substr(start, comma - start), v)) return false;
    out.push_back(v);
    // Checked after the push, so exactly maxCount values pass and one more fails: with maxCount 4,
    // "1,2,3,4,5" is refused.
    if (out.size() > maxCount) return false;
    start = comma + 1;
  }
  return true;
}

}  // namespace

bool ParseInt(std::wstring_view text, int& out) {
  text = Trim(text);
  if (text.empty()) return false;
  bool negative = false;
  if (text.front() == L'-' || text.front() == L'+') {
    negative = text.front() == L'-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 9) return false;  // keeps every value far from overflow
  int v = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    v = v * 10 + (c - L'0');
  }
  out = negative ? -v : v;
  return true;
}

bool ParseColor(std::wstring_view text, Color& out) {
  text = Trim(text);
  // A colour must start with "#" or "0x"/"0X", and the size > 2 test refuses a bare "0x"; plain
  // digits are refused.
  if (!text.empty() && text.front() == L'#') {
    text.remove_prefix(1);
  } else if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
    text.remove_prefix(2);
  } else {
    return false;
  }
  if (text.size() != 6 && text.size() != 8) return false;
  uint32_t v = 0;
  for (wchar_t c : text) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  // Six digits get full alpha: "#FF8000" reads 0xFF8000 and becomes 0xFFFF8000. Eight digits keep
  // their own alpha byte.
  out = text.size() == 6 ? (0xFF000000u | v) : v;
  return true;
}

bool ParseRect(std::wstring_view text, Rect& out) {
  std::vector<int> v;
  if (!ParseIntList(text, v, 4)) return false;
  v.resize(4, 0);
  out = Rect{v[0], v[1], v[2], v[3]};
  return true;
}

bool ParseSize(std::wstring_view text, Size& out) {
  std::vector<int> v;
  if (!ParseIntList(text, v, 2) || v.size() != 2) return false;
  out = Size{v[0], v[1]};
  return true;
}

bool ParseBool(std::wstring_view text, bool& out) {
  // Only ASCII letters are lowered, so "TRUE" and " 1 " pass while "yes" is refused.
  const std::wstring t = plat::ToLowerAscii(Trim(text));
  if (t == L"true" || t == L"1") {
    out = true;
    return true;
  }
  if (t == L"false" || t == L"0") {
    out = false;
    return true;
  }
  return false;
}

bool ParseImageDesc(std::wstring_view text, ImageDesc& out) {
  text = Trim(text);
  ImageDesc d;
  if (text.empty()) {
    out = d;
    return true;
  }
  if (text.find(L'=') == std::wstring_view::npos) {
    d.file = std::wstring(text);
    out = d;
    return true;
  }
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::iswspace(text[i])) ++i;
    if (i >= text.size()) break;
    const size_t eq = text.find(L'=', i);
    if (eq == std::wstring_view::npos) return false;
    // The key is trimmed and lowered, so " File =" matches "file". The value must begin right
    // after '=' with ' or " and ends at the next identical quote, with no escapes.
    const std::wstring key = plat::ToLowerAscii(Trim(text.substr(i, eq - i)));
    size_t v = eq + 1;
    if (v >= text.size() || (text[v] != L'\'' && text[v] != L'"')) return false;
    const wchar_t quote = text[v];
    const size_t end = text.find(quote, v + 1);
    if (end == std::wstring_view::npos) return false;
    const std::wstring_view value = text.substr(v + 1, end - v - 1);
    i = end + 1;
    if (key == L"file") {
      d.file = std::wstring(value);
    } else if (key == L"corner") {
      if (!ParseRect(value, d.corner)) return false;
    } else if (key == L"dest") {
      if (!ParseRect(value, d.dest)) return false;
      d.hasDest = true;
    } else if (key == L"source") {
      if (!ParseRect(value, d.source)) return false;
      d.hasSource = true;
    } else if (key == L"res") {
      if (!ParseInt(value, d.resId) || d.resId <= 0) return false;
    } else if (key == L"restype") {
      d.resType = std::wstring(value);
    } else if (key == L"fade") {
      if (!ParseInt(value, d.fade) || d.fade < 0 || d.fade > 255) return false;
    }
    // Other keys (mask, xtiled, hole, ...) change nothing here.
  }
  // Pairs alone are not enough: "corner='2,2,2,2'" without file or res is refused.
  if (d.file.empty() && d.resId == 0) return false;
  // Only nine-grid insets must be non-negative; dest and source may hold negative numbers.
  if (d.corner.left < 0 || d.corner.top < 0 || d.corner.right < 0 || d.corner.bottom < 0) return false;
  out = d;
  return true;
}

// Horizontal bits are the low two and vertical bits the next two. Each word replaces only its own
// group, unknown words are skipped, and bits of current above these four are dropped. Example:
// current 9 (center, bottom) with "top" gives 1 | 0 = 1.
unsigned ParseAlign(std::wstring_view text, unsigned current) {
  unsigned horizontal = current & 3u;
  unsigned vertical = current & 12u;
  std::wstring t = plat::ToLowerAscii(text);
  for (wchar_t& c : t) {
    if (c == L',') c = L' ';
  }
  size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && t[i] == L' ') ++i;
    size_t j = t.find(L' ', i);
    if (j == std::wstring::npos) j = t.size();
    const std::wstring word = t.substr(i, j - i);
    if (word == L"left") horizontal = ALIGN_LEFT;
    else if (word == L"center") horizontal = ALIGN_CENTER;
    else if (word == L"right") horizontal = ALIGN_RIGHT;
    else if (word == L"top") vertical = ALIGN_TOP;
    else if (word == L"vcenter") vertical = ALIGN_VCENTER;
    else if (word == L"bottom") vertical = ALIGN_BOTTOM;
    i = j;
  }
  return horizontal | vertical;
}

}  // namespace ui
