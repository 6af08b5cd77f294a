#pragma once
// Keyboard focus order. Tab walks a window's tab stops in the order of its control tree,
// which is the order the skins write a page or a dialog in (its reading order).
#include <vector>

#include "ui/toolkit/Geometry.h"

namespace ui {

class CControlUI;

// The stop Tab (Shift+Tab: backward) moves to in a chain of count stops from current (-1 or
// out of range: none of them has the focus), wrapping around at either end. -1 for an empty
// chain.
int NextTabStop(int count, int current, bool backward);

// A control Tab stops at: interactive, shown, enabled, placed with a size inside the client
// area (a control below the folded edge of a window is not on screen); an edit only where
// text can be typed (a read-only folder field is read, not used).
bool IsTabStop(const CControlUI& control, Size client);

// The tab stops of the tree, in tree order.
std::vector<CControlUI*> TabStops(CControlUI& root, Size client);

}  // namespace ui
