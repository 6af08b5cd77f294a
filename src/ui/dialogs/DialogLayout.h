#pragma once
// What the smaller windows share: placing a control at an absolute rectangle, and the hit
// test by which each is dragged by its background ("lay_main").
#include "ui/toolkit/Control.h"
#include "ui/toolkit/WindowUI.h"

namespace qevdlg {

void PlaceControl(ui::CControlUI* control, const ui::Rect& rc);
ui::HitTest DragByBackground(ui::CWindowUI& window, ui::Point client);

}  // namespace qevdlg
