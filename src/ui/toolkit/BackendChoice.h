#pragma once
// Which backend start-up hands to the windows: a screen is used when DISPLAY or
// WAYLAND_DISPLAY is set (non-empty) and QEV_HEADLESS is not; otherwise the headless one.
// The values are the environment's (nullptr when unset).
namespace ui {

enum class BackendKind { Headless, Screen };

BackendKind ChooseBackend(const char* display, const char* waylandDisplay, const char* headless);
// The same, from this process's environment.
BackendKind ChooseBackendFromEnvironment();

}  // namespace ui
