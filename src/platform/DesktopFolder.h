#pragma once
// The interactive user's desktop folder and the launcher files (freedesktop .desktop
// entries) kept in it. The interactive user is $SUDO_USER when set, else the current user,
// as for the local application data folder; in a sandbox (QEV_SYSROOT) the home folder and
// every absolute desktop path live under the sandbox root.
#include <string>
#include <string_view>

namespace plat {

// $XDG_DESKTOP_DIR when it is set to an absolute path (or one starting with $HOME), else the
// XDG_DESKTOP_DIR entry of the user's ~/.config/user-dirs.dirs, else ~/Desktop/. Ends with
// '/'; empty when the home folder is unknown. Neither checked nor created.
std::string UserDesktopFolder();

// The desktop folder as configured by the text of a user-dirs.dirs file for the given home
// folder (ending in '/'); empty when the text has no usable XDG_DESKTOP_DIR entry.
std::string DesktopFromUserDirs(std::string_view userDirs, const std::string& home);

// Writes a file straight into the desktop folder through a hidden temporary file and a
// rename, with mode 0755 (desktops only launch entries marked executable). Elevated through
// sudo outside a sandbox, the file is handed to the sudo caller. False when name is not a
// plain file name, the desktop folder does not exist or the write fails.
bool WriteDesktopFile(const std::string& name, std::string_view content);

// Removes a file from the desktop folder; false when name is not a plain file name or there
// was nothing to remove.
bool RemoveDesktopFile(const std::string& name);

}  // namespace plat
