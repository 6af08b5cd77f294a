#pragma once
// Where packages (and the run configuration beside them) are kept. Every folder ends with
// '/'. The brand is the product brand; an empty brand uses no brand level, except in the
// three fall-back folders, which use "Corvane".
#include <string>

// The brand download folder on the fixed drive with the most free space; on the system
// drive that is the common documents folder + brand instead.
std::string LargestFreeDiskFolder(const std::wstring& brand);

// With newFolderMode false an existing "<drive>/<brand>/Download/" is reused first, when
// every level of it is root's alone. The result always is: another user's folder, a removable
// stick's or the shared temporary folder never holds a package root runs; the last resort is
// root's own "<common data>/qev/packages/".
std::string GetSaveFolder(const std::wstring& brand, bool newFolderMode);

// Creates folder, on a drive that may hold packages (plat::ListStorageDrives), level by level,
// every level ours and writable by nobody else; false with a log line naming the unsound
// level.
bool MakePackageFolder(const std::string& folder);
// Whether an existing folder is such a folder.
bool IsPackageFolder(const std::string& folder);

// Where setup programs write their logs (/LOG=) and the error report reads them back:
// "<common data>/qev/setup-logs/", root's alone (0700), made when missing. A name in the
// shared temporary folder could be another user's link to a file the report would send.
std::string SetupLogFolder();
