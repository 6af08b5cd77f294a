/*
 * Turns three environment strings into a backend kind, treating nullptr and an empty string alike
 * as unset.
 */
#include "ui/toolkit/BackendChoice.h"

#include <cstdlib>

namespace ui {

BackendKind ChooseBackend(const char* display, const char* waylandDisplay, const char* headless) {
  auto set = [](const char* v) { return v && *v; };
  // Checked first, so any non-empty headless value overrides a display.
  if (set(headless)) return BackendKind::Headless;
  return set(display) || set(waylandDisplay) ? BackendKind::Screen : BackendKind::Headless;
}

BackendKind ChooseBackendFromEnvironment() {
  return ChooseBackend(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), std::getenv("QEV_HEADLESS"));
}

}  // namespace ui
