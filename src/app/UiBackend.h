#pragma once
// The one place the installer decides how it shows itself: the message loop and the UI
// backend the windows are handed. Windows never ask which one they run on.
#include <memory>

#include "platform/MessageLoop.h"
#include "ui/toolkit/Backend.h"

struct UiRuntime {
  std::unique_ptr<plat::IMessageLoop> loop;
  std::unique_ptr<ui::IUiBackend> backend;
  bool screen = false;  // a real screen backend is in use
};

// A screen is wanted when DISPLAY or WAYLAND_DISPLAY is set and QEV_HEADLESS is not.
bool WantsScreen(const char* display, const char* waylandDisplay, const char* headless);

UiRuntime CreateUiRuntime();
