#pragma once
// Who may write into a folder, for choosing an install folder: the desktop user's rights
// (we run as root, the folder is for that user's product) and whether a folder
// is a symbolic link, which an install folder chosen for root must not be.
#include <sys/types.h>

#include <string>
#include <vector>

namespace plat {

// The permission bits only: owner, then group, then others, as the kernel checks them for
// a user who is not root. Root (uid 0) may always write.
bool ModeLetsUserWrite(mode_t mode, uid_t owner, gid_t group, uid_t uid, const std::vector<gid_t>& groups);

// The desktop user with its groups (FindDesktopUser) when we run as root and one is known,
// else this process's real user and groups.
void DesktopUserIds(uid_t& uid, std::vector<gid_t>& groups);

// The folder itself or, when it does not exist yet, the nearest folder above it that does
// (where creating it would start); links are not followed. "" when nothing exists.
std::string NearestExistingFolder(const std::string& folder);

// Whether the desktop user may create entries in NearestExistingFolder(folder).
bool DesktopUserMayWrite(const std::string& folder);

// True when the path (without its trailing '/') is a symbolic link.
bool IsSymbolicLink(const std::string& path);

}  // namespace plat
