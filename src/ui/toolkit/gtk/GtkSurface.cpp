/*
 * Backs one toolkit window with an undecorated GTK toplevel that holds a GtkFixed, where a drawing
 * area paints every control and real GTK entries or text views sit over the painted edit controls.
 * Pointer, key and window events from GTK are turned into calls on the toolkit window, and its
 * sizes and positions go back to GTK through SetBounds and OnConfigured. On a compositing screen
 * the window gets an RGBA visual and a shadow margin around the client area, so every client
 * coordinate is offset by m_margin; without one, the window's shape is cut from a mask instead.
 * Layout changes funnel into ScheduleSync, which merges them into a single idle SyncWidgets pass
 * that creates, places, styles and drops the native edit widgets, places web views, reapplies the
 * shape and refreshes the accessible tree.
 */
#include "ui/toolkit/gtk/GtkSurface.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "platform/TextConv.h"
#include "ui/toolkit/Combo.h"
#include "ui/toolkit/Containers.h"
#include "ui/toolkit/Controls.h"
#include "ui/toolkit/SkinBuilder.h"
#include "ui/toolkit/WebBrowser.h"
#include "ui/toolkit/WindowUI.h"
#include "ui/toolkit/gtk/GtkAccessible.h"
#include "ui/toolkit/gtk/GtkBackend.h"
#include "ui/toolkit/gtk/GtkPainter.h"
#include "ui/toolkit/gtk/GtkWebView.h"

namespace ui {

// The native widgets behind one CEditUI: for a rich edit, outer is a scrolled window around a text
// view; for a single-line edit, outer and text are the same entry. cssText holds the CSS last
// loaded into css, so an unchanged style is not parsed again.
struct CGtkSurface::EditWidget {
  GtkWidget* outer = nullptr;  // what sits in the GtkFixed
  GtkWidget* text = nullptr;   // the GtkEntry or GtkTextView
  GtkCssProvider* css = nullptr;
  std::string cssText;
  bool rich = false;
};

namespace {

CGtkSurface* Self(gpointer data) { return static_cast<CGtkSurface*>(data); }

// An entry's text belongs to the widget and is copied out; a text buffer hands back a new string,
// which is freed here after the copy.
std::string Utf8Of(GtkWidget* text, bool rich) {
  if (!rich) return gtk_entry_get_text(GTK_ENTRY(text));
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(text));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* chars = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string out = chars ? chars : "";
  g_free(chars);
  return out;
}

// Maps only the keys the toolkit acts on. Letters come back upper case, to match virtual key
// codes: 'q' gives 'Q'. Any other key gives 0, and the key handler then leaves the event to GTK.
uint32_t VirtualKey(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      return VK_RETURN;
    case GDK_KEY_Escape:
      return VK_ESCAPE;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
      return VK_TAB;
    case GDK_KEY_F4:
      return VK_F4;
    case GDK_KEY_F5:
      return VK_F5;
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
      return VK_SPACE;
    default:
      break;
  }
  // Keys that have no character, such as arrows, give 0 here and so fall through to 0.
  const guint32 u = gdk_keyval_to_unicode(keyval);
  if (u >= 'a' && u <= 'z') return u - 'a' + 'A';
  if ((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) return u;
  return 0;
}

// The alpha byte is scaled to CSS's 0..1 range: 128 gives 0.502.
std::string CssColor(Color c) {
  return plat::Format("rgba(%u,%u,%u,%.3f)", RedOf(c), GreenOf(c), BlueOf(c), AlphaOf(c) / 255.0);
}

}  // namespace

