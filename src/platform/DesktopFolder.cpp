#include "platform/DesktopFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/DesktopUser.h"
#include "platform/Folders.h"

namespace plat {

namespace {

constexpr std::string_view kLocalAppDataTail = ".local/share/";

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The interactive user's home folder, ending in '/'. The local application data folder
// already knows the user and the sandbox rule; the home is that folder less its fixed tail.
std::string InteractiveHome() {
  const std::string local = UserLocalAppDataFolder();
  if (local.size() <= kLocalAppDataTail.size() || !local.ends_with(kLocalAppDataTail)) return std::string();
  return local.substr(0, local.size() - kLocalAppDataTail.size());
}

// "$HOME/x" or "$HOME" relative to home, an absolute path as a machine path; empty for
// anything else (a relative path has no defined base).
std::string ResolveDesktopPath(const std::string& value, const std::string& home) {
  constexpr std::string_view kHome = "$HOME";
  if (value.starts_with(kHome) && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
    if (home.empty()) return std::string();
    std::string rest = value.substr(kHome.size());
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    return WithTrailingSlash(home + rest);
  }
  if (!value.empty() && value.front() == '/') return WithTrailingSlash(MachinePath(value));
  return std::string();
}

bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Written by root, a file on the desktop user's desktop belongs to that user, so the desktop
// trusts it and the user can remove it. Sandboxes keep their owner.
void HandToDesktopUser(int fd) {
  if (!SysRoot().empty()) return;
  DesktopUser user;
  if (!FindDesktopUser(user)) return;
  if (fchown(fd, user.uid, user.gid) != 0) {
    // Left to root: the entry still works, it only cannot be removed by the user.
  }
}

}  // namespace

std::string DesktopFromUserDirs(std::string_view userDirs, const std::string& home) {
  std::string found;
  size_t start = 0;
  while (start < userDirs.size()) {
    size_t end = userDirs.find('\n', start);
    if (end == std::string_view::npos) end = userDirs.size();
    std::string_view line = userDirs.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    constexpr std::string_view kKey = "XDG_DESKTOP_DIR";
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() != '=') continue;
    line.remove_prefix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // The value is written in double quotes with '\' escaping the next character.
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
    line = line.substr(1, line.size() - 2);
    std::string value;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value.push_back(line[i]);
    }
    const std::string resolved = ResolveDesktopPath(value, home);
    if (!resolved.empty()) found = resolved;  // the last entry wins, as the xdg tools read it
  }
  return found;
}

std::string UserDesktopFolder() {
  const std::string home = InteractiveHome();
  const std::string fromEnv = ResolveDesktopPath(EnvOrEmpty("XDG_DESKTOP_DIR"), home);
  if (!fromEnv.empty()) return fromEnv;
  if (home.empty()) return std::string();
  std::string userDirs;
  if (ReadWholeFile(home + ".config/user-dirs.dirs", userDirs)) {
    const std::string configured = DesktopFromUserDirs(userDirs, home);
    if (!configured.empty()) return configured;
  }
  return home + "Desktop/";
}

bool WriteDesktopFile(const std::string& name, std::string_view content) {
  if (!IsPlainFileName(name)) return false;
  const std::string folder = UserDesktopFolder();
  if (folder.empty() || !IsDirectory(folder)) return false;
  const std::string path = folder + name;
  // Hidden while it is being written, so the desktop never shows half an entry.
  const std::string tmp = folder + "." + name + ".tmp" + std::to_string(getpid());
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t w = write(fd, content.data() + done, content.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<size_t>(w);
  }
  // The creation mode passes through the umask; the executable bits must survive it.
  bool ok = done == content.size() && fchmod(fd, 0755) == 0;
  if (ok) HandToDesktopUser(fd);
  ok = ok && fsync(fd) == 0;
  close(fd);
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool RemoveDesktopFile(const std::string& name) {
  if (!IsPlainFileName(name)) return false;
  const std::string folder = UserDesktopFolder();
  if (folder.empty()) return false;
  return unlink((folder + name).c_str()) == 0;
}

}  // namespace plat
