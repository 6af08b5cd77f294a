#pragma once
// The user the desktop belongs to while we run as root: who the browser, the installed
// product and the disk-usage tool run as. Root itself never is: a program meant for the user
// is not started when nobody else can be named.
#include <sys/types.h>

#include <string>
#include <vector>

namespace plat {

struct DesktopUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // the user's groups, gid included
  std::string name;           // from the user database; "" when it has no entry
  std::string home;
  std::string source;         // "SUDO_UID", "PKEXEC_UID" or "session", for the log
};

// A user or group id from the environment: decimal digits only, 1 .. 2^32-2. Root (0), signs,
// blanks, trailing text and values that overflow are refused.
bool ParseUserId(const char* text, unsigned long& out);

// The owner of the graphical session we were started in: for a local $DISPLAY (":n", ":n.s",
// "unix:n") the owner of the X server's socket <sysroot>/tmp/.X11-unix/Xn; else for
// $WAYLAND_DISPLAY the owner of that socket in $XDG_RUNTIME_DIR, when the folder has the same
// owner and mode 0700. Sockets owned by root do not count. False when none is found.
bool GraphicalSessionOwner(uid_t& uid);

// $SUDO_UID (group $SUDO_GID, else the user's own), else $PKEXEC_UID, else the owner of the
// graphical session, with the user's groups. Only while we run as root; false otherwise and
// when none is known (then the caller runs nothing meant for the user).
bool FindDesktopUser(DesktopUser& user);

}  // namespace plat