CGtkSurface::CGtkSurface(CGtkBackend& backend, CWindowUI& window, CGtkSurface* owner)
    : m_backend(backend), m_ui(window) {
  m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(m_window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(m_window), FALSE);
  // Keeps this window above its owner and tied to it by the window manager.
  if (owner) gtk_window_set_transient_for(GTK_WINDOW(m_window), GTK_WINDOW(owner->Window()));
  GdkScreen* screen = gtk_widget_get_screen(m_window);
  if (gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen)) {
    // Rounded corners by transparency where a compositor blends them.
    m_composited = true;
    gtk_widget_set_visual(m_window, gdk_screen_get_rgba_visual(screen));
    gtk_widget_set_app_paintable(m_window, TRUE);
    const WindowAttributes& skin = window.Skin().window;
    // The shadow size is capped at 32, and a size of 0 or less falls back to 8: 40 gives 32, 0
    // gives 8.
    if (skin.showShadow) m_margin = skin.shadowSize > 0 ? std::min(skin.shadowSize, 32) : 8;
    // The shadow is painted in a margin around the client area, under the children.
    g_signal_connect(m_window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer d) -> gboolean {
                       Self(d)->OnDrawFrame(cr);
                       return FALSE;
                     }),
                     this);
  }
  // Its accessible stands for the painted controls (the drawing area says nothing itself).
  m_fixed = NewAccessibleFixed(*this);
  gtk_container_add(GTK_CONTAINER(m_window), m_fixed);
  m_canvas = gtk_drawing_area_new();
  gtk_widget_set_can_focus(m_canvas, TRUE);
  gtk_widget_add_events(m_canvas, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                      GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK);
  // Set at (margin, margin), so canvas coordinates are the toolkit's client coordinates.
  gtk_fixed_put(GTK_FIXED(m_fixed), m_canvas, m_margin, m_margin);

  g_signal_connect(m_canvas, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer d) -> gboolean {
                     Self(d)->OnDraw(cr);
                     // TRUE stops GTK's own drawing of the area after ours.
                     return TRUE;
                   }),
                   this);
  g_signal_connect(m_canvas, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer d) -> gboolean {
                     // Left button only; the extra GDK_2BUTTON_PRESS of a double click is ignored,
                     // since each of its clicks already arrived as a plain press.
                     if (e->button != 1 || e->type != GDK_BUTTON_PRESS) return FALSE;
                     auto* s = Self(d);
                     // The press is swallowed while the window is insensitive, so a disabled
                     // window ignores clicks.
                     if (!gtk_widget_get_sensitive(s->Window())) return TRUE;
                     s->ToolkitWindow().OnMouseDown(Point{int(e->x), int(e->y)}, Point{int(e->x_root), int(e->y_root)});
                     return TRUE;
                   }),
                   this);
  g_signal_connect(m_canvas, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer d) -> gboolean {
                     if (e->button != 1) return FALSE;
                     Self(d)->ToolkitWindow().OnMouseUp(Point{int(e->x), int(e->y)});
                     return TRUE;
                   }),
                   this);
  g_signal_connect(m_canvas, "motion-notify-event", G_CALLBACK(+[](GtkWidget* w, GdkEventMotion* e, gpointer d) -> gboolean {
                     auto* s = Self(d);
                     s->ToolkitWindow().OnMouseMove(Point{int(e->x), int(e->y)});
                     CControlUI* hot = s->ToolkitWindow().GetHot();
                     GdkWindow* gw = gtk_widget_get_window(w);
                     // A null cursor makes the window use its parent's cursor again.
                     GdkCursor* cursor = hot && hot->IsHandCursor()
                                             ? gdk_cursor_new_from_name(gdk_window_get_display(gw), "pointer")
                                             : nullptr;
                     gdk_window_set_cursor(gw, cursor);
                     // The window keeps its own reference to the cursor, so ours can go at once.
                     if (cursor) g_object_unref(cursor);
                     const std::string tip = hot ? plat::WideToUtf8(hot->GetToolTip()) : std::string();
                     // Null removes the tooltip; an empty string would still show one.
                     gtk_widget_set_tooltip_text(w, tip.empty() ? nullptr : tip.c_str());
                     return TRUE;
                   }),
                   this);
  g_signal_connect(m_canvas, "leave-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventCrossing*, gpointer d) -> gboolean {
                     Self(d)->ToolkitWindow().OnMouseLeave();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(m_window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer d) -> gboolean {
                     KeyEvent key;
                     key.key = VirtualKey(e->keyval);
                     key.ctrl = (e->state & GDK_CONTROL_MASK) != 0;
                     key.shift = (e->state & GDK_SHIFT_MASK) != 0;
                     key.alt = (e->state & GDK_MOD1_MASK) != 0;
                     // Unmapped keys go on to GTK, so a focused entry still gets ordinary typing.
                     if (key.key == 0) return FALSE;
                     // TRUE only when the toolkit used the key; otherwise GTK goes on with it, for
                     // example moving focus on Tab.
                     return Self(d)->ToolkitWindow().OnKeyDown(key) ? TRUE : FALSE;
                   }),
                   this);
  g_signal_connect(m_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                     // The close is only posted here; the toolkit runs it later from its own loop.
                     Self(d)->ToolkitWindow().PostSystemClose();
                     return TRUE;  // the toolkit closes the window itself
                   }),
                   this);
  g_signal_connect(m_window, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* a, gpointer d) {
                     auto* s = Self(d);
                     // The allocation covers the margin on both sides: 416 wide with a margin of 8
                     // is 400 of client area.
                     s->OnSizeChanged(a->width - 2 * s->Margin(), a->height - 2 * s->Margin());
                   }),
                   this);
  g_signal_connect(m_window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* e, gpointer d) -> gboolean {
                     // The configure position is the window's top left; OnConfigured adds the
                     // margin to get the client's.
                     Self(d)->OnConfigured(e->x, e->y);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(m_window, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer d) -> gboolean {
                     Self(d)->OnMinimized((e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
                     return FALSE;
                   }),
                   this);
  gtk_widget_show(m_fixed);
  gtk_widget_show(m_canvas);
}

