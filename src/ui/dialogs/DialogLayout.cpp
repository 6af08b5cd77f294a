/*
 * A placement helper and a narrower drag test: only a point whose topmost control is lay_main
 * itself drags the window.
 */
#include "ui/dialogs/DialogLayout.h"

namespace qevdlg {

void PlaceControl(ui::CControlUI* control, const ui::Rect& rc) {
  if (!control) return;
  control->SetFloat(true);
  control->SetFixedXY(ui::Point{rc.left, rc.top});
  control->SetFixedWidth(rc.Width());
  control->SetFixedHeight(rc.Height());
}

ui::HitTest DragByBackground(ui::CWindowUI& window, ui::Point client) {
  window.EnsureLayout();
  ui::CControlUI* under = window.GetRoot() ? window.GetRoot()->FindControlAt(client) : nullptr;
  if (under && under->GetName() == L"lay_main") return ui::HitTest::Caption;
  // Anywhere else the base window's own hit test decides; the qualified call keeps an overriding
  // OnNcHitTest from being entered again.
  return window.ui::CWindowUI::OnNcHitTest(client);
}

}  // namespace qevdlg
