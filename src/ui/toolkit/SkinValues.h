#pragma once
// Readers for the value formats of skin attributes: colours, rectangles, sizes, flags and
// image descriptions. Pure functions; false (and the output untouched) for a malformed value.
#include <string>
#include <string_view>

#include "ui/toolkit/Geometry.h"

namespace ui {

// "#AARRGGBB" or "#RRGGBB" (opaque); "0x" instead of "#" is taken as well.
bool ParseColor(std::wstring_view text, Color& out);
// Up to four comma-separated integers; missing trailing ones are 0 ("10,20" -> 10,20,0,0).
bool ParseRect(std::wstring_view text, Rect& out);
// "cx,cy".
bool ParseSize(std::wstring_view text, Size& out);
bool ParseInt(std::wstring_view text, int& out);
// "true"/"1" and "false"/"0", without regard to case.
bool ParseBool(std::wstring_view text, bool& out);

// An image attribute: a bare file name, or "file='a.png' corner='l,t,r,b' dest='l,t,r,b'",
// or "res='136' restype='PNG'" for a resource of the executable. Unknown keys are ignored.
struct ImageDesc {
  std::wstring file;
  Rect corner;        // nine-grid insets; all zero: stretch the whole image
  bool hasDest = false;
  Rect dest;          // relative to the control's rectangle
  bool hasSource = false;
  Rect source;        // part of the image to use
  int resId = 0;      // > 0: from the executable's resources
  std::wstring resType;
  int fade = 255;
  bool operator==(const ImageDesc&) const = default;
  bool IsEmpty() const { return file.empty() && resId == 0; }
};
// An empty text yields an empty description (true): setting an image to "" removes it.
bool ParseImageDesc(std::wstring_view text, ImageDesc& out);

// Text alignment keywords of "align": "left", "center", "right", "top", "vcenter",
// "bottom", combined with spaces or commas.
enum AlignFlags : unsigned {
  ALIGN_LEFT = 0,
  ALIGN_CENTER = 1,
  ALIGN_RIGHT = 2,
  ALIGN_TOP = 0,
  ALIGN_VCENTER = 4,
  ALIGN_BOTTOM = 8,
};
unsigned ParseAlign(std::wstring_view text, unsigned current);

}  // namespace ui
