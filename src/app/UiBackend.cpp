#include "app/UiBackend.h"

#include <cstdlib>

#include "platform/MessageLoopHeadless.h"
#include "shell/simpleLog.h"
#include "ui/toolkit/BackendChoice.h"
#include "ui/toolkit/gtk/GtkBackend.h"
#include "ui/toolkit/gtk/GtkMessageLoop.h"
#include "ui/toolkit/gtk/SanitizerDefaults.h"
#include "ui/toolkit/headless/HeadlessBackend.h"

bool WantsScreen(const char* display, const char* waylandDisplay, const char* headless) {
  return ui::ChooseBackend(display, waylandDisplay, headless) == ui::BackendKind::Screen;
}

UiRuntime CreateUiRuntime(const ui::CSkinPackage& skin, bool fork) {
  UiRuntime rt;
  if (!fork && ui::ChooseBackendFromEnvironment() == ui::BackendKind::Screen) {
    if (ui::CGtkBackend::Init()) {
      auto loop = std::make_unique<ui::CGtkMessageLoop>();
      rt.images = std::make_unique<ui::CImageCache>(skin);
      rt.backend = std::make_unique<ui::CGtkBackend>(*loop, *rt.images);
      rt.loop = std::move(loop);
      rt.screen = true;
      return rt;
    }
    // A display that cannot be opened is no reason not to install: the run goes on unseen.
    Log(2, "[WARN] the screen cannot be opened; running without a window on screen.");
  }
  auto loop = std::make_unique<plat::CHeadlessMessageLoop>();
  rt.backend = std::make_unique<ui::CHeadlessBackend>(*loop);
  rt.loop = std::move(loop);
  return rt;
}

void WhenFirstFramePainted(UiRuntime& rt, std::function<void()> painted) {
  if (!rt.screen) return;
  auto* gtk = static_cast<ui::CGtkBackend*>(rt.backend.get());
  gtk->SetFirstFrameListener([painted = std::move(painted), done = false](ui::CWindowUI&) mutable {
    if (done) return;
    done = true;
    painted();
  });
}
