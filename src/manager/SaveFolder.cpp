/*
 * Picks and creates the folder that holds packages. It tries an existing brand download folder,
 * then the storage drive with most free space, then the program's folder, the user temp folder and
 * a common data folder in turn. Each candidate is judged against the storage drive that contains
 * it. MakePackageFolder creates a folder level by level under that drive and IsPackageFolder
 * checks an existing one; both refuse a folder that no storage drive prefixes.
 */
#include "manager/SaveFolder.h"

#include <cerrno>

#include "manager/DiskSpace.h"
#include "platform/Drives.h"
#include "platform/Folders.h"
#include "platform/SafeFolder.h"
#include "platform/TextConv.h"
#include "shell/simpleLog.h"
#include "system/SystemInfo.h"

namespace {

// A brand that is no safe folder name (refused when the configuration is read) counts as
// no brand here, so no caller can build a folder outside the drive's.
std::string BrandLevel(const std::wstring& brand) {
  return plat::IsSafePathComponent(brand) ? plat::WideToUtf8(brand) + "/" : std::string();
}

// Unlike BrandLevel, an unusable brand here still gives a level, "Corvane/", so a fall-back folder
// always gets its own level under its parent.
std::string BrandOrCorvane(const std::wstring& brand) {
  return plat::IsSafePathComponent(brand) ? plat::WideToUtf8(brand) + "/" : std::string("Corvane/");
}

std::string DownloadFolderOn(const std::string& driveRoot, const std::wstring& brand) {
  return driveRoot + BrandLevel(brand) + "Download/";
}

// The storage drive that holds folder (the longest root that prefixes it), "" when none.
std::string StorageDriveOf(const std::string& folder) {
  std::string best;
  for (const std::string& drive : plat::ListStorageDrives()) {
    // With drives "/" and "/mnt/data/", folder "/mnt/data/x/" matches both and the longer
    // "/mnt/data/" wins.
    if (folder.compare(0, drive.size(), drive) == 0 && drive.size() > best.size()) best = drive;
  }
  return best;
}

// The storage drive with the most free space; the earlier drive wins a tie.
std::string LargestFreeDrive() {
  std::string best;
  uint64_t bestFree = 0;
  for (const std::string& drive : plat::ListStorageDrives()) {
    const uint64_t free = FolderFreeBytes(drive);
    // best.empty() takes the first drive even with zero free bytes; the strict > keeps the earlier
    // of two equal drives.
    if (best.empty() || free > bestFree) {
      best = drive;
      bestFree = free;
    }
  }
  return best;
}

std::string LastResortFolder() { return plat::CommonAppDataFolder() + "qev/packages/"; }

}  // namespace

bool MakePackageFolder(const std::string& folder) {
  const std::string drive = StorageDriveOf(folder);
  std::string why = folder + ": on no drive that may hold packages";
  // When no drive holds the folder, the preset text is the reason logged.
  if (!drive.empty() && plat::CreateSafeFolderTree(drive, folder, 0755, why)) return true;
  Log(2, "[WARN] package folder=[%s] refused: %s.", folder.c_str(), why.c_str());
  return false;
}

bool IsPackageFolder(const std::string& folder) {
  const std::string drive = StorageDriveOf(folder);
  return !drive.empty() && plat::UnsafeFolderLevel(drive, folder).empty();
}

std::string LargestFreeDiskFolder(const std::wstring& brand) {
  const std::string drive = LargestFreeDrive();
  // No drive, or the system drive having the most free space, sends packages to the common
  // documents folder instead; MakePackageFolder's result is not checked here, and GetSaveFolder
  // checks the returned folder afterwards.
  if (drive.empty() || drive == plat::SystemDriveRoot()) {
    const std::string folder = plat::CommonDocumentsFolder() + BrandOrCorvane(brand);
    MakePackageFolder(folder);
    return folder;
  }
  const std::string folder = DownloadFolderOn(drive, brand);
  if (!MakePackageFolder(folder)) Log(1, "[ERROR] create folder=[%s] failed!", folder.c_str());
  return folder;
}

std::string GetSaveFolder(const std::wstring& brand, bool newFolderMode) {
  std::string result;
  if (!newFolderMode) {
    for (const std::string& drive : plat::ListStorageDrives()) {
      const std::string candidate = DownloadFolderOn(drive, brand);
      // Drives are scanned in list order and the first drive with an existing, sound folder
      // decides; an unsound one is logged and the next drive tried.
      if (!plat::IsDirectory(candidate)) continue;
      const std::string why = plat::UnsafeFolderLevel(drive, candidate);
      if (!why.empty()) {
        Log(2, "[WARN] GetSaveFolder, existing folder=[%s] not used: %s.", candidate.c_str(), why.c_str());
        continue;
      }
      const std::string system = plat::SystemDriveRoot();
      const std::string largest = LargestFreeDrive();
      // An existing folder on the system drive is dropped when another drive has more free space;
      // the loop still stops, so later drives are not searched and LargestFreeDiskFolder chooses.
      if (drive == system && !largest.empty() && largest != system) {
        Log(3, "[INFO] GetSaveFolder, existing folder on system disk=[%s], redirect to max free disk=[%s].",
            system.c_str(), largest.c_str());
      } else {
        result = candidate;
      }
      break;
    }
  }
  if (result.empty()) result = LargestFreeDiskFolder(brand);
  // Each choice is accepted only when it lies on a storage drive, every level passes the safety
  // check and the write probe succeeds.
  if (IsPackageFolder(result) && IsFolderWritable(result)) return result;

  Log(2, "[WARN] get default folder=[%s] failed, err=[%d].", result.c_str(), errno);
  result = plat::OwnExeFolder() + BrandOrCorvane(brand);
  if (MakePackageFolder(result) && IsFolderWritable(result)) return result;

  Log(2, "[WARN] get exe folder=[%s] failed, err=[%d].", result.c_str(), errno);
  result = plat::UserTempFolder() + BrandOrCorvane(brand);
  if (MakePackageFolder(result) && IsFolderWritable(result)) return result;

  Log(2, "[WARN] get temp folder=[%s] failed, err=[%d].", result.c_str(), errno);
  result = LastResortFolder();
  // The last resort is returned even when it cannot be made or written; the error log is the only
  // sign.
  if (!MakePackageFolder(result) || !IsFolderWritable(result)) {
    Log(1, "[ERROR] get package folder=[%s] failed! err=[%d].", result.c_str(), errno);
  }
  return result;
}

std::string SetupLogFolder() {
  const std::string folder = plat::CommonAppDataFolder() + "qev/setup-logs/";
  std::string why;
  // Mode 0700 keeps the log folder for the owner alone; on refusal the path is still returned.
  if (!plat::CreateSafeFolderTree(plat::SystemDriveRoot(), folder, 0700, why)) {
    Log(1, "[ERROR] setup log folder refused: %s.", why.c_str());
  }
  return folder;
}
