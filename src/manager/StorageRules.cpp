/*
 * Turns the configured storage mode into a package folder built as drive root plus brand level
 * plus "Download/". Modes "2" and "3" go through Usable, which creates the folder and probes
 * writing; mode "1" relies on LargestFreeDiskFolder's own creation. An empty result in any mode
 * but "0" or empty ends in GetSaveFolder.
 */
#include "manager/StorageRules.h"

#include "manager/SaveFolder.h"
#include "platform/Drives.h"
#include "platform/Folders.h"
#include "platform/TextConv.h"
#include "shell/simpleLog.h"
#include "system/SystemInfo.h"

namespace {

std::string BrandDownload(const std::string& root, const std::wstring& brand) {
  // Example: root "/" and brand "<brand>" give "/<brand>/Download/"; an empty brand gives
  // "/Download/".
  return root + (brand.empty() ? std::string() : plat::WideToUtf8(brand) + "/") + "Download/";
}

// Creates and probes a mode's folder; empty (with the mode's warning) when either fails.
std::string Usable(const std::string& folder, const char* mode) {
  if (!MakePackageFolder(folder)) {
    Log(2, "[WARN] InstallerStorageDict=%s: create folder=[%s] failed!", mode, folder.c_str());
    return std::string();
  }
  if (!IsFolderWritable(folder)) {
    Log(2, "[WARN] InstallerStorageDict=%s: folder=[%s] no write access!", mode, folder.c_str());
    return std::string();
  }
  return folder;
}

}  // namespace

std::string DownloadFolderOnDriveOf(const std::string& path, const std::wstring& brand) {
  // Only absolute paths are mapped; a relative path gives an empty result, as does a drive root
  // that is not a directory.
  if (path.empty() || path[0] != '/') return std::string();
  const std::string root = plat::DriveRootOf(path);
  if (root.empty() || !plat::IsDirectory(root)) return std::string();
  return BrandDownload(root, brand);
}

std::string StorageModeFolder(const std::wstring& mode, const std::wstring& brand, const std::string& installFolder) {
  std::string folder;
  if (mode == L"1") {
    Log(3, "[INFO] InstallerStorageDict=1: use max free disk.");
    folder = LargestFreeDiskFolder(brand);
  } else if (mode == L"2") {
    Log(3, "[INFO] InstallerStorageDict=2: prefer system disk.");
    folder = Usable(BrandDownload(plat::SystemDriveRoot(), brand), "2");
  } else if (mode == L"3") {
    Log(3, "[INFO] InstallerStorageDict=3: prefer install path disk.");
    const std::string candidate = DownloadFolderOnDriveOf(installFolder, brand);
    if (!candidate.empty()) folder = Usable(candidate, "3");
  }
  if (!folder.empty()) {
    Log(3, "[INFO] InstallerStorageDict: use folder=[%s].", folder.c_str());
    return folder;
  }
  // An unknown mode such as "7" matches no branch, leaves folder empty and falls back like a
  // failed mode.
  if (mode.empty() || mode == L"0") return std::string();
  Log(2, "[WARN] InstallerStorageDict=%s: fallback to default.", plat::WideToAnsi(mode).c_str());
  return GetSaveFolder(brand, false);
}