// Idle sources go first, since their callbacks use this object. Providers are unreffed here; the
// edit widgets themselves go with the window.
CGtkSurface::~CGtkSurface() {
  if (m_syncSource) g_source_remove(m_syncSource);
  if (m_firstFrameSource) g_source_remove(m_firstFrameSource);
  for (auto& [edit, w] : m_edits) {
    if (w->css) g_object_unref(w->css);
  }
  DetachAccessible(m_fixed);
  gtk_widget_destroy(m_window);
}

void CGtkSurface::Show(bool show) {
  m_shown = show;
  if (show) {
    gtk_widget_show(m_window);
    // The shape needs a realized window, which showing it gives; the sync then places the native
    // widgets.
    ApplyShape();
    ScheduleSync();
  } else {
    gtk_widget_hide(m_window);
  }
}

// The window is larger than rc by the margin on each side and moved up and left by it: rc
// (100,100)-(500,400) with a margin of 8 gives a 416x316 window at (92,92).
void CGtkSurface::SetBounds(const Rect& rc) {
  const int m = m_margin;
  SyncWidgets();  // widgets outside the new size go before GTK measures the window
  gtk_widget_set_size_request(m_canvas, rc.Width(), rc.Height());
  gtk_widget_set_size_request(m_fixed, rc.Width() + 2 * m, rc.Height() + 2 * m);
  gtk_window_resize(GTK_WINDOW(m_window), rc.Width() + 2 * m, rc.Height() + 2 * m);
  gtk_window_move(GTK_WINDOW(m_window), rc.left - m, rc.top - m);
  ScheduleSync();
}

// The inverse of SetBounds, using GTK's position but the toolkit's client size.
Rect CGtkSurface::GetBounds() const {
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
  const Size s = m_ui.GetClientSize();
  return Rect{x + m_margin, y + m_margin, x + m_margin + s.cx, y + m_margin + s.cy};
}

void CGtkSurface::OnDrawFrame(void* crp) {
  auto* cr = static_cast<cairo_t*>(crp);
  cairo_save(cr);
  // SOURCE replaces the pixels, clearing the whole window to transparent; painting with OVER would
  // leave the last frame's shadow beneath.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  if (m_margin <= 0) return;
  // Layers from the outer edge inwards, each a little darker: a soft edge without a blur.
  const WindowAttributes& skin = m_ui.Skin().window;
  const Size size = m_ui.GetClientSize();
  // Each layer's alpha is peak·t²·3/margin and the layers overlap, so the inner edge gathers the
  // most. With a margin of 8 and a full peak, layer 0 is about 0.006 and layer 7 is 0.375.
  const double peak = AlphaOf(skin.shadowColor) / 255.0;
  const double radius = m_radius.cx / 2.0;
  for (int i = 0; i < m_margin; ++i) {
    const double t = double(i + 1) / m_margin;
    cairo_set_source_rgba(cr, RedOf(skin.shadowColor) / 255.0, GreenOf(skin.shadowColor) / 255.0,
                          BlueOf(skin.shadowColor) / 255.0, peak * t * t / m_margin * 3);
    // Each layer encloses the client area by margin−i, and its radius grows by the same amount so
    // the corners stay concentric with the client's.
    RoundedPath(cr, i, i + 1, size.cx + 2 * (m_margin - i), size.cy + 2 * (m_margin - i), radius + m_margin - i);
    cairo_fill(cr);
  }
}

