#include "ui/toolkit/gtk/AppIndicatorLibrary.h"

#include "ui/toolkit/gtk/AppIndicatorEntries.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>

#include "shell/simpleLog.h"

namespace ui {
namespace {

// Ayatana's fork first; the older name is what some distributions still ship.
std::vector<std::string>& Names() {
  static std::vector<std::string> names{"libayatana-appindicator3.so.1", "libappindicator3.so.1"};
  return names;
}

bool Resolve(void* library, const std::string& file, const char* name, void** slot) {
  *slot = dlsym(library, name);
  if (*slot) return true;
  Log(2, "[WARN] tray unavailable: %s has no %s", file.c_str(), name);
  return false;
}

std::unique_ptr<AppIndicatorEntries> TryOpen(const std::string& file) {
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  auto lib = std::make_unique<AppIndicatorEntries>();
  bool ok = true;
#define QEV_RESOLVE(name) ok = ok && Resolve(handle, file, #name, reinterpret_cast<void**>(&lib->name));
  QEV_RESOLVE(app_indicator_new)
  QEV_RESOLVE(app_indicator_set_icon_theme_path)
  QEV_RESOLVE(app_indicator_set_menu)
  QEV_RESOLVE(app_indicator_set_secondary_activate_target)
  QEV_RESOLVE(app_indicator_set_title)
  QEV_RESOLVE(app_indicator_set_status)
#undef QEV_RESOLVE
  // An incomplete library is closed again; a complete one stays loaded, its indicators and
  // their callbacks live in it.
  if (!ok) {
    dlclose(handle);
    return nullptr;
  }
  return lib;
}

}  // namespace

const AppIndicatorEntries* AppIndicatorLibrary::Open(const std::vector<std::string>& names) {
  // Kept for the life of the process, as the libraries are.
  static std::mutex lock;
  static std::vector<std::unique_ptr<AppIndicatorEntries>> opened;
  std::string tried;
  for (const std::string& name : names) {
    if (auto lib = TryOpen(name)) {
      Log(3, "[INFO] tray library %s loaded.", name.c_str());
      std::lock_guard<std::mutex> guard(lock);
      opened.push_back(std::move(lib));
      return opened.back().get();
    }
    tried += (tried.empty() ? "" : ", ") + name;
  }
  Log(2, "[WARN] tray unavailable: no tray library (%s), the window stays on screen.", tried.c_str());
  return nullptr;
}

const AppIndicatorEntries* AppIndicatorLibrary::Get() {
  static const AppIndicatorEntries* lib = Open(Names());
  return lib;
}

void AppIndicatorLibrary::SetNamesForTesting(std::vector<std::string> names) { Names() = std::move(names); }

}  // namespace ui
