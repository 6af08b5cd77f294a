/*
 * Connects the toolkit to GTK 3. Init starts GTK and saves the primary monitor's size so that any
 * thread can read it. The backend hands out the loop, pango metrics and shell it was built with,
 * and creates surfaces and web views as GTK types. The static helpers reach a window's GTK widget
 * through its surface, and return false or 0 when the window has no GTK surface or no GDK window
 * yet.
 */
#include "ui/toolkit/gtk/GtkBackend.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>

#include "platform/Screen.h"

#include "ui/toolkit/WindowUI.h"
#include "ui/toolkit/gtk/GtkMessageLoop.h"
#include "ui/toolkit/gtk/GtkPainter.h"
#include "ui/toolkit/gtk/GtkShell.h"
#include "ui/toolkit/gtk/GtkSurface.h"
#include "ui/toolkit/gtk/GtkWebView.h"
#include "ui/toolkit/gtk/WebKitLibrary.h"

namespace ui {

CGtkBackend::CGtkBackend(CGtkMessageLoop& loop, CImageCache& images)
    : m_loop(loop), m_images(images), m_metrics(std::make_unique<CPangoMetrics>()), m_shell(std::make_unique<CGtkShell>(loop)) {}

CGtkBackend::~CGtkBackend() = default;

namespace {

// Read once on the UI thread when GTK starts: the reader may be asked from any thread (the
// track report, the crash path), and GDK is not to be touched from those.
std::atomic<int> g_screenWidth{0};
std::atomic<int> g_screenHeight{0};

// A zero in either value means Init found no monitor, so the reader returns false instead of
// reporting a 0-by-0 screen.
bool ReadScreenSize(int& width, int& height) {
  width = g_screenWidth.load();
  height = g_screenHeight.load();
  return width > 0 && height > 0;
}

}  // namespace

bool CGtkBackend::Init() {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  // If there is no primary monitor, the first monitor is used. If there are no monitors at all, no
  // reader is installed and the screen size stays unknown.
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) {
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    // The size is stored before the reader is installed, so a caller that reaches the reader finds
    // a size already there.
    g_screenWidth.store(geometry.width);
    g_screenHeight.store(geometry.height);
    plat::SetScreenSizeReader(&ReadScreenSize);
  }
  return true;
}

plat::IMessageLoop& CGtkBackend::Loop() { return m_loop; }
ITextMetrics& CGtkBackend::Metrics() { return *m_metrics; }
IShellServices& CGtkBackend::Shell() { return *m_shell; }

std::unique_ptr<INativeSurface> CGtkBackend::CreateSurface(CWindowUI& window, INativeSurface* owner) {
  // An owner that is not a GTK surface is passed on as null.
  return std::make_unique<CGtkSurface>(*this, window, dynamic_cast<CGtkSurface*>(owner));
}

std::unique_ptr<IWebView> CGtkBackend::CreateWebView(CWindowUI& window, CWebBrowserUI& control) {
  auto* surface = dynamic_cast<CGtkSurface*>(window.Surface());
  const WebKitLibrary* wk = WebKitLibrary::Get();
  if (!surface || !wk) return nullptr;  // the control stays without a page
  return std::make_unique<CGtkWebView>(*wk, *surface, control);
}

void CGtkBackend::FirstFramePainted(CWindowUI& window) {
  if (m_onFirstFrame) m_onFirstFrame(window);
}

bool CGtkBackend::CaptureWindow(CWindowUI& window, const std::string& pngPath) {
  auto* surface = dynamic_cast<CGtkSurface*>(window.Surface());
  if (!surface) return false;
  GdkWindow* gw = gtk_widget_get_window(surface->Window());
  if (!gw) return false;
  // Waits until the X server has handled all pending requests, so the pixels read back include the
  // latest drawing.
  gdk_display_sync(gdk_window_get_display(gw));
  const Size size = window.GetClientSize();
  // The client area starts at (margin, margin) in the GDK window, so the capture skips the margin
  // and takes exactly the client size.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gw, surface->Margin(), surface->Margin(), size.cx, size.cy);
  if (!pixbuf) return false;
  const bool ok = gdk_pixbuf_save(pixbuf, pngPath.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return ok;
}

bool CGtkBackend::IsComposited() {
  GdkScreen* screen = gdk_screen_get_default();
  return screen && gdk_screen_is_composited(screen);
}

unsigned long CGtkBackend::NativeId(CWindowUI& window) {
  auto* surface = dynamic_cast<CGtkSurface*>(window.Surface());
  if (!surface) return 0;
  GdkWindow* gw = gtk_widget_get_window(surface->Window());
  // Returns 0 while the widget has no GDK window, as before it is realized.
  return gw ? GDK_WINDOW_XID(gw) : 0;
}

}  // namespace ui
