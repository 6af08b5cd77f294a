/*
 * Checks and creates folder trees below a drive root by walking one level at a time through
 * directory descriptors. LevelsBelow splits the folder into components. Walk opens each level with
 * openat relative to the previous open level and judges it by fstat. The three public functions
 * differ only in whether Walk creates missing levels and in what they return.
 */
#include "platform/SafeFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/UniqueFd.h"

namespace plat {
namespace {

// The components of folder below driveRoot; false when folder is not below it or a component
// is "." or "..".
bool LevelsBelow(const std::string& driveRoot, const std::string& folder, std::vector<std::string>& levels) {
  // When folder does not start with driveRoot, the only accepted case is folder being driveRoot
  // without its final slash, which has no levels; root "/mnt/d/" and folder "/mnt/d/a//b/" give
  // levels a and b, since empty parts are skipped.
  if (driveRoot.empty() || driveRoot.back() != '/' || folder.compare(0, driveRoot.size(), driveRoot) != 0) {
    return folder + "/" == driveRoot;
  }
  size_t at = driveRoot.size();
  while (at < folder.size()) {
    size_t end = folder.find('/', at);
    if (end == std::string::npos) end = folder.size();
    const std::string part = folder.substr(at, end - at);
    if (part == "." || part == "..") return false;
    if (!part.empty()) levels.push_back(part);
    at = end + 1;
  }
  return true;
}

// Returns empty when the opened object is a folder owned by the effective user and not writable by
// group or others; otherwise it returns the first reason found.
std::string Judge(int fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return path + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return path + ": not a folder";
  if (st.st_uid != ::geteuid()) return path + ": owned by user " + std::to_string(st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return path + ": writable by others";
  return std::string();
}

// Walks (and with create, makes) folder's levels; the open last level in out.
bool Walk(const std::string& driveRoot, const std::string& folder, bool create, mode_t mode, std::string& why,
          UniqueFd& out) {
  std::vector<std::string> levels;
  if (!LevelsBelow(driveRoot, folder, levels)) {
    why = folder + ": not below " + driveRoot;
    return false;
  }
  UniqueFd fd(::open(driveRoot.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::string path = driveRoot;
  if (!fd.Valid()) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  why = Judge(fd.Get(), path);
  if (!why.empty()) return false;
  for (const std::string& level : levels) {
    path += level + "/";
    UniqueFd next(::openat(fd.Get(), level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Only a missing level is created; mkdirat losing a race to another creator (EEXIST) is
    // accepted because the level is then reopened and judged like any other.
    if (!next.Valid() && errno == ENOENT && create) {
      if (::mkdirat(fd.Get(), level.c_str(), mode) != 0 && errno != EEXIST) {
        why = path + ": " + std::strerror(errno);
        return false;
      }
      next.Reset(::openat(fd.Get(), level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!next.Valid()) {
      // O_NOFOLLOW makes a link fail with ELOOP, and O_DIRECTORY makes a non-folder fail with
      // ENOTDIR.
      why = path + ": " + (errno == ELOOP || errno == ENOTDIR ? std::string("a link or not a folder") : std::strerror(errno));
      return false;
    }
    why = Judge(next.Get(), path);
    if (!why.empty()) return false;
    // The next level is opened relative to this descriptor, so renaming an upper level after it
    // was judged does not redirect the walk.
    fd = std::move(next);
  }
  out = std::move(fd);
  return true;
}

}  // namespace

std::string UnsafeFolderLevel(const std::string& driveRoot, const std::string& folder) {
  std::string why;
  UniqueFd fd;
  return Walk(driveRoot, folder, false, 0, why, fd) ? std::string() : why;
}

bool CreateSafeFolderTree(const std::string& driveRoot, const std::string& folder, mode_t mode, std::string& why) {
  UniqueFd fd;
  return Walk(driveRoot, folder, true, mode, why, fd);
}

std::string MakePrivateFolder(const std::string& driveRoot, const std::string& parent, const std::string& prefix) {
  std::string why;
  UniqueFd fd;
  if (!Walk(driveRoot, parent, true, 0755, why, fd)) return std::string();
  // mkdtemp's name is random; made through the checked parent's path, then checked again by
  // descriptor, so a parent swapped in between is caught.
  std::string name = parent + prefix + "XXXXXX";
  // parent must end with '/' for the name to land inside it; mkdtemp creates the folder with mode
  // 0700.
  if (!::mkdtemp(name.data())) return std::string();
  const std::string folder = name + "/";
  return UnsafeFolderLevel(driveRoot, folder).empty() ? folder : std::string();
}

}  // namespace plat
