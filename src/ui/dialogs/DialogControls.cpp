#include "ui/dialogs/DialogControls.h"

#include "ui/toolkit/Containers.h"

namespace dialogs {

void PlaceControl(ui::CControlUI* control, const ui::Rect& rc) {
  if (!control) return;
  control->SetFloat(true);
  control->SetFixedXY(ui::Point{rc.left, rc.top});
  control->SetFixedWidth(rc.Width());
  control->SetFixedHeight(rc.Height());
}

ui::HitTest DragByBackground(ui::CWindowUI& window, ui::Point client, const ui::CControlUI* area) {
  window.EnsureLayout();
  if (area && !area->GetPos().Contains(client)) return ui::HitTest::Client;
  for (ui::CControlUI* hit = window.GetRoot()->FindControlAt(client); hit; hit = hit->GetParent()) {
    if (hit->IsInteractive()) return ui::HitTest::Client;
  }
  return ui::HitTest::Caption;
}

}  // namespace dialogs