void CGtkSurface::SetTopmost(bool topmost) { gtk_window_set_keep_above(GTK_WINDOW(m_window), topmost); }

void CGtkSurface::SetEnabled(bool enabled) { gtk_widget_set_sensitive(m_fixed, enabled); }

void CGtkSurface::SetTitle(const std::wstring& title) {
  gtk_window_set_title(GTK_WINDOW(m_window), plat::WideToUtf8(title).c_str());
}

void CGtkSurface::SetCornerRadius(Size radius) {
  m_radius = radius;
  // Clearing the remembered size makes ApplyShape recompute even if the size has not changed.
  m_shapedAt = Size{};
  ApplyShape();
}

// Three cases: with a compositor only the input region is set; a see-through skin without one is
// shaped from what its controls paint; otherwise the window is shaped from a rounded-rectangle
// mask.
void CGtkSurface::ApplyShape() {
  // Shapes apply to the GdkWindow, which exists only once realized; Show calls this again then.
  if (!gtk_widget_get_realized(m_window)) return;
  if (m_composited) {
    // Only the client area takes input; the shadow lets clicks through.
    const Size size = m_ui.GetClientSize();
    // Recomputed only when the client size changes, and only when there is a margin to exclude.
    if (m_margin > 0 && size != m_shapedAt) {
      m_shapedAt = size;
      const cairo_rectangle_int_t rect{m_margin, m_margin, size.cx, size.cy};
      cairo_region_t* region = cairo_region_create_rectangle(&rect);
      gtk_widget_input_shape_combine_region(m_window, region);
      cairo_region_destroy(region);
    }
    return;
  }
  const Size size = m_ui.GetClientSize();
  // An empty client area gives no surface to paint a mask from.
  if (size.cx <= 0 || size.cy <= 0) return;
  if (m_ui.Skin().window.bkTrans) {
    // A see-through window without a compositor: only what its controls paint is window,
    // the rest lets the window below show. Recomputed when controls show or hide.
    std::vector<Rect> shown = ShownParts();
    // Both the shown controls and the size must match the last shape to skip the costly repaint
    // below.
    if (shown == m_shapedParts && size == m_shapedAt) return;
    m_shapedParts = std::move(shown);
    const std::vector<Rect> parts = ClickableParts();
    m_shapedAt = size;
    // What the controls paint (where more than half opaque), and the whole of every control
    // that takes clicks, so a button is pressed anywhere on it.
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.cx, size.cy);
    cairo_t* cr = cairo_create(image);
    // Default options, with no native edit text, so only what the toolkit itself paints sets the
    // shape.
    PaintWindow(cr, m_ui, m_backend.Images(), PaintOptions{});
    cairo_destroy(cr);
    cairo_region_t* region = gdk_cairo_region_create_from_surface(image);
    cairo_surface_destroy(image);
    for (const Rect& r : parts) {
      const cairo_rectangle_int_t rect{r.left, r.top, r.Width(), r.Height()};
      cairo_region_union_rectangle(region, &rect);
    }
    gtk_widget_shape_combine_region(m_window, region);
    cairo_region_destroy(region);
    return;
  }
  if (size == m_shapedAt) return;
  m_shapedAt = size;
  // A null region removes the shape, leaving the full rectangle.
  if (m_radius.cx <= 0) {
    gtk_widget_shape_combine_region(m_window, nullptr);
    return;
  }
  // A one-bit mask: filling the rounded path marks the pixels that stay window.
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, size.cx, size.cy);
  cairo_t* cr = cairo_create(mask);
  RoundedPath(cr, 0, 0, size.cx, size.cy, m_radius.cx / 2.0);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  gtk_widget_shape_combine_region(m_window, region);
  cairo_region_destroy(region);
  cairo_surface_destroy(mask);
}

