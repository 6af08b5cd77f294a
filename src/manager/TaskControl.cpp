// Starting, retrying, stopping and installing the tasks.
#include <unistd.h>

#include <ctime>

#include "engine/CMultiDownloader.h"
#include "manager/InstallJudge.h"
#include "manager/PackageTrust.h"
#include "manager/QevMgr.h"
#include "manager/RunExe.h"
#include "engine/DownloadStatus.h"
#include "platform/Folders.h"
#include "platform/TextConv.h"
#include "reporting/AnalyticsReporter.h"
#include "reporting/TrackRecord.h"
#include "shell/simpleLog.h"
#include "system/InstalledProducts.h"
#include "system/SystemInfo.h"

namespace {

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

std::string Narrow(const std::wstring& text) { return plat::WideToAnsi(text); }

}  // namespace

// Each check here comes before anything is fetched, in this order. A file name that fails the path
// test stops the task before the trust verdict is asked for. A NotHttp verdict fails with a
// parameter error. A NoTrustedDigest verdict also marks the task refused and fails it as an MD5
// failure. Only a task that passes every check reaches the engine, and only then is its address
// counted as a CDN URL.
void QevMgr::AddToDownloader(DownTask& task) {
  // The engine names the file after the address; a name that could leave the folder is
  // refused before anything is fetched.
  if (!plat::IsSafePathComponent(FileNameOfUrl(task.wstrUrl))) {
    Log(1, "[ERROR] QevMgr StartDownTask, bad file name in url=[%s].", Narrow(task.wstrUrl).c_str());
    OnFailed(task.nTaskId, ns_KDL::DS_PARAMETER_ERROR);
    return;
  }
  // Root runs what this fetches: only a package the maker's published digest or verified
  // https vouches for is fetched at all.
  const PackageTrust trust =
      JudgePackageTrust({task.wstrUrl, task.wstrMd5List, task.bUrlAuthentic, task.bDigestAuthentic});
  if (trust == PackageTrust::NotHttp) {
    Log(1, "[ERROR] QevMgr StartDownTask, not an http or https address, url=[%s].", Narrow(task.wstrUrl).c_str());
    OnFailed(task.nTaskId, ns_KDL::DS_PARAMETER_ERROR);
    return;
  }
  if (trust == PackageTrust::NoTrustedDigest) {
    Log(1, "[ERROR] QevMgr StartDownTask, no trusted digest for pid=[%d], url=[%s].", task.nTaskId,
        Narrow(task.wstrUrl).c_str());
    // bRefused is set only for the missing-digest case, not for a bad name or a non-http address;
    // RetryDownTask clears it again.
    task.bRefused = true;
    OnFailed(task.nTaskId, ns_KDL::DS_MD5_FAILED);
    return;
  }
  // The folder is copied under m_taskFieldsLock, the lock RetryDownTask holds while it rewrites
  // the task, so the engine receives one consistent value even if the folder fields change during
  // the call.
  std::wstring saveFolder;
  {
    std::lock_guard<std::mutex> lock(m_taskFieldsLock);
    saveFolder = task.wstrSaveFolder;
  }
  // A package that has an MD5 digest keeps any partial file and may resume from it. A failed
  // unlink, for example because no partial file exists, is passed over silently; only a removal is
  // logged.
  if (trust == PackageTrust::Https && !HasMd5Digest(task.wstrMd5List)) {
    // Without a digest only this run's verified transfer vouches for the bytes, so an
    // earlier run's partial file is not resumed.
    const std::string partial =
        plat::WideToUtf8(saveFolder + FileNameOfUrl(task.wstrUrl) + ns_KDL::CMultiDownloader::kTempSuffix);
    if (::unlink(partial.c_str()) == 0) Log(3, "[INFO] QevMgr StartDownTask, partial package without digest removed.");
  }
  m_pDownMgr->AddTask(task.wstrUrl.c_str(), saveFolder.c_str(), L"", task.nTaskId,
                      task.wstrConfiguredVersion.c_str(), task.wstrMd5List.c_str(), 0, task.nStrategyFlags,
                      task.nSliceCount, task.nConcurrency);
  TrackRecord::Instance().CountCdnUrl(plat::WideToUtf8(task.wstrUrl));
}

