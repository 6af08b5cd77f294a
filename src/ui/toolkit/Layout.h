#pragma once
// Placement of a container's children. A pure function of the container's rectangle and
// the children's placement attributes, so it is tested without windows:
// - floating children sit at (parent left + x, parent top + y) with their fixed size;
// - the others, inside the inset: stacked top to bottom (vertical), left to right
//   (horizontal), or each filling the inset rectangle (container, tab). Along the stacking
//   direction a child with a fixed size keeps it and the children without one share what is
//   left equally (the last takes the rounding remainder, never less than 0); across it a
//   child takes its fixed size or the whole width (height). Paddings are margins around a
//   child; the child padding is the gap between neighbours.
#include <vector>

#include "ui/toolkit/Geometry.h"

namespace ui {

enum class LayoutKind { Container, Vertical, Horizontal };

struct ChildPlacement {
  bool visible = true;  // invisible children take no room and get an empty rectangle
  bool isFloat = false;
  Point fixedXY;
  int fixedWidth = 0;   // 0: not fixed
  int fixedHeight = 0;
  Rect padding;
};

std::vector<Rect> LayoutChildren(LayoutKind kind, const Rect& parent, const Rect& inset, int childPadding,
                                 const std::vector<ChildPlacement>& children);

}  // namespace ui