// Used only to tell when the see-through shape is out of date. It lists the rectangles of shown
// leaf controls, with containers left out; showing or hiding any control changes the list.
std::vector<Rect> CGtkSurface::ShownParts() const {
  std::vector<Rect> parts;
  if (!m_ui.GetRoot()) return parts;
  std::vector<CControlUI*> all;
  m_ui.GetRoot()->Collect(all);
  for (CControlUI* c : all) {
    if (!c->IsShown() || dynamic_cast<CContainerUI*>(c)) continue;
    parts.push_back(c->GetPos());
  }
  return parts;
}

// The rectangles of every shown interactive control, grown on all sides, to be added whole to the
// see-through shape.
std::vector<Rect> CGtkSurface::ClickableParts() const {
  std::vector<Rect> parts;
  if (!m_ui.GetRoot()) return parts;
  std::vector<CControlUI*> all;
  m_ui.GetRoot()->Collect(all);
  for (CControlUI* c : all) {
    if (!c->IsInteractive() || !c->IsShown()) continue;
    const Rect& r = c->GetPos();
    // With the margin the keyboard's focus ring is drawn in, so the shape does not cut it.
    constexpr int kRing = 4;
    // A button at (10,10)-(90,40) adds (6,6)-(94,44). Empty rectangles add nothing.
    if (!r.IsEmpty()) parts.push_back(Rect{r.left - kRing, r.top - kRing, r.right + kRing, r.bottom + kRing});
  }
  return parts;
}

// Configure events come on resizes too; only a changed client top left is reported as a move.
void CGtkSurface::OnConfigured(int x, int y) {
  const Point topLeft{x + m_margin, y + m_margin};
  if (m_reportedTopLeft == topLeft) return;
  m_reportedTopLeft = topLeft;
  m_ui.OnMoved(topLeft);
}

void CGtkSurface::OnSizeChanged(int width, int height) {
  // The toolkit sets the size; what GTK allocates on the way there (a widget still placed
  // below a shrinking window, say) does not change it.
  (void)width;
  (void)height;
  ApplyShape();
  ScheduleSync();
}

// Redraw and resync, so the native widgets follow whatever changed.
void CGtkSurface::Invalidate() {
  gtk_widget_queue_draw(m_canvas);
  ScheduleSync();
}

void CGtkSurface::BringToFront() { gtk_window_present(GTK_WINDOW(m_window)); }

void CGtkSurface::Minimize() { gtk_window_iconify(GTK_WINDOW(m_window)); }

void CGtkSurface::BeginDrag(Point p) {
  // p must be in screen coordinates. The current event's time goes with the request, and button 1
  // is named as the one held.
  gtk_window_begin_move_drag(GTK_WINDOW(m_window), 1, p.x, p.y, gtk_get_current_event_time());
}

// Each item keeps the combo's name, not a pointer, and looks it up again on activation, so a combo
// gone in the meantime gets nothing. Each Choice is deleted along with its item.
void CGtkSurface::OpenDropDown(CComboUI& combo) {
  struct Choice {
    CGtkSurface* surface;
    std::wstring combo;
    int index;
  };
  GtkWidget* menu = gtk_menu_new();
  for (int i = 0; i < combo.GetCount(); ++i) {
    GtkWidget* item = gtk_menu_item_new_with_label(plat::WideToUtf8(combo.GetItemAt(i)->GetText()).c_str());
    auto* choice = new Choice{this, combo.GetName(), i};
    g_object_set_data_full(G_OBJECT(item), "qev-choice", choice, [](gpointer p) { delete static_cast<Choice*>(p); });
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer) {
                       auto* c = static_cast<Choice*>(g_object_get_data(G_OBJECT(it), "qev-choice"));
                       if (auto* target = c->surface->ToolkitWindow().FindControlAs<CComboUI>(c->combo)) {
                         target->ChooseItem(c->index);
                       }
                     }),
                     nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  gtk_menu_attach_to_widget(GTK_MENU(menu), m_canvas, nullptr);
  const Rect& rc = combo.GetPos();
  const Size box = combo.GetDropBoxSize();
  // The skin's drop box width if set, else the combo's own; -1 leaves the height to the menu.
  gtk_widget_set_size_request(menu, box.cx > 0 ? box.cx : rc.Width(), -1);
  GdkRectangle anchor{m_margin + rc.left, m_margin + rc.top, rc.Width(), rc.Height()};
  // The menu's top left goes at the combo's bottom left, so it opens below the combo.
  gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(m_canvas), &anchor, GDK_GRAVITY_SOUTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
}