// Tasks of the given type go to AddToDownloader in vector order. A task refused there is failed
// through OnFailed, but the loop still goes on to the rest. Status is set to "1" whenever a
// downloader exists, even when no task matched or every task was refused. Without a downloader
// nothing is queued and Status is left as it was.
void QevMgr::StartDownTask(int32_t type) {
  if (!m_pDownMgr) {
    Log(1, "[ERROR] function interface is null.");
    return;
  }
  for (DownTask& task : m_vecTasks) {
    if (task.nType != type) continue;
    Log(3, "[INFO] QevMgr StartDownTask: %d, %s, %s, %s", task.nTaskId, Narrow(TaskSaveFolder(task.nTaskId)).c_str(),
        Narrow(task.wstrConfiguredVersion).c_str(), Narrow(task.wstrMd5List).c_str());
    AddToDownloader(task);
  }
  m_runConfig.Set(&RunConfig::Status, L"1");
}

// A task that is already verified and whose file is still a regular file on disk is not downloaded
// again. Setting its install state back to 0 makes the next InstallTask run install it again. Any
// other task has its counters reset, loses its verified mark, and is queued anew.
void QevMgr::RetryDownTask(int32_t taskId) {
  DownTask* task = FindTask(taskId);
  if (!task) return;
  if (IsVerified(taskId) && !task->wstrFullPath.empty() && plat::IsRegularFile(plat::WideToUtf8(task->wstrFullPath))) {
    task->nInstallState = 0;
    return;
  }
  // The window may be changing the folder fields at this moment: the whole copy is made
  // under their lock.
  std::unique_lock<std::mutex> fields(m_taskFieldsLock);
  // The reset covers only the listed fields. nDownAttempts and nInstallAttempts carry over, so on
  // a retry InstallOne skips the first-attempt download report, and the dotnet registry rule keeps
  // counting attempts.
  DownTask reset = *task;
  reset.llTotalSize = reset.llDownloadedSize = reset.llSpeed = 0;
  reset.tDownStart = reset.tDownEnd = reset.tLastRetry = reset.tAttemptEnd = 0;
  reset.nDownState = reset.nDownError = reset.nRetryCount = 0;
  reset.tInstallStart = reset.tInstallEnd = 0;
  reset.nInstallState = reset.nInstallResult = 0;
  reset.nThreadCount = reset.nBufferSize = 0;
  // With bRequired forced true, a retried optional dependent task no longer counts as done in
  // InstallTask when it fails.
  reset.bRequired = true;
  reset.bUnsafeFileName = false;
  reset.bRefused = false;
  // With the hash cleared, RunSetup refuses to run the package until a new hash is stored, unless
  // a test runner is set.
  reset.strRunSha256.clear();
  *task = reset;
  fields.unlock();
  {
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_setVerified.erase(taskId);
  }
  m_bForkStarted.store(false);
  // The downloader is checked only after the reset. Without a downloader the task stays reset and
  // unverified but is never queued.
  if (!m_pDownMgr) {
    Log(1, "[ERROR] function interface is null.");
    return;
  }
  AddToDownloader(*task);
}

void QevMgr::StopDownTasks() {
  // The stop flag is set before the downloader is checked, so a setup run that was given
  // &m_bStopRequested sees the request even when no downloader exists.
  m_bStopRequested.store(true);
  if (!m_pDownMgr) return;
  for (const DownTask& task : m_vecTasks) m_pDownMgr->RemoveTask(task.nTaskId);
}

void QevMgr::StopDownloaderManager() {
  m_bStopRequested.store(true);
  if (m_pDownMgr) m_pDownMgr->Stop();
}

