#pragma once
// The tray library is loaded at run time, not linked: many desktops do not have it, and a
// linked library the loader cannot find stops the installer before it shows anything.
// Without it there is no tray, and the window stays where a tray would have hidden it.
#include <string>
#include <vector>

namespace ui {

// The entry points the tray uses (AppIndicatorEntries.h).
struct AppIndicatorEntries;

class AppIndicatorLibrary {
 public:
  // The process's library: the first of the usual names that loads with every entry point,
  // opened once; nullptr (with a log line, once) when there is none.
  static const AppIndicatorEntries* Get();
  // Opens the first of names that has every entry point; nullptr with a log line when none
  // does. The library stays loaded for the life of the process.
  static const AppIndicatorEntries* Open(const std::vector<std::string>& names);
  // Names Get tries instead of the usual ones; call before the first Get.
  static void SetNamesForTesting(std::vector<std::string> names);
};

}  // namespace ui
