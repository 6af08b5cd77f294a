#pragma once
// The decisions of the checks before a download starts that need no window: how the
// installed version compares with the offered one, whether administrator folders are
// refused, and what counts as an administrator folder or one we cannot write.
#include <string>

namespace qevwnd {

// 1 when installed is lower than offered, -1 when higher, 0 when equal, by the first three
// numbers only (a different build of the same release counts as the same version).
int CompareOfferedToInstalled(const std::wstring& offered, const std::wstring& installed);

// The server's rule when it sent one, else the product's; "0" refuses administrator folders.
bool AdminFoldersRefused(const std::wstring& serverRule, const std::wstring& productRule);

// A folder under the system's folders or the programs folder, or one the desktop user could
// not write into (the folder itself, or where its creation would start).
bool IsAdminInstallFolder(const std::string& folder);

// Whether we can write into the folder (or where its creation would start): a new file can
// be made and removed there, and that folder is not a symbolic link.
bool CanWriteInstallFolder(const std::string& folder);

}  // namespace qevwnd
