#pragma once
// The tray library's entry points, resolved by AppIndicatorLibrary; only its headers are used
// at build time.
#include <libayatana-appindicator/app-indicator.h>

namespace ui {

struct AppIndicatorEntries {
#define QEV_APPINDICATOR_ENTRY(name) decltype(&::name) name = nullptr;
  QEV_APPINDICATOR_ENTRY(app_indicator_new)
  QEV_APPINDICATOR_ENTRY(app_indicator_set_icon_theme_path)
  QEV_APPINDICATOR_ENTRY(app_indicator_set_menu)
  QEV_APPINDICATOR_ENTRY(app_indicator_set_secondary_activate_target)
  QEV_APPINDICATOR_ENTRY(app_indicator_set_title)
  QEV_APPINDICATOR_ENTRY(app_indicator_set_status)
#undef QEV_APPINDICATOR_ENTRY
};

}  // namespace ui
