/*
 * Builds, tears down and resets the process-wide install manager and runs its background threads.
 * The constructor relies on ResetForTesting to fill the derived fields and the error-report sink,
 * then creates the download manager with this object as its callback. The track-id query, family
 * lookup, series post and error reports each run on their own thread, with a prepared crash stack.
 * The first three lower their thread priority, and each Start call joins the previous thread of
 * its kind before starting a new one. WaitForBackgroundWork joins them all; StopBackgroundWork
 * first sets the stop flag and cuts API requests, so the joins return without waiting out request
 * time-outs.
 */
#include "manager/QevMgr.h"

#include <chrono>
#include <cwchar>

#include "engine/DownloaderManager.h"
#include "manager/CrashTrack.h"
#include "manager/SaveFolder.h"
#include "platform/crash/CrashHandler.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/TextConv.h"
#include "reporting/CLogReporter.h"
#include "reporting/TrackId.h"
#include "services/ApiCallLimit.h"
#include "services/DownloadStrategy.h"
#include "system/ProductFamily.h"
#include "system/SystemInfo.h"

QevMgr::QevMgr() {
  // Installed-product detection asks the service layer for a product's family.
  SetRelationIdsQuery(&GetRelationProductIds);
  RegisterCrashTrackSummary();
  // Runs before the download manager exists; it also sets the 64-bit flags, the default install
  // folder and m_errorReport.
  ResetForTesting();
  m_pDownMgr = std::make_unique<ns_KDL::DownloaderManager>();
  m_pDownMgr->SetCallBack(this);
}

QevMgr::~QevMgr() {
  StopDownTasks();
  if (m_pDownMgr) {
    // The callback is cleared before the manager is released, so the manager never holds a pointer
    // to this object while it goes away.
    m_pDownMgr->SetCallBack(nullptr);
    m_pDownMgr.reset();
  }
  StopBackgroundWork();
}

void QevMgr::WaitForBackgroundWork() {
  if (m_seriesPost.joinable()) m_seriesPost.join();
  if (m_familyLookup.joinable()) m_familyLookup.join();
  if (m_retentionQuery.joinable()) m_retentionQuery.join();
  if (m_trackIdQuery.joinable()) m_trackIdQuery.join();
  std::vector<std::thread> reports;
  {
    std::lock_guard<std::mutex> guard(m_reportThreadsLock);
    // Taken out under the lock and joined outside it, so a report queued meanwhile is not blocked;
    // it lands in the emptied vector for the next call.
    reports.swap(m_reportThreads);
  }
  for (size_t i = 0; i < reports.size(); ++i) reports[i].join();
}

void QevMgr::StopBackgroundWork() {
  m_stopBackground.store(true);
  StopApiRequests();
  WaitForBackgroundWork();
}

bool QevMgr::WaitForRetention(int ms) const {
  // Polls every 10 ms: ms = 25 sleeps at most three times (30 ms); ms <= 0 only reads the current
  // state.
  for (int waited = 0; !RetentionAnswered() && waited < ms; waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return RetentionAnswered();
}

void QevMgr::StartTrackIdQuery() {
  // Assigning to a still-joinable std::thread calls std::terminate, so the earlier query is joined
  // first.
  if (m_trackIdQuery.joinable()) m_trackIdQuery.join();
  // The id is copied into the lambda, so the thread never reads m_product, which ResetForTesting
  // may replace.
  const std::string productId = plat::WideToAnsi(m_product.ProductID);
  m_trackIdQuery = std::thread([productId] {
    crash::PrepareThreadStack();
    plat::LowerThisThreadsPriority();
    QueryTrackId(productId);
  });
}

void QevMgr::StartFamilyLookup() {
  if (m_familyLookup.joinable()) m_familyLookup.join();
  // A non-numeric ProductID becomes 0.
  const int32_t productId = static_cast<int32_t>(std::wcstol(m_product.ProductID.c_str(), nullptr, 10));
  const std::wstring brand = m_product.ProductBrand;
  m_familyLookup = std::thread([productId, brand] {
    crash::PrepareThreadStack();
    // Its TLS set-up must not take the processor from the window's first frame.
    plat::LowerThisThreadsPriority();
    BuildProductIdList(productId, brand);
  });
}

void QevMgr::StartSeriesPost(const std::string& productId, const std::string& clientSign) {
  if (m_seriesPost.joinable()) m_seriesPost.join();
  // Clears a stop left by an earlier StopBackgroundWork, so the new post is not cut at once.
  m_stopBackground.store(false);
  m_seriesPost = std::thread([this, productId, clientSign] {
    crash::PrepareThreadStack();
    plat::LowerThisThreadsPriority();
    PostSeries(productId, clientSign);
  });
}

QevMgr& QevMgr::Instance() {
  // A function-local static is built once, on first use, even when first used from several
  // threads, and is destroyed at exit, when the destructor joins the threads.
  static QevMgr mgr;
  return mgr;
}

void QevMgr::ResetForTesting() {
  // Joined first so no background thread runs while the fields below are replaced.
  WaitForBackgroundWork();
  m_product = ProductConfig{};
  m_server = ServerConfig{};
  m_bServerAuthentic = false;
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
  // 64-bit when built for 64 bits, or when a 32-bit build runs under WOW64.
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

  m_vecTasks.clear();
  m_pNotify = nullptr;
  m_tFirstRetry.store(0);
  m_bFolderChoice.store(false);
  m_bStopRequested.store(false);
  m_lastForkArgs.clear();
  m_bindItems.clear();
  m_strSetupLogPath.clear();
  SetBannerUrl(std::wstring());
  m_wstrThanksUrl.clear();
  m_wstrLicenseUrl.clear();
  m_wstrLanguages.clear();
  // The same default as InstallTimeSeconds.
  m_nInstallTime = 240;
  m_wstrDotNetMinVer.clear();
  m_wstrDotNetUrl.clear();
  m_strPackageBits.clear();
  m_nStartupProductId = 0;
  m_retention = RetentionService();
  m_bRetentionAnswered.store(false);
  // Undoes the request cut left by StopApiRequests.
  ResumeApiRequestsForTesting();
  m_wstrHostInfoPath.clear();
  m_bForkStarted.store(false);
  {
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_setVerified.clear();
    m_mapErrorCount.clear();
  }
  m_setupRunner = nullptr;
  m_launcher = nullptr;
  // The automatic error report goes out beside the run; WaitForBackgroundWork joins it.
  m_errorReport = [this](const std::string& productId, const std::string& remark) {
    // The version and log path are read when an error is reported, not when the sink is built.
    const std::string version = plat::WideToUtf8(m_server.version);
    const std::string setupLog = SetupLogFolder() + "QEV-" + productId + ".log";
    std::lock_guard<std::mutex> guard(m_reportThreadsLock);
    m_reportThreads.emplace_back([productId, version, setupLog, remark] {
      crash::PrepareThreadStack();
      AutoReportErrorLog(productId, version, setupLog, remark);
    });
  };
}
