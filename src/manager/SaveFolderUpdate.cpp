// Moving the package folder when its disk is too small or the install folder moved, and
// the space checks the window makes before installing.
#include "manager/DiskSpace.h"
#include "manager/QevMgr.h"
#include "manager/SaveFolder.h"
#include "manager/StorageRules.h"
#include "platform/Drives.h"
#include "platform/Folders.h"
#include "platform/TextConv.h"
#include "shell/simpleLog.h"
#include "system/SystemInfo.h"

void QevMgr::SetTasksSaveFolder() {
  // Held under m_taskFieldsLock, the lock OnFileName and TaskSaveFolder also take, so no task
  // reads a half-written folder string.
  std::lock_guard<std::mutex> lock(m_taskFieldsLock);
  for (DownTask& task : m_vecTasks) task.wstrSaveFolder = plat::Utf8ToWide(m_strConfigFolder);
}

std::string QevMgr::ChosenInstallFolder() const {
  const std::wstring chosen = m_runConfig.Get(&RunConfig::InstallPath);
  // An empty InstallPath in the run configuration falls back to the default install folder.
  return chosen.empty() ? m_strDefaultInstallFolder : plat::WideToUtf8(chosen);
}

void QevMgr::UpdateSaveFolder() {
  const uint64_t free = FolderFreeBytes(m_strConfigFolder);
  // Example: a 2 GB package with 1.5 GB free moves the folder; exactly 2 GB free keeps it.
  if (free < m_ullPackageSize) {
    Log(2, "[WARN] update save folder, dir=[%s], disk_free_size=[%lld]", m_strConfigFolder.c_str(),
        static_cast<long long>(free));
    const std::string largest = LargestFreeDiskFolder(m_product.ProductBrand);
    if (largest.empty()) {
      Log(1, "[ERROR] update save folder, not enough disk space.");
    } else {
      m_strConfigFolder = largest;
    }
  }
  // Called whether or not the folder moved, so afterwards every task's save folder matches
  // m_strConfigFolder.
  SetTasksSaveFolder();
}

void QevMgr::UpdateInstallerStorageFolder() {
  // Only storage mode "3" follows the install folder; other modes keep the folder chosen earlier.
  if (m_product.InstallerStorageDirectory != L"3") return;
  const std::string install = ChosenInstallFolder();
  // A path shorter than two characters or not starting with '/' is skipped, so "/" alone never
  // decides the drive.
  if (install.size() < 2 || install[0] != '/') {
    Log(2, "[WARN] UpdateInstallerStorageFolder: install path empty, skip.");
    return;
  }
  const std::string folder = DownloadFolderOnDriveOf(install, m_product.ProductBrand);
  if (folder.empty()) {
    Log(2, "[WARN] UpdateInstallerStorageFolder: disk=[%s] not exist, skip.", install.c_str());
    return;
  }
  // The checks run in order (create, write probe, compare) and the switch happens only after all
  // of them pass; free space is not checked here.
  if (!MakePackageFolder(folder)) {
    Log(2, "[WARN] UpdateInstallerStorageFolder: create folder=[%s] failed, skip.", folder.c_str());
    return;
  }
  if (!IsFolderWritable(folder)) {
    Log(2, "[WARN] UpdateInstallerStorageFolder: folder=[%s] no write access, skip.", folder.c_str());
    return;
  }
  if (folder == m_strConfigFolder) {
    Log(3, "[INFO] UpdateInstallerStorageFolder: folder unchanged=[%s].", folder.c_str());
    return;
  }
  Log(3, "[INFO] UpdateInstallerStorageFolder: old=[%s], new=[%s].", m_strConfigFolder.c_str(), folder.c_str());
  m_strConfigFolder = folder;
  SetTasksSaveFolder();
}

uint64_t QevMgr::InstallSpaceNeeded(const std::string& folder) const {
  const std::string packageDrive = plat::DriveRootOf(m_strConfigFolder);
  // The drives count as the same only when both roots are found and equal; an unknown package
  // drive counts as different.
  const bool sameDrive = !packageDrive.empty() && plat::DriveRootOf(folder) == packageDrive;
  return InstallSpaceEstimate(m_ullPackageSize, sameDrive);
}

bool QevMgr::CheckSpace(const std::string& folder, bool withInstall) const {
  const uint64_t free = FolderFreeBytes(folder);
  // Without the install, only the package must fit; free space equal to the package size passes.
  if (!withInstall) {
    if (free >= m_ullPackageSize) return true;
    Log(2, "[WARN] check install space size failed! dir=[%s], free=[%lld], pkg_size=[%lld]", folder.c_str(),
        static_cast<long long>(free), static_cast<long long>(m_ullPackageSize));
    return false;
  }
  // With the install, the estimate depends on whether the install folder shares the package
  // folder's drive.
  const uint64_t estimate = InstallSpaceNeeded(folder);
  if (free >= estimate) return true;
  Log(2, "[WARN] check install space size failed! dir=[%s], free=[%lld], estimate=[%lld]", folder.c_str(),
      static_cast<long long>(free), static_cast<long long>(estimate));
  return false;
}
