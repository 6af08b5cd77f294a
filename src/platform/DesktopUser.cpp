/*
 * Works out, while running as root, which ordinary user owns the desktop. SUDO_UID is tried first,
 * then PKEXEC_UID, then the owner of the local X socket or the Wayland socket. Ids from the
 * environment must pass ParseUserId's strict digit and range check, and a socket owned by root is
 * never accepted. The chosen uid is then filled in with the name, home and (when sudo gave none)
 * group from the user database, plus its group list. A user still left with group 0 is refused.
 */
#include "platform/DesktopUser.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/Diagnostics.h"
#include "platform/Folders.h"

namespace plat {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The display number of a local X display name, "" for a remote or malformed one.
std::string LocalDisplayNumber(std::string_view display) {
  // Dropping 4 characters leaves the ':', so "unix:0.1" becomes ":0.1" and yields "0". The display
  // number is limited to 6 digits, and a screen part, if present, must be digits too.
  if (display.starts_with("unix:")) display.remove_prefix(4);
  if (!display.starts_with(":")) return std::string();
  display.remove_prefix(1);
  const size_t dot = display.find('.');
  const std::string_view number = display.substr(0, dot);
  if (number.empty() || number.size() > 6 || number.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::string();
  }
  if (dot != std::string_view::npos) {
    const std::string_view screen = display.substr(dot + 1);
    if (screen.empty() || screen.find_first_not_of("0123456789") != std::string_view::npos) return std::string();
  }
  return std::string(number);
}

bool SocketOwner(const std::string& path, uid_t& uid) {
  struct stat st;
  // lstat does not follow links, so a symbolic link placed at the socket's name is refused, just
  // as a socket owned by root is.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid == 0) return false;
  uid = st.st_uid;
  return true;
}

bool WaylandOwner(uid_t& uid) {
  const std::string runtime = Env("XDG_RUNTIME_DIR");
  const std::string socket = Env("WAYLAND_DISPLAY");
  if (runtime.empty() || runtime[0] != '/' || socket.empty() || socket.find('/') != std::string::npos) return false;
  // The folder is the user's own and private, so nobody else placed the socket in it.
  struct stat dir;
  // The folder's permission bits must be exactly 0700, and the socket must belong to the folder's
  // owner.
  if (::lstat(runtime.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) || (dir.st_mode & 07777) != 0700) return false;
  uid_t owner = 0;
  if (!SocketOwner(WithTrailingSlash(runtime) + socket, owner) || owner != dir.st_uid) return false;
  uid = owner;
  return true;
}

// On a lookup failure or a missing entry, name and home stay empty and gid is left as it was; a
// gid of 0 then makes FindDesktopUser refuse the user.
void FillFromUserDatabase(DesktopUser& u, bool needGroup) {
  passwd pw;
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(u.uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return;
  u.name = found->pw_name ? found->pw_name : "";
  u.home = found->pw_dir ? found->pw_dir : "";
  if (needGroup) u.gid = found->pw_gid;
}

// The list starts with room for 64 groups. If that is too small, getgrouplist reports the size it
// needs and the call is made once more at that size. If the retry fails, the list is just the
// user's own gid.
void FillGroups(DesktopUser& u) {
  u.groups = {u.gid};
  if (u.name.empty()) return;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (getgrouplist(u.name.c_str(), u.gid, groups.data(), &count) < 0 && count > 0 && count < 65536) {
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(u.name.c_str(), u.gid, groups.data(), &count) < 0) count = 0;
  }
  if (count > 0) {
    groups.resize(static_cast<size_t>(count));
    u.groups = groups;
  }
}

}  // namespace

// Text of at most 10 digits cannot overflow strtoull. The value must then lie in 1 .. 4294967294,
// so "0" and "4294967295" are both refused.
bool ParseUserId(const char* text, unsigned long& out) {
  if (!text || !*text) return false;
  const std::string_view s(text);
  if (s.size() > 10 || s.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const unsigned long long v = std::strtoull(text, nullptr, 10);
  if (v == 0 || v > 0xFFFFFFFEull) return false;
  out = static_cast<unsigned long>(v);
  return true;
}

bool GraphicalSessionOwner(uid_t& uid) {
  const std::string number = LocalDisplayNumber(Env("DISPLAY"));
  if (!number.empty() && SocketOwner(MachinePath("/tmp/.X11-unix/X" + number), uid)) return true;
  return WaylandOwner(uid);
}

bool FindDesktopUser(DesktopUser& u) {
  // Without root there is no one else to switch to, so the result is false.
  if (geteuid() != 0) return false;
  u = DesktopUser();
  unsigned long id = 0;
  bool haveGroup = false;
  if (ParseUserId(std::getenv("SUDO_UID"), id)) {
    u.uid = static_cast<uid_t>(id);
    u.source = "SUDO_UID";
    unsigned long gid = 0;
    if (ParseUserId(std::getenv("SUDO_GID"), gid)) {
      u.gid = static_cast<gid_t>(gid);
      haveGroup = true;
    }
  } else if (ParseUserId(std::getenv("PKEXEC_UID"), id)) {
    u.uid = static_cast<uid_t>(id);
    u.source = "PKEXEC_UID";
  } else if (uid_t owner = 0; GraphicalSessionOwner(owner)) {
    u.uid = owner;
    u.source = "session";
  } else {
    return false;
  }
  FillFromUserDatabase(u, !haveGroup);
  // Without a group of its own the user would keep root's group 0.
  if (u.gid == 0) {
    ReportDiagnostic(2, "[WARN] desktop user " + std::to_string(u.uid) + " from " + u.source + " has no group");
    return false;
  }
  FillGroups(u);
  return true;
}

}  // namespace plat
