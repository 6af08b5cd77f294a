/*
 * Img starts a description from a file and corner; WithDest and WithFade each take a copy and
 * return it with one more field set, so calls nest. Res names a resource id and type instead.
 */
#pragma once
// Image descriptions for expectations, built field by field.
#include "ui/toolkit/SkinValues.h"

namespace uitest {

inline ui::ImageDesc Img(const wchar_t* file, ui::Rect corner = ui::Rect{}) {
  ui::ImageDesc d;
  d.file = file;
  d.corner = corner;
  return d;
}
inline ui::ImageDesc WithDest(ui::ImageDesc d, ui::Rect dest) {
  // The flag is set along with the rectangle, so the result differs from one without a destination
  // even when dest is an empty Rect.
  d.hasDest = true;
  d.dest = dest;
  return d;
}
inline ui::ImageDesc WithFade(ui::ImageDesc d, int fade) {
  d.fade = fade;
  return d;
}
inline ui::ImageDesc Res(int id, const wchar_t* type) {
  ui::ImageDesc d;
  d.resId = id;
  d.resType = type;
  return d;
}

}  // namespace uitest
