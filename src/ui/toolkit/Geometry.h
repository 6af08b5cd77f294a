#pragma once
// Plain geometry and colour values shared by the skin reader, the layout and the backends.
#include <cstdint>

namespace ui {

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int cx = 0;
  int cy = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  bool operator==(const Rect&) const = default;
};

// 0xAARRGGBB, as the skins and the windows write colours.
using Color = uint32_t;
constexpr uint8_t AlphaOf(Color c) { return static_cast<uint8_t>(c >> 24); }
constexpr uint8_t RedOf(Color c) { return static_cast<uint8_t>(c >> 16); }
constexpr uint8_t GreenOf(Color c) { return static_cast<uint8_t>(c >> 8); }
constexpr uint8_t BlueOf(Color c) { return static_cast<uint8_t>(c); }

}  // namespace ui