void CGtkSurface::FocusControl(CControlUI* control) {
  // Focus that GTK is moving already (a click into another edit) is left to GTK.
  if (m_nativeFocusChange) return;
  auto it = m_edits.find(dynamic_cast<CEditUI*>(control));
  // Controls without a native widget take focus on the canvas, whose key events reach the window's
  // handler.
  GtkWidget* target = it != m_edits.end() ? it->second->text : m_canvas;
  // Hidden widgets are not focused, and a widget that already has focus is not grabbed again.
  if (!gtk_widget_has_focus(target) && gtk_widget_get_visible(target)) gtk_widget_grab_focus(target);
}

void CGtkSurface::OnDraw(void* crp) {
  auto* cr = static_cast<cairo_t*>(crp);
  const Size size = m_ui.GetClientSize();
  if (m_composited) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    // Clips to the rounded client area so painting leaves the corners transparent; the stored
    // radius is halved, so 16 gives 8-pixel corners.
    if (m_radius.cx > 0) {
      RoundedPath(cr, 0, 0, size.cx, size.cy, m_radius.cx / 2.0);
      cairo_clip(cr);
    }
  }
  if (!m_composited) {
    // Nothing can show through: see-through skins are painted over white, so their
    // controls look as they would over the window below them.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Over its owner (the overlay on the main window) what lies below is known: the owner's
    // own painting, drawn beneath as a compositor would show it.
    CWindowUI* owner = m_ui.GetOwner();
    if (m_ui.Skin().window.bkTrans && owner && owner->Surface() && owner->GetRoot()) {
      const Rect mine = m_ui.GetWindowRect();
      const Rect below = owner->GetWindowRect();
      cairo_save(cr);
      // The owner's painting is shifted by the difference of their window rects: owner at
      // (100,100), overlay at (150,120) gives a shift of (−50,−20).
      cairo_translate(cr, below.left - mine.left, below.top - mine.top);
      PaintWindow(cr, *owner, m_backend.Images(), PaintOptions{});
      cairo_restore(cr);
    }
  }
  PaintOptions options;
  // Only on-screen painting sets this; the offscreen paint for the see-through shape keeps the
  // default options.
  options.widgetsDrawEditText = true;
  PaintWindow(cr, m_ui, m_backend.Images(), options);
  ++m_frames;
  // Only on the first paint: the backend is told, and the rest waits for a low-priority idle.
  if (!m_firstFrame) {
    m_firstFrame = true;
    m_backend.FirstFramePainted(m_ui);
    // Web views after the first frame, so the window is on screen at once.
    m_firstFrameSource = g_idle_add_full(G_PRIORITY_LOW,
                                         [](gpointer d) -> gboolean {
                                           auto* s = Self(d);
                                           s->m_firstFrameSource = 0;
                                           s->ToolkitWindow().OnFirstFrame();
                                           s->SyncWidgets();
                                           return G_SOURCE_REMOVE;
                                         },
                                         this, nullptr);
  }
}

// At most one sync is pending at a time. G_PRIORITY_HIGH_IDLE runs ahead of GTK's redraw, so the
// widgets are placed before the next frame.
void CGtkSurface::ScheduleSync() {
  if (m_syncSource) return;
  m_syncSource = g_idle_add_full(G_PRIORITY_HIGH_IDLE,
                                 [](gpointer d) -> gboolean {
                                   auto* s = Self(d);
                                   s->m_syncSource = 0;
                                   s->SyncWidgets();
                                   return G_SOURCE_REMOVE;
                                 },
                                 this, nullptr);
}