// The old manager is detached from this object as its callback before it is stopped. The new
// manager is attached only when one is given; a null manager leaves no downloader at all.
void QevMgr::SetDownloaderManagerForTesting(std::unique_ptr<ns_KDL::IDownloaderManager> manager) {
  if (m_pDownMgr) {
    m_pDownMgr->SetCallBack(nullptr);
    m_pDownMgr->Stop();
  }
  m_pDownMgr = std::move(manager);
  if (m_pDownMgr) m_pDownMgr->SetCallBack(this);
}

// Installing is blocked only when PrivacyPost is "1" and the folder-choice flag is also set; with
// PrivacyPost "0", installing is allowed whatever the flag holds.
bool QevMgr::InstallAllowed() const { return m_product.PrivacyPost != L"1" || !m_bFolderChoice.load(); }

// A test runner, when one is set, is used in place of the hash check and RunExe. Otherwise an
// empty hash returns -1 without running the file.
int QevMgr::RunSetup(const std::string& file, const std::wstring& parameters, const std::string& sha256) {
  if (m_setupRunner) return m_setupRunner(file, parameters);
  if (sha256.empty()) {
    Log(1, "[ERROR] QevMgr InstallTask, package was never verified, not run: %s", file.c_str());
    return -1;
  }
  return RunExe(file, parameters, false, &m_bStopRequested, sha256);
}

// Only the first attempt (nInstallAttempts 0) sends the download report and the install-begin and
// pop events. Every attempt marks the task as installing (state 1) and runs the setup with its
// hash. An interrupted run returns the task to state 0. Any other exit code goes to JudgeInstall,
// whose state and result replace the task's own.
void QevMgr::InstallOne(DownTask& task) {
  Log(3, "[INFO] QevMgr InstallTask pid: %d", task.nTaskId);
  AnalyticsReporter& analytics = AnalyticsReporter::Instance();
  const bool firstInstall = TrackRecord::Instance().firstInstall.load();
  if (task.nInstallAttempts == 0) {
    const int64_t duration = StepSeconds(task.tDownStart, task.tDownEnd);
    DownloadReport report;
    report.type = TaskTypeName(task.nType);
    report.state = "finish";
    report.domain = HostOfUrl(task.wstrUrl);
    report.duration = static_cast<int>(duration);
    // Speed is total bytes over seconds, for example 50,000,000 bytes in 100 s gives 500,000. A
    // zero duration reports 0 instead of dividing by zero.
    report.speed = duration > 0 ? static_cast<int>(task.llTotalSize / duration) : 0;
    report.resumedown = m_runConfig.resumed ? 1 : 0;
    report.times = task.nDownAttempts + 1;
    report.thread = task.nThreadCount;
    report.buffer = task.nBufferSize;
    report.networkTier = task.strNetworkTier;
    report.strategyVersion = task.strStrategyLabel;
    report.packageTier = task.strPackageTierMin + "-" + task.strPackageTierMax;
    if (task.nSliceCount > 0) {
      // The chunk size is whole MiB per slice, rounded down: 104,857,600 bytes in 3 slices gives
      // 33.
      report.chunkSize = std::to_string(task.llTotalSize / task.nSliceCount / 1024 / 1024);
    }
    report.chunkCnt = task.nSliceCount;
    report.concurrencyCnt = task.nConcurrency;
    analytics.ReportDownload(report);
    analytics.ReportInstall(TaskTypeName(task.nType), "begin", 1, 0, 0, 0, "", firstInstall);
    analytics.ReportPop("installing");
  }
  task.tInstallStart = Now();
  task.nInstallState = 1;

  const std::string file = plat::WideToUtf8(task.wstrFullPath);
  if (!task.wstrCompatLayer.empty()) SetCompatLayer(file, task.wstrCompatLayer);
  const int res = RunSetup(file, TaskInstallCmd(task.nTaskId), task.strRunSha256);
  // An interrupted run records no result or end time, and InstallTask sends no notification for
  // it.
  if (res == kRunExeInterrupted) {
    // The installer is stopping; the setup program finishes on its own.
    task.nInstallState = 0;
    return;
  }
  Log(3, "[INFO] QevMgr InstallTask res: %d", res);
  task.nInstallResult = res;

  JudgeInput in;
  in.taskId = task.nTaskId;
  in.exitCode = res;
  in.installAttempts = task.nInstallAttempts;
  in.configuredVersion = task.wstrConfiguredVersion;
  in.packageVersion = task.wstrPackageVersion;
  if (res != 0) {
    TrackRecord::Instance().AddStepNote(plat::Format("install_err_%d", task.nTaskId), std::to_string(res), false);
    // The registry is read only after a failure. For the dotnet task it is read only while
    // nInstallAttempts is 0 or 1; from then on the judge gets registered false and no installed
    // versions.
    if (task.nTaskId != kDotNetTaskId || task.nInstallAttempts <= 1) {
      std::wstring version;
      in.registered =
          GetProductInstalledWithKey(plat::Hive::LocalMachine, task.nTaskId, m_product.ProductBrand, L"Version", version);
      if (in.registered) in.installedVersions = GetAllProductInstalledVersions(m_product.ProductBrand, task.nTaskId);
    }
  }
  const JudgeResult judged = JudgeInstall(in);
  if (!judged.logLine.empty()) Log(2, "%s", judged.logLine.c_str());
  task.tInstallEnd = Now();
  task.nInstallState = judged.installState;
  task.nInstallResult = judged.result;

  // State 2 is counted as error 2000 plus the result, so result 5 gives 2005. The file is deleted
  // only when the package is not verified; any other state sends the finish report instead.
  if (task.nInstallState == 2) {
    CountError(2000 + judged.result, task.nTaskId, "install err", judged.result);
    // A package that did not match its MD5 in this run is fetched afresh on a retry.
    if (!IsVerified(task.nTaskId) && !file.empty()) ::unlink(file.c_str());
  } else {
    const int64_t duration = StepSeconds(task.tInstallStart, task.tInstallEnd);
    analytics.ReportInstall(TaskTypeName(task.nType), "finish", task.nInstallAttempts + 1, 0,
                            static_cast<int>(duration), judged.result, SetupExitCodeText(judged.result), firstInstall);
  }
}

