/*
 * Decides whether the desktop user could create entries in a folder by testing the mode bits,
 * owner and group of the nearest folder that exists. DesktopUserIds picks whose ids to test,
 * NearestExistingFolder walks up the path, and ModeLetsUserWrite applies the owner, group and
 * others classes in turn. IsSymbolicLink is a separate lstat check.
 */
#include "platform/FolderAccess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/Process.h"

namespace plat {

namespace {

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool ModeLetsUserWrite(mode_t mode, uid_t owner, gid_t group, uid_t uid, const std::vector<gid_t>& groups) {
  if (uid == 0) return true;
  // Entries are created in a folder with its write and search rights.
  if (uid == owner) return (mode & (S_IWUSR | S_IXUSR)) == (S_IWUSR | S_IXUSR);
  if (std::find(groups.begin(), groups.end(), group) != groups.end()) {
    return (mode & (S_IWGRP | S_IXGRP)) == (S_IWGRP | S_IXGRP);
  }
  return (mode & (S_IWOTH | S_IXOTH)) == (S_IWOTH | S_IXOTH);
}

void DesktopUserIds(uid_t& uid, std::vector<gid_t>& groups) {
  gid_t gid = 0;
  if (GetDesktopUser(uid, gid, groups)) return;
  uid = getuid();
  // The real gid comes first, then the supplementary groups. getgroups(0, nullptr) only asks for
  // their count.
  groups.assign(1, getgid());
  const int count = getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> more(static_cast<size_t>(count));
    const int got = getgroups(count, more.data());
    if (got > 0) groups.insert(groups.end(), more.begin(), more.begin() + got);
  }
}

std::string NearestExistingFolder(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return std::string();
  std::string path = WithoutTrailingSlash(folder);
  for (;;) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return path;
    if (path == "/") return std::string();
    const size_t slash = path.find_last_of('/');
    // The walk goes "/opt/a/b", "/opt/a", "/opt", then "/", because the slash found at index 0
    // maps to "/".
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

bool DesktopUserMayWrite(const std::string& folder) {
  const std::string existing = NearestExistingFolder(folder);
  struct stat st;
  // stat follows links, so a nearest entry that links to a folder is judged by that folder. A
  // plain file gives false.
  if (existing.empty() || ::stat(existing.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  uid_t uid = 0;
  std::vector<gid_t> groups;
  DesktopUserIds(uid, groups);
  return ModeLetsUserWrite(st.st_mode, st.st_uid, st.st_gid, uid, groups);
}

bool IsSymbolicLink(const std::string& path) {
  struct stat st;
  return ::lstat(WithoutTrailingSlash(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace plat
