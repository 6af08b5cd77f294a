/*
 * Runs LayoutChildren over a table of parents, insets, gaps and child placements, and compares the
 * rectangles it returns, one per child in the input order. The cases cover vertical and horizontal
 * stacks, hidden, floating and container children, and more fixed size than the parent has room
 * for.
 */
#include "ui/toolkit/Layout.h"

#include <gtest/gtest.h>

using namespace ui;

namespace {

// The placement's fields go visible, floating, position, width, height, padding. A zero width or
// height leaves that axis to the layout: Fixed(0, 30) in a vertical stack spans the parent's full
// width.
ChildPlacement Fixed(int w, int h) { return ChildPlacement{true, false, {}, w, h, {}}; }
// Shares the room the fixed children leave: 400 - 30 - 50 = 320, split as 160 and 160.
ChildPlacement Auto() { return ChildPlacement{}; }
ChildPlacement Float(int x, int y, int w, int h) { return ChildPlacement{true, true, {x, y}, w, h, {}}; }
ChildPlacement Hidden(int w, int h) { return ChildPlacement{false, false, {}, w, h, {}}; }

struct Case {
  const char* what;
  LayoutKind kind;
  Rect parent;
  Rect inset;
  int gap;
  std::vector<ChildPlacement> children;
  std::vector<Rect> want;
};

TEST(Layout, PlacesFloatingAndStackedChildren) {
  // The padding (left, top, right, bottom) acts as a margin. In a 100-wide parent this child sits
  // at 5,3..95,23, and the next child starts at 3 + 20 + 7 = 30.
  ChildPlacement padded = Fixed(0, 20);
  padded.padding = Rect{5, 3, 5, 7};
  const Case cases[] = {
      {"vertical: fixed heights keep theirs, the others share the rest", LayoutKind::Vertical, {0, 0, 600, 400}, {}, 0,
       {Fixed(0, 30), Auto(), Fixed(0, 50), Auto()},
       {{0, 0, 600, 30}, {0, 30, 600, 190}, {0, 190, 600, 240}, {0, 240, 600, 400}}},
      {"vertical: the last auto child takes the rounding remainder", LayoutKind::Vertical, {0, 0, 100, 101}, {}, 0,
       {Auto(), Auto()}, {{0, 0, 100, 50}, {0, 50, 100, 101}}},
      {"vertical: fixed width, inset and gap", LayoutKind::Vertical, {10, 10, 110, 110}, {4, 4, 4, 4}, 2,
       {Fixed(40, 10), Auto()}, {{14, 14, 54, 24}, {14, 26, 106, 106}}},
      {"vertical: padding is a margin", LayoutKind::Vertical, {0, 0, 100, 100}, {}, 0, {padded, Auto()},
       {{5, 3, 95, 23}, {0, 30, 100, 100}}},
      {"horizontal", LayoutKind::Horizontal, {0, 0, 300, 40}, {}, 10, {Fixed(100, 0), Auto(), Fixed(50, 20)},
       {{0, 0, 100, 40}, {110, 0, 240, 40}, {250, 0, 300, 20}}},
      {"hidden children take no room", LayoutKind::Horizontal, {0, 0, 300, 40}, {}, 0, {Hidden(100, 0), Auto()},
       {{}, {0, 0, 300, 40}}},
      {"floating children sit at parent + fixed position and take no room", LayoutKind::Vertical, {0, 400, 600, 440}, {},
       0, {Float(174, 4, 268, 24), Auto()}, {{174, 404, 442, 428}, {0, 400, 600, 440}}},
      {"container children fill the inset rectangle", LayoutKind::Container, {0, 0, 200, 100}, {10, 10, 10, 10}, 0,
       {Auto(), Fixed(50, 0)}, {{10, 10, 190, 90}, {10, 10, 60, 90}}},
      {"more fixed than room: auto children get nothing, never less", LayoutKind::Vertical, {0, 0, 100, 50}, {}, 0,
       {Fixed(0, 80), Auto()}, {{0, 0, 100, 80}, {0, 80, 100, 80}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LayoutChildren(c.kind, c.parent, c.inset, c.gap, c.children), c.want) << c.what;
  }
}

}  // namespace
