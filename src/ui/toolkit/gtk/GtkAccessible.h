#pragma once
// The painted control tree as seen by assistive technologies (ATK). The window's GtkFixed is
// of a type of ours whose accessible lists, in place of the drawing area, one accessible per
// shown control (its role, name, states and the action "click"), with the real widgets of
// edits and web views in their places among them. Nothing here runs until an assistive
// technology asks for the window's accessible.
typedef struct _GtkWidget GtkWidget;

namespace ui {

class CGtkSurface;

// A GtkFixed whose accessible shows surface's control tree.
GtkWidget* NewAccessibleFixed(CGtkSurface& surface);
// The control tree changed (shown, hidden, text, value, focus, page): the accessibles follow,
// with their change events. A name or value that changes often is told at most once a second.
void SyncAccessible(GtkWidget* fixed);
// Before the surface goes: the accessibles become defunct and point at nothing.
void DetachAccessible(GtkWidget* fixed);

}  // namespace ui
