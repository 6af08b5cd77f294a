#pragma once
// The desktop shortcut to the installer itself, so the user can start it again later. Here
// a shortcut is a freedesktop launcher: "<desktop>/<file name>.desktop". Failures are
// ignored by the callers; the results are for tests.
#include <string>

// The launcher text for the program fileName in folder (folder ends with '/'): a
// "[Desktop Entry]" of Type=Application named fileName that runs the program, quoted and
// escaped for the Exec key, in folder.
std::string InstallerShortcutText(const std::string& fileName, const std::string& folder);

// Writes the launcher for folder + fileName to the user's desktop, replacing an older one.
// False for an empty or path-like file name, a missing desktop folder or a failed write.
bool CreateInstallerShortcut(const std::string& fileName, const std::string& folder);

// Removes the launcher named after the running program's own file name, silently. False
// when there was none.
bool DeleteInstallerShortcut();
