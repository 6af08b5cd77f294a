#pragma once
// One toolkit window on screen: an undecorated GtkWindow holding a GtkFixed, with a
// GtkDrawingArea that paints the whole control tree and, above it, real widgets only where
// text is edited or a page is shown (GtkEntry for edits, GtkTextView for rich edits, the
// web views). Input on the drawing area goes to the window's own hit test.
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ui/toolkit/Backend.h"

typedef struct _GtkWidget GtkWidget;

namespace ui {

class CGtkBackend;
class CEditUI;

class CGtkSurface : public INativeSurface {
 public:
  CGtkSurface(CGtkBackend& backend, CWindowUI& window, CGtkSurface* owner);
  ~CGtkSurface() override;

  void Show(bool show) override;
  bool IsShown() const override { return m_shown; }
  void SetBounds(const Rect& rc) override;
  Rect GetBounds() const override;
  void SetTopmost(bool topmost) override;
  void SetEnabled(bool enabled) override;
  void SetTitle(const std::wstring& title) override;
  void SetCornerRadius(Size radius) override;
  void Invalidate() override;
  void BringToFront() override;
  void Minimize() override;
  bool IsMinimized() const override { return m_minimized; }
  void BeginDrag(Point p) override;
  void OpenDropDown(CComboUI& combo) override;
  void FocusControl(CControlUI* control) override;

  GtkWidget* Window() const { return m_window; }
  GtkWidget* Fixed() const { return m_fixed; }
  CWindowUI& ToolkitWindow() { return m_ui; }
  // Pixels of shadow around the client area (0 without a compositor).
  int Margin() const { return m_margin; }
  // The real widget standing for an edit or a web view; nullptr when it has none (yet).
  GtkWidget* NativeWidgetOf(CControlUI* control) const;
  // Frames painted so far.
  uint64_t Frames() const { return m_frames; }

  // Signal handlers (static trampolines live in the .cpp).
  void OnDraw(void* cr);
  void OnDrawFrame(void* cr);
  void OnSizeChanged(int width, int height);
  // The window's frame is now at (x, y); a new position is told to the toolkit window.
  void OnConfigured(int x, int y);
  void OnMinimized(bool minimized) { m_minimized = minimized; }
  void SyncWidgets();
  void OnEntryChanged(GtkWidget* widget);
  void OnEntryFocus(GtkWidget* widget, bool in);

 private:
  struct EditWidget;
  void ApplyShape();
  // Rectangles of the shown controls (what the shape depends on), of those taking clicks.
  std::vector<Rect> ShownParts() const;
  std::vector<Rect> ClickableParts() const;
  void ScheduleSync();

  CGtkBackend& m_backend;
  CWindowUI& m_ui;
  GtkWidget* m_window = nullptr;
  GtkWidget* m_fixed = nullptr;
  GtkWidget* m_canvas = nullptr;
  bool m_shown = false;
  bool m_minimized = false;
  std::optional<Point> m_reportedTopLeft;
  bool m_firstFrame = false;
  bool m_composited = false;
  int m_margin = 0;
  Size m_radius;
  Size m_shapedAt;
  std::vector<Rect> m_shapedParts;
  unsigned m_syncSource = 0;
  unsigned m_firstFrameSource = 0;
  bool m_syncing = false;
  bool m_nativeFocusChange = false;
  uint64_t m_frames = 0;
  std::map<CEditUI*, std::unique_ptr<EditWidget>> m_edits;
  CControlUI* m_tooltipFor = nullptr;
};

}  // namespace ui
