#include "manager/QevMgr.h"

#include "manager/CrashTrack.h"
#include "platform/Folders.h"
#include "services/DownloadStrategy.h"
#include "system/ProductFamily.h"
#include "system/SystemInfo.h"

QevMgr::QevMgr() {
  // Installed-product detection asks the service layer for a product's family.
  SetRelationIdsQuery(&GetRelationProductIds);
  RegisterCrashTrackSummary();
  ResetForTesting();
}

QevMgr::~QevMgr() { StopBackgroundWork(); }

void QevMgr::WaitForBackgroundWork() {
  if (m_seriesPost.joinable()) m_seriesPost.join();
}

void QevMgr::StopBackgroundWork() {
  m_stopBackground.store(true);
  WaitForBackgroundWork();
}

void QevMgr::StartSeriesPost(const std::string& productId, const std::string& clientSign) {
  WaitForBackgroundWork();
  m_stopBackground.store(false);
  m_seriesPost = std::thread([this, productId, clientSign] { PostSeries(productId, clientSign); });
}

QevMgr& QevMgr::Instance() {
  static QevMgr mgr;
  return mgr;
}

void QevMgr::ResetForTesting() {
  WaitForBackgroundWork();
  m_product = ProductConfig{};
  m_runConfig.Status.clear();
  m_runConfig.JoinExp.clear();
  m_runConfig.SelectLang.clear();
  m_runConfig.InstallPath.clear();
  m_runConfig.AgreeExtInstall.clear();
  m_runConfig.TmpPackagePath.clear();
  m_runConfig.resumed = false;
  m_runConfig.fileName.clear();
  m_bFork = false;
  m_wstrHostVersion.clear();
  m_hostHwnd.reset();
  m_mainHwnd = 0;
  m_bIs64BitSystem = sizeof(void*) == 8 || IsWow64();
  m_bIsArm64 = IsArm64();
  std::string folder32, folder64;
  GetProgramFilesFolders(folder32, folder64);
  m_strDefaultInstallFolder = m_bIs64BitSystem ? folder64 : folder32;
  m_strConfigFolder.clear();
  m_wstrClipboardText.clear();
  m_wstrServerProductVersion.clear();
  m_wstrServerProductName.clear();
  m_ullPackageSize = 0;
}
