/*
 * Decides which controls Tab can reach and where it goes next. TabStops flattens the tree through
 * Collect and filters it with IsTabStop, and NextTabStop steps through the resulting list by
 * index.
 */
#include "ui/toolkit/FocusOrder.h"

#include "ui/toolkit/Control.h"
#include "ui/toolkit/Controls.h"

namespace ui {

int NextTabStop(int count, int current, bool backward) {
  if (count <= 0) return -1;
  if (current < 0 || current >= count) return backward ? count - 1 : 0;
  // Adding count - 1 before the modulo keeps a backward step non-negative: with 3 stops, going
  // back from 0 gives (0 + 2) % 3 = 2.
  return backward ? (current + count - 1) % count : (current + 1) % count;
}

bool IsTabStop(const CControlUI& control, Size client) {
  if (!control.IsInteractive() || !control.IsShown() || !control.IsEnabled()) return false;
  if (const auto* edit = dynamic_cast<const CEditUI*>(&control); edit && edit->IsReadOnly()) return false;
  const Rect& rc = control.GetPos();
  return !rc.IsEmpty() && rc.left >= 0 && rc.top >= 0 && rc.right <= client.cx && rc.bottom <= client.cy;
}

std::vector<CControlUI*> TabStops(CControlUI& root, Size client) {
  std::vector<CControlUI*> all;
  root.Collect(all);
  std::vector<CControlUI*> stops;
  for (CControlUI* c : all) {
    if (IsTabStop(*c, client)) stops.push_back(c);
  }
  return stops;
}

}  // namespace ui
