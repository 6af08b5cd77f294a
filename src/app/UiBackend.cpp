#include "app/UiBackend.h"

#include <cstdlib>

#include "platform/MessageLoopHeadless.h"
#include "ui/toolkit/headless/HeadlessBackend.h"

bool WantsScreen(const char* display, const char* waylandDisplay, const char* headless) {
  const auto set = [](const char* v) { return v && *v; };
  return !set(headless) && (set(display) || set(waylandDisplay));
}

UiRuntime CreateUiRuntime() {
  UiRuntime rt;
  const bool screen = WantsScreen(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), std::getenv("QEV_HEADLESS"));
  // The GTK backend (src/ui/toolkit/gtk/) plugs in here: when screen is true it creates its
  // own loop on the GLib main loop and its backend, and sets rt.screen. Until it is
  // there every run is headless, which shows nothing and behaves the same.
  (void)screen;
  auto loop = std::make_unique<plat::CHeadlessMessageLoop>();
  rt.backend = std::make_unique<ui::CHeadlessBackend>(*loop);
  rt.loop = std::move(loop);
  return rt;
}
