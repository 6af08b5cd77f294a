/*
 * Lists the machine's drives from this process's mount table (/proc/self/mountinfo) or, when a
 * sandbox root is set, from that sandbox's etc/drives file. RealMounts and SandboxDrives both give
 * paths ending in '/', with "/" or the sandbox root first. ListFixedDrives, ListStorageDrives and
 * DriveRootOf build on these lists; the storage list also filters by file-system type and by who
 * owns each root. Free space comes from statvfs.
 */
#include "platform/Drives.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/Folders.h"

namespace plat {

namespace {

// Local disk file systems; pseudo, network and memory file systems are not drives.
bool IsDiskFileSystem(const std::string& type) {
  static const std::set<std::string> kDisk = {"ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs",
                                              "vfat", "exfat", "ntfs", "ntfs3", "fuseblk",
                                              "jfs", "reiserfs", "zfs", "overlay"};
  return kDisk.count(type) != 0;
}

// mountinfo escapes blanks and a few other bytes as \ooo.
std::string UnescapeMountPath(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    // A backslash is decoded only when three octal digits follow it: "my\040disk" gives i=2, oct
    // "040" = 32, a blank, so the result is "my disk". Any other backslash is copied as it is.
    if (in[i] == '\\' && i + 3 < in.size()) {
      const std::string oct = in.substr(i + 1, 3);
      if (oct.size() == 3 && std::all_of(oct.begin(), oct.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out.push_back(static_cast<char>(std::stoi(oct, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

struct Mount {
  std::string path;
  std::string type;
};

std::vector<Mount> RealMounts() {
  // "/" is seeded with an empty type, so it comes first even when no disk file system is listed
  // for it. A later mountinfo line for "/" fills in its type, and ListStorageDrives accepts the
  // empty type.
  std::vector<Mount> out{{"/", ""}};
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mountpoint options [optional...] - fstype source superopts
    std::istringstream ss(line);
    std::string id, parent, dev, root, mount;
    ss >> id >> parent >> dev >> root >> mount;
    // The type is found after " - " rather than by field count, because the number of optional
    // fields before it varies from line to line.
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream rest(line.substr(dash + 3));
    std::string type;
    rest >> type;
    // Mounts of any other type are skipped entirely, so /proc, /sys or a tmpfs never becomes a
    // drive.
    if (!IsDiskFileSystem(type)) continue;
    const std::string path = WithTrailingSlash(UnescapeMountPath(mount));
    // A repeated mount point keeps its first place in the list; only its type is replaced.
    auto same = std::find_if(out.begin(), out.end(), [&](const Mount& m) { return m.path == path; });
    if (same == out.end()) {
      out.push_back({path, type});
    } else {
      same->type = type;  // the last mount over a path is the one seen there
    }
  }
  return out;
}

std::vector<std::string> RealDrives() {
  std::vector<std::string> out;
  for (const Mount& m : RealMounts()) out.push_back(m.path);
  return out;
}

// The drive's root folder is ours: a mount of another user's is theirs to change.
bool RootIsOurs(const std::string& drive) {
  struct stat st;
  // lstat does not follow a link, so a root that is a link counts as not ours. The owner must
  // equal the effective uid: when running as root, a mount root owned by uid 1000 fails.
  return ::lstat(drive.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

std::vector<std::string> SandboxDrives(const std::string& root) {
  // The sandbox root always comes first. Listed lines must be absolute; trailing CR and blanks are
  // cut, and duplicates are dropped. When the file is missing, only the root is returned.
  std::vector<std::string> out{WithTrailingSlash(root)};
  std::ifstream in(root + "/etc/drives");
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] != '/') continue;
    const std::string path = WithTrailingSlash(line);
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
  }
  return out;
}

}  // namespace

std::vector<std::string> ListFixedDrives() {
  const std::string root = SysRoot();
  return root.empty() ? RealDrives() : SandboxDrives(root);
}

bool IsStorageFileSystem(const std::string& type) {
  static const std::set<std::string> kForeign = {"vfat", "msdos", "exfat", "ntfs", "ntfs3", "fuseblk", "fuse"};
  // Any "fuse." subtype is also refused, for example "fuse.sshfs".
  return kForeign.count(type) == 0 && type.rfind("fuse.", 0) != 0;
}

std::vector<std::string> ListStorageDrives() {
  std::vector<std::string> out;
  const std::string root = SysRoot();
  if (root.empty()) {
    for (const Mount& m : RealMounts()) {
      // The empty type can only be the seeded "/" when no mountinfo line named it.
      if ((m.type.empty() || IsStorageFileSystem(m.type)) && RootIsOurs(m.path)) out.push_back(m.path);
    }
  } else {
    for (const std::string& drive : SandboxDrives(root)) {
      if (RootIsOurs(drive)) out.push_back(drive);
    }
  }
  return out;
}

std::string SystemDriveRoot() { return WithTrailingSlash(SysRoot()); }

std::string DriveRootOf(const std::string& path) {
  std::string best;
  const std::string probe = WithTrailingSlash(path);
  for (const std::string& drive : ListFixedDrives()) {
    // The longest matching prefix wins. For path "/home/ann/x" with drives "/" and "/home/", both
    // match "/home/ann/x/", so "/home/" is chosen. The slash added to probe lets "/home" match
    // "/home/", while "/homework" does not.
    if (probe.compare(0, drive.size(), drive) == 0 && drive.size() > best.size()) best = drive;
  }
  return best;
}

std::optional<uint64_t> QueryFreeBytes(const std::string& folder) {
  struct statvfs st;
  if (folder.empty() || statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts the blocks free to unprivileged users. Both factors are widened to 64 bits
  // before the multiplication, so the product cannot overflow a narrower field type.
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

// A failed query and a full volume both give 0 here; QueryFreeBytes tells them apart.
uint64_t FreeBytes(const std::string& folder) { return QueryFreeBytes(folder).value_or(0); }

}  // namespace plat
