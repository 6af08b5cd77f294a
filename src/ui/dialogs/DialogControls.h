#pragma once
// What the dialogs share: placing a control at a computed rectangle, and the hit test that
// lets the user drag a dialog by any part of its background.
#include <initializer_list>
#include <utility>

#include "ui/toolkit/Geometry.h"
#include "ui/toolkit/WindowUI.h"

namespace dialogs {

// Floats the control at rc (nothing for a missing control).
void PlaceControl(ui::CControlUI* control, const ui::Rect& rc);

// Sets the attributes in order (nothing for a missing control).
void SetAttributes(ui::CControlUI* control,
                   std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> values);

// The dialogs' secondary button drawn as plain text: no images, no border, a background
// that only darkens a little when pressed, grey text (dark enough to read on white).
void StyleAsPlainButton(ui::CControlUI* button);

// Caption over area (the whole window when null) except where an interactive control is.
ui::HitTest DragByBackground(ui::CWindowUI& window, ui::Point client, const ui::CControlUI* area);

}  // namespace dialogs
