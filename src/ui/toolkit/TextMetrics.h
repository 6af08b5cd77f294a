#pragma once
// Fonts as the skins declare them, and the text measuring every backend provides.
#include <string>
#include <string_view>

#include "ui/toolkit/Geometry.h"

namespace ui {

struct FontDesc {
  int id = -1;
  std::wstring name;
  int size = 12;  // pixels
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool operator==(const FontDesc&) const = default;
};

class ITextMetrics {
 public:
  virtual ~ITextMetrics() = default;
  // The text on one line: its width and the line height.
  virtual Size Measure(const FontDesc& font, std::wstring_view text) = 0;
  // Height of the text broken into lines no wider than width (words kept whole where they
  // fit, CJK text broken between any two characters).
  virtual int MeasureWrapped(const FontDesc& font, std::wstring_view text, int width) = 0;
};

}  // namespace ui
