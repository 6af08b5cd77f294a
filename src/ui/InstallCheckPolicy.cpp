/*
 * Checks made before a download, built on the version parser and on folder queries.
 */
#include "ui/InstallCheckPolicy.h"

#include "platform/FolderAccess.h"
#include "system/SystemInfo.h"
#include "system/Version.h"

namespace qevwnd {

int CompareOfferedToInstalled(const std::wstring& offered, const std::wstring& installed) {
  VersionParts a = ParseVersion(offered);
  VersionParts b = ParseVersion(installed);
  a[3] = b[3] = 0;
  return CompareVersionParts(a, b);
}

bool AdminFoldersRefused(const std::wstring& serverRule, const std::wstring& productRule) {
  // Any rule other than "0" allows administrator folders, and so does an empty product rule when
  // no server rule was sent.
  return (serverRule.empty() ? productRule : serverRule) == L"0";
}

bool IsAdminInstallFolder(const std::string& folder) {
  return IsInSystemFolder(folder) || !plat::DesktopUserMayWrite(folder);
}

bool CanWriteInstallFolder(const std::string& folder) {
  // For a folder that does not exist yet, the check falls to its nearest existing ancestor.
  const std::string existing = plat::NearestExistingFolder(folder);
  return !existing.empty() && !plat::IsSymbolicLink(existing) && IsFolderWritable(existing);
}

}  // namespace qevwnd