void CGtkSurface::SyncWidgets() {
  if (!m_ui.GetRoot()) return;
  // Layout comes first, so the positions read below are current.
  m_ui.EnsureLayout();
  std::vector<CControlUI*> all;
  m_ui.GetRoot()->Collect(all);
  std::set<CEditUI*> present;
  for (CControlUI* c : all) {
    if (auto* web = dynamic_cast<CWebBrowserUI*>(c)) {
      const Rect& r = web->GetPos();
      const Size client = m_ui.GetClientSize();
      // A web view reaching outside the client area is hidden, not placed.
      const bool inside = r.left >= 0 && r.top >= 0 && r.right <= client.cx && r.bottom <= client.cy;
      if (web->GetView()) web->GetView()->SetBounds(r, web->IsShown() && m_shown && inside);
      continue;
    }
    auto* edit = dynamic_cast<CEditUI*>(c);
    if (!edit) continue;
    present.insert(edit);
    // A new edit gets an empty slot here, which is filled just below.
    auto& slot = m_edits[edit];
    if (!slot) {
      slot = std::make_unique<EditWidget>();
      slot->rich = dynamic_cast<CRichEditUI*>(edit) != nullptr;
      if (slot->rich) {
        slot->text = gtk_text_view_new();
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(slot->text), GTK_WRAP_WORD_CHAR);
        slot->outer = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(slot->outer), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        gtk_container_add(GTK_CONTAINER(slot->outer), slot->text);
        // The buffer signal does not say which view it came from, so every rich edit reports its
        // current text through OnEntryChanged.
        g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(slot->text)), "changed",
                         G_CALLBACK(+[](GtkTextBuffer*, gpointer d) {
                           auto* s = Self(d);
                           for (auto& [e, w] : s->m_edits) {
                             if (w->rich) s->OnEntryChanged(w->text);
                           }
                         }),
                         this);
      } else {
        slot->text = slot->outer = gtk_entry_new();
        gtk_entry_set_has_frame(GTK_ENTRY(slot->text), FALSE);
        g_signal_connect(slot->text, "changed", G_CALLBACK(+[](GtkEditable* w, gpointer d) {
                           Self(d)->OnEntryChanged(GTK_WIDGET(w));
                         }),
                         this);
      }
      g_signal_connect(slot->text, "focus-in-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer d) -> gboolean {
                         Self(d)->OnEntryFocus(w, true);
                         return FALSE;
                       }),
                       this);
      g_signal_connect(slot->text, "focus-out-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer d) -> gboolean {
                         Self(d)->OnEntryFocus(w, false);
                         return FALSE;
                       }),
                       this);
      // At application priority, the skin's style overrides the theme's.
      slot->css = gtk_css_provider_new();
      gtk_style_context_add_provider(gtk_widget_get_style_context(slot->text), GTK_STYLE_PROVIDER(slot->css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      // Placed at the origin; the real position is set below.
      gtk_fixed_put(GTK_FIXED(m_fixed), slot->outer, 0, 0);
    }
    EditWidget& w = *slot;
    // Keeps the change and focus signals caused by setting text below from being reported back as
    // the user's edits.
    m_syncing = true;
    // Inside the painted frame: the border and the text padding stay the skin's.
    const Rect& rc = edit->GetPos();
    const Rect& pad = edit->GetTextPadding();
    const int inset = edit->GetBorderSize();
    // rc (20,50)-(220,80), a border of 1, padding of 4 on all sides and a margin of 8 give x 33, y
    // 63, width 190 and height 20.
    const int x = m_margin + rc.left + inset + pad.left, y = m_margin + rc.top + inset + pad.top;
    const int width = rc.Width() - 2 * inset - pad.left - pad.right;
    const int height = rc.Height() - 2 * inset - pad.top - pad.bottom;
    // Widgets beyond the client area would hold the window open below or beside it.
    const Size client = m_ui.GetClientSize();
    const bool visible = edit->IsShown() && width > 0 && height > 0 && rc.left >= 0 && rc.top >= 0 &&
                         rc.right <= client.cx && rc.bottom <= client.cy;
    // A hidden widget keeps its last position.
    if (visible) {
      gtk_fixed_move(GTK_FIXED(m_fixed), w.outer, x, y);
      gtk_widget_set_size_request(w.outer, width, height);
    }
    if (w.rich) gtk_widget_show(w.text);  // inside its scrolled window, which shows or hides it
    gtk_widget_set_visible(w.outer, visible);
    const std::string wanted = plat::WideToUtf8(edit->GetText());
    // Text is set only when it differs, so typing does not lose its caret or selection.
    if (Utf8Of(w.text, w.rich) != wanted) {
      if (w.rich) gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(w.text)), wanted.c_str(), -1);
      else gtk_entry_set_text(GTK_ENTRY(w.text), wanted.c_str());
    }
    if (w.rich) {
      gtk_text_view_set_editable(GTK_TEXT_VIEW(w.text), !edit->IsReadOnly());
      gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(w.text), !edit->IsReadOnly());
      // The low two bits hold the horizontal alignment.
      const unsigned h = edit->GetAlign() & 3u;
      gtk_text_view_set_justification(GTK_TEXT_VIEW(w.text), h == ALIGN_CENTER ? GTK_JUSTIFY_CENTER
                                                             : h == ALIGN_RIGHT ? GTK_JUSTIFY_RIGHT
                                                                                : GTK_JUSTIFY_LEFT);
    } else {
      gtk_editable_set_editable(GTK_EDITABLE(w.text), !edit->IsReadOnly());
      gtk_entry_set_placeholder_text(GTK_ENTRY(w.text), plat::WideToUtf8(edit->GetTipValue()).c_str());
      gtk_entry_set_visibility(GTK_ENTRY(w.text), !edit->IsPassword());
      gtk_entry_set_max_length(GTK_ENTRY(w.text), edit->GetMaxChar());
    }
    const FontDesc& font = m_ui.GetFontDesc(edit->GetFont());
    // A color of 0 means unset and falls back to a fixed default.
    const Color color = edit->IsEnabled() ? (edit->GetTextColor() ? edit->GetTextColor() : 0xFF2B2F36)
                                          : (edit->GetDisabledTextColor() ? edit->GetDisabledTextColor() : 0xFF9AA0A6);
    const std::string css = plat::Format(
        "entry, textview, textview text { background: transparent; background-image: none; border: none;"
        " box-shadow: none; outline: none; min-height: 0; padding: 0; margin: 0; color: %s;"
        " font-family: \"%s\"; font-size: %dpx; font-weight: %s; caret-color: %s; }"
        " entry selection, textview text selection { background-color: rgba(19,152,240,0.3); color: %s; }",
        CssColor(color).c_str(), FontFamilies(font).c_str(), font.size, font.bold ? "bold" : "normal",
        // A read-only field (a folder shown, not typed) offers no caret to type at.
        edit->IsReadOnly() ? "transparent" : CssColor(color).c_str(), CssColor(color).c_str());
    // Loaded only when the text has changed, since each load parses the CSS again.
    if (css != w.cssText) {
      w.cssText = css;
      gtk_css_provider_load_from_data(w.css, css.c_str(), -1, nullptr);
    }
    m_syncing = false;
  }
  if (m_shown) ApplyShape();  // a see-through window's shape follows its controls
  // Edits no longer in the tree lose their widget and provider, and their map entry.
  for (auto it = m_edits.begin(); it != m_edits.end();) {
    if (present.count(it->first)) {
      ++it;
      continue;
    }
    if (it->second->css) g_object_unref(it->second->css);
    gtk_widget_destroy(it->second->outer);
    it = m_edits.erase(it);
  }
  SyncAccessible(m_fixed);
}

