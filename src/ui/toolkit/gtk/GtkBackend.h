#pragma once
// The toolkit on a screen, with GTK 3. Construct on the UI thread after the decision to use
// a screen (see BackendChoice.h); Init fails without a display. The loop must be the
// CGtkMessageLoop of this thread.
#include <functional>
#include <memory>
#include <string>

#include "ui/toolkit/Backend.h"
#include "ui/toolkit/ImageCache.h"

namespace ui {

class CGtkMessageLoop;
class CGtkShell;
class CPangoMetrics;

class CGtkBackend : public IUiBackend {
 public:
  CGtkBackend(CGtkMessageLoop& loop, CImageCache& images);
  ~CGtkBackend() override;

  // gtk_init_check; false without a usable display.
  static bool Init();

  plat::IMessageLoop& Loop() override;
  ITextMetrics& Metrics() override;
  IShellServices& Shell() override;
  std::unique_ptr<INativeSurface> CreateSurface(CWindowUI& window, INativeSurface* owner) override;
  std::unique_ptr<IWebView> CreateWebView(CWindowUI& window, CWebBrowserUI& control) override;

  CImageCache& Images() { return m_images; }
  // Called by a surface when it painted its first frame (benchmarks listen here).
  void FirstFramePainted(CWindowUI& window);
  void SetFirstFrameListener(std::function<void(CWindowUI&)> listener) { m_onFirstFrame = std::move(listener); }

  // Writes what the window shows on screen (widgets included) as a PNG file.
  static bool CaptureWindow(CWindowUI& window, const std::string& pngPath);
  // A compositor blends windows: rounded corners by transparency and a painted shadow.
  static bool IsComposited();
  // The X window id of a toolkit window (for tools that drive it from outside).
  static unsigned long NativeId(CWindowUI& window);

 private:
  CGtkMessageLoop& m_loop;
  CImageCache& m_images;
  std::unique_ptr<CPangoMetrics> m_metrics;
  std::unique_ptr<CGtkShell> m_shell;
  std::function<void(CWindowUI&)> m_onFirstFrame;
};

}  // namespace ui
