#pragma once
// Folders that hold what root runs or reads back (packages, setup logs, helper programs): every
// level from the drive root down must be ours and writable by nobody else, or another user of
// the machine could swap a file between our check and our use. Each level is opened without
// following links and judged by fstat of what was opened, so a level renamed or replaced by a
// link meanwhile is never trusted by name.
#include <sys/types.h>

#include <string>

namespace plat {

// Why folder (at or below driveRoot, both ending with '/') cannot be trusted: the first level,
// the drive root included, that is missing, a link, not a folder, owned by another user, or
// writable by its group or others. "" when every level is sound.
std::string UnsafeFolderLevel(const std::string& driveRoot, const std::string& folder);

// Creates the missing levels of folder below driveRoot with mode, checking every level as
// UnsafeFolderLevel does; false, with why, at the first unsound level (nothing below it is
// created).
bool CreateSafeFolderTree(const std::string& driveRoot, const std::string& folder, mode_t mode, std::string& why);

// A new folder of ours, mode 0700, named prefix + six random characters, inside parent, which
// must be sound below driveRoot (it is created when missing). "" when that fails.
std::string MakePrivateFolder(const std::string& driveRoot, const std::string& parent, const std::string& prefix);

}  // namespace plat