// The native widget behind a control, or null for a control painted by the toolkit alone.
GtkWidget* CGtkSurface::NativeWidgetOf(CControlUI* control) const {
  if (auto* web = dynamic_cast<CWebBrowserUI*>(control)) {
    auto* view = dynamic_cast<CGtkWebView*>(web->GetView());
    return view ? view->Widget() : nullptr;
  }
  auto it = m_edits.find(dynamic_cast<CEditUI*>(control));
  return it != m_edits.end() ? it->second->outer : nullptr;
}

void CGtkSurface::OnEntryChanged(GtkWidget* widget) {
  // Changes caused by SyncWidgets itself are not reported.
  if (m_syncing) return;
  for (auto& [edit, w] : m_edits) {
    if (w->text != widget) continue;
    m_ui.OnEditChanged(*edit, plat::Utf8ToWide(Utf8Of(w->text, w->rich)));
    return;
  }
}

void CGtkSurface::OnEntryFocus(GtkWidget* widget, bool in) {
  for (auto& [edit, w] : m_edits) {
    if (w->text == widget) {
      // Set around the call, since OnEditFocus may call FocusControl, which must not grab focus
      // while GTK is moving it.
      m_nativeFocusChange = true;
      m_ui.OnEditFocus(*edit, in);
      m_nativeFocusChange = false;
      return;
    }
  }
}

}  // namespace ui
