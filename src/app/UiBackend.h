#pragma once
// The one place the installer decides how it shows itself: the message loop and the UI
// backend the windows are handed. Windows never ask which one they run on.
#include <functional>
#include <memory>

#include "platform/MessageLoop.h"
#include "ui/toolkit/Backend.h"
#include "ui/toolkit/ImageCache.h"
#include "ui/toolkit/SkinPackage.h"

struct UiRuntime {
  // Declared so that the backend goes first, then the images it paints, then the loop.
  std::unique_ptr<plat::IMessageLoop> loop;
  std::unique_ptr<ui::CImageCache> images;
  std::unique_ptr<ui::IUiBackend> backend;
  bool screen = false;  // a real screen backend is in use
};

// A screen is wanted when DISPLAY or WAYLAND_DISPLAY is set and QEV_HEADLESS is not.
bool WantsScreen(const char* display, const char* waylandDisplay, const char* headless);

// The GTK backend when a screen is wanted and GTK can open it, else the headless one. A fork
// run never shows a window, so it never needs a screen. The skin must outlive the runtime.
UiRuntime CreateUiRuntime(const ui::CSkinPackage& skin, bool fork);

// Calls painted once, when the first window's first frame is on screen (never without a
// screen): the start-up's own measure of how soon the user sees the installer.
void WhenFirstFramePainted(UiRuntime& rt, std::function<void()> painted);
