/*
 * Deterministic text metrics, so layout tests can state exact pixel sizes on any machine. Advance
 * gives the width of a character and LineHeight the height of a line. Measure sums advances per
 * line, and MeasureWrapped splits text into units that must stay together and moves a unit to a
 * new line when it does not fit.
 */
#include "ui/toolkit/headless/HeadlessMetrics.h"

#include <algorithm>

namespace ui {

bool IsWideChar(wchar_t c) {
  const uint32_t u = static_cast<uint32_t>(c);
  return (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3) ||
         (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) ||
         (u >= 0xFFE0 && u <= 0xFFE6) || (u >= 0x20000 && u <= 0x3FFFD);
}

int CHeadlessMetrics::Advance(const FontDesc& font, wchar_t c) {
  // A size of zero or less is treated as 1. With size 12, a narrow character advances 6 and a wide
  // one 12, or 7 and 13 when bold. With size 1, a narrow character still gets max(1, 0) = 1.
  const int size = std::max(1, font.size);
  const int base = IsWideChar(c) ? size : std::max(1, size / 2);
  return base + (font.bold ? 1 : 0);
}

// Size 12 gives a line height of 16. Size 1 gives 1, because integer division truncates 4/3.
int CHeadlessMetrics::LineHeight(const FontDesc& font) { return std::max(1, font.size) * 4 / 3; }

Size CHeadlessMetrics::Measure(const FontDesc& font, std::wstring_view text) {
  // Empty text still counts as one line: its width is 0 and its height is one line height.
  int widest = 0, line = 0, lines = 1;
  for (wchar_t c : text) {
    if (c == L'\n') {
      widest = std::max(widest, line);
      line = 0;
      ++lines;
      continue;
    }
    line += Advance(font, c);
  }
  widest = std::max(widest, line);
  return Size{widest, lines * LineHeight(font)};
}

int CHeadlessMetrics::MeasureWrapped(const FontDesc& font, std::wstring_view text, int width) {
  width = std::max(1, width);
  int lines = 1;
  int used = 0;
  size_t i = 0;
  while (i < text.size()) {
    const wchar_t c = text[i];
    if (c == L'\n') {
      ++lines;
      used = 0;
      ++i;
      continue;
    }
    // The unit that must stay on one line: a run of narrow non-space characters, or one
    // wide character, or one space.
    size_t j = i + 1;
    if (!IsWideChar(c) && c != L' ') {
      while (j < text.size() && text[j] != L' ' && text[j] != L'\n' && !IsWideChar(text[j])) ++j;
    }
    int unit = 0;
    for (size_t k = i; k < j; ++k) unit += Advance(font, text[k]);
    // A space that would start a line after the first one is skipped. A space that does not fit at
    // the end of a line therefore forces the break and then disappears. A space at the very start
    // of the text is kept.
    if (c == L' ' && used == 0 && lines > 1) {  // a space that would start a line is dropped
      i = j;
      continue;
    }
    if (used + unit <= width) {
      used += unit;
      i = j;
      continue;
    }
    if (used > 0) {
      ++lines;
      used = 0;
      // i is left where it is, so the same unit is tried again on the fresh line.
      continue;
    }
    // Wider than a whole line: break it by characters.
    for (size_t k = i; k < j; ++k) {
      const int a = Advance(font, text[k]);
      if (used + a > width && used > 0) {
        ++lines;
        used = 0;
      }
      used += a;
    }
    i = j;
  }
  return lines * LineHeight(font);
}

}  // namespace ui
