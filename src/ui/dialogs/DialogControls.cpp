/*
 * Helpers the dialogs share: floating a control at a computed rectangle, applying lists of
 * attributes, styling the plain secondary button, and a hit test that lets a dialog be dragged by
 * its background.
 */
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

void SetAttributes(ui::CControlUI* control,
                   std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> values) {
  if (!control) return;
  for (const auto& [name, value] : values) control->SetAttribute(name, value);
}

void StyleAsPlainButton(ui::CControlUI* button) {
  SetAttributes(button, {{L"normalimage", L""},
                         {L"hotimage", L""},
                         {L"pushedimage", L""},
                         {L"bkcolor", L"#00000000"},
                         {L"hotbkcolor", L"#00000000"},
                         {L"pushedbkcolor", L"#10000000"},
                         {L"textcolor", L"#ff747579"},
                         {L"bordersize", L"0"}});
}

ui::HitTest DragByBackground(ui::CWindowUI& window, ui::Point client, const ui::CControlUI* area) {
  // The layout must be current so that the control positions tested below match what is on screen.
  window.EnsureLayout();
  // A point outside the given area is ordinary client space and never drags.
  if (area && !area->GetPos().Contains(client)) return ui::HitTest::Client;
  // Walks from the deepest control at the point up through its parents, so text or an image inside
  // a button still counts as part of the button.
  for (ui::CControlUI* hit = window.GetRoot()->FindControlAt(client); hit; hit = hit->GetParent()) {
    if (hit->IsInteractive()) return ui::HitTest::Client;
  }
  // Caption lets the system drag the window from this point.
  return ui::HitTest::Caption;
}

}  // namespace dialogs
