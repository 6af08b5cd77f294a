#pragma once
// Text metrics without a screen, the same on every machine so tests can state sizes:
// - a character of East Asian width (CJK ideographs, kana, hangul, full-width forms)
//   advances by the font size, every other character by half of it (at least 1);
// - bold adds 1 pixel per character;
// - a line is size * 4 / 3 pixels high; "\n" starts a new line;
// - word wrapping breaks after spaces and between any two wide characters, and breaks a
//   word that is wider than the width by characters.
#include "ui/toolkit/TextMetrics.h"

namespace ui {

bool IsWideChar(wchar_t c);

class CHeadlessMetrics : public ITextMetrics {
 public:
  Size Measure(const FontDesc& font, std::wstring_view text) override;
  int MeasureWrapped(const FontDesc& font, std::wstring_view text, int width) override;

  static int Advance(const FontDesc& font, wchar_t c);
  static int LineHeight(const FontDesc& font);
};

}  // namespace ui
