/*
 * Computes the rectangles of a container's children in one pass. LayoutChildren shrinks the parent
 * by the inset into a box and places floating children against the parent itself. It then either
 * hands the rest to Stack, for vertical and horizontal layouts, or lets each child fill the box.
 * The output holds one rectangle per child in the children's order, and invisible children keep a
 * default empty Rect.
 */
#include "ui/toolkit/Layout.h"

#include <algorithm>

namespace ui {
namespace {

Rect FloatRect(const Rect& parent, const ChildPlacement& c) {
  const int x = parent.left + c.fixedXY.x;
  const int y = parent.top + c.fixedXY.y;
  return Rect{x, y, x + c.fixedWidth, y + c.fixedHeight};
}

// Lays children along one axis. "main" is the stacking direction.
void Stack(bool vertical, const Rect& box, int gap, const std::vector<ChildPlacement>& children,
           std::vector<Rect>& out) {
  auto mainFixed = [&](const ChildPlacement& c) { return vertical ? c.fixedHeight : c.fixedWidth; };
  auto mainPad = [&](const ChildPlacement& c) {
    return vertical ? c.padding.top + c.padding.bottom : c.padding.left + c.padding.right;
  };
  const int length = vertical ? box.Height() : box.Width();
  int used = 0;
  int autoCount = 0;
  int count = 0;
  for (const ChildPlacement& c : children) {
    if (!c.visible || c.isFloat) continue;
    ++count;
    used += mainPad(c);
    if (mainFixed(c) > 0) used += mainFixed(c);
    else ++autoCount;
  }
  if (count > 1) used += gap * (count - 1);
  // Example: a vertical box 100 high with gap 5 holds one child fixed at 30 and two automatic
  // ones, so used = 30 + 5 * 2 = 40, free = 60 and share = 30. With free 61 the last automatic
  // child, found by counting autoCount down, gets 31. The max gives automatic children 0 when the
  // fixed ones overfill the box.
  const int free = std::max(0, length - used);
  const int share = autoCount > 0 ? free / autoCount : 0;
  int remainder = autoCount > 0 ? free - share * autoCount : 0;

  int cursor = vertical ? box.top : box.left;
  for (size_t i = 0; i < children.size(); ++i) {
    const ChildPlacement& c = children[i];
    if (!c.visible || c.isFloat) continue;
    int size = mainFixed(c);
    if (size <= 0) {
      size = share;
      if (--autoCount == 0) size += remainder, remainder = 0;
    }
    Rect r;
    if (vertical) {
      r.top = cursor + c.padding.top;
      r.bottom = r.top + size;
      r.left = box.left + c.padding.left;
      // Across the stack, a child without a fixed width spans to the box edge less its padding,
      // clamped so the rectangle never inverts.
      r.right = c.fixedWidth > 0 ? r.left + c.fixedWidth : std::max(r.left, box.right - c.padding.right);
      cursor = r.bottom + c.padding.bottom + gap;
    } else {
      r.left = cursor + c.padding.left;
      r.right = r.left + size;
      r.top = box.top + c.padding.top;
      r.bottom = c.fixedHeight > 0 ? r.top + c.fixedHeight : std::max(r.top, box.bottom - c.padding.bottom);
      cursor = r.right + c.padding.right + gap;
    }
    out[i] = r;
  }
}

}  // namespace

std::vector<Rect> LayoutChildren(LayoutKind kind, const Rect& parent, const Rect& inset, int childPadding,
                                 const std::vector<ChildPlacement>& children) {
  std::vector<Rect> out(children.size());
  // The box is clamped so that an inset larger than the parent yields an empty box rather than an
  // inverted one.
  const Rect box{parent.left + inset.left, parent.top + inset.top, std::max(parent.left + inset.left, parent.right - inset.right),
                 std::max(parent.top + inset.top, parent.bottom - inset.bottom)};
  for (size_t i = 0; i < children.size(); ++i) {
    if (children[i].visible && children[i].isFloat) out[i] = FloatRect(parent, children[i]);
  }
  if (kind == LayoutKind::Vertical || kind == LayoutKind::Horizontal) {
    Stack(kind == LayoutKind::Vertical, box, childPadding, children, out);
    return out;
  }
  for (size_t i = 0; i < children.size(); ++i) {
    const ChildPlacement& c = children[i];
    if (!c.visible || c.isFloat) continue;
    // Container layout: each child fills the box minus its padding, fixed sizes count from the
    // top-left corner, and the max calls stop large paddings from inverting the rectangle.
    Rect r{box.left + c.padding.left, box.top + c.padding.top, box.right - c.padding.right, box.bottom - c.padding.bottom};
    if (c.fixedWidth > 0) r.right = r.left + c.fixedWidth;
    if (c.fixedHeight > 0) r.bottom = r.top + c.fixedHeight;
    r.right = std::max(r.right, r.left);
    r.bottom = std::max(r.bottom, r.top);
    out[i] = r;
  }
  return out;
}

}  // namespace ui