// Counts the tasks of one type. Those downloaded (state 3) and not yet installing (state 0) are
// installed in vector order. A task is done when it is installed (state 3), or when it is an
// optional dependent whose download or install failed (state 2). For example, two installed tasks
// plus one optional dependent whose download failed gives {true, 3}. No tasks of the type gives
// {true, 0}.
std::pair<bool, int32_t> QevMgr::InstallTask(int32_t type) {
  int32_t count = 0, done = 0;
  for (DownTask& task : m_vecTasks) {
    if (task.nType != type) continue;
    ++count;
    if (task.nDownState == 3 && task.nInstallState == 0) {
      InstallOne(task);
      Log(3, "[INFO] QevMgr InstallTask: %d, %d, %d, %d, %d", count, task.nType, task.bRequired ? 1 : 0,
          static_cast<int32_t>(task.nDownState), static_cast<int32_t>(task.nInstallState));
      // The notification passes 0 for an installed task and the result otherwise; a task that went
      // back to state 0 is not notified.
      if (task.nInstallState != 0 && m_pNotify) {
        m_pNotify->OnInstall(task, task.nInstallState == 3 ? 0 : task.nInstallResult);
      }
    }
    const bool optionalFailed =
        task.nType == PT_DEPENDENT && !task.bRequired && (task.nDownState == 2 || task.nInstallState == 2);
    if (task.nInstallState == 3 || optionalFailed) ++done;
  }
  return {done == count, count};
}
