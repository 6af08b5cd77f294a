// The download engine's news about each task, on that task's download thread.
#include <unistd.h>

#include <cctype>
#include <ctime>

#include "engine/DownloadStatus.h"
#include "engine/Sha256.h"
#include "manager/QevMgr.h"
#include "platform/Folders.h"
#include "platform/TextConv.h"
#include "reporting/AnalyticsReporter.h"
#include "reporting/TrackRecord.h"
#include "shell/simpleLog.h"
#include "system/SystemInfo.h"

namespace {

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

std::string Narrow(const std::wstring& text) { return plat::WideToAnsi(text); }

void StepNote(const std::string& key, const std::string& value, bool quoted) {
  TrackRecord::Instance().AddStepNote(key, value, quoted);
}

}  // namespace

// A linear search by id that returns null for an id no task has. It takes no lock, so callers that
// touch shared folder fields lock m_taskFieldsLock themselves.
const DownTask* QevMgr::FindTask(int32_t taskId) const {
  for (const DownTask& task : m_vecTasks) {
    if (task.nTaskId == taskId) return &task;
  }
  return nullptr;
}

DownTask* QevMgr::FindTask(int32_t taskId) {
  // The non-const form reuses the const search and casts the result back; the object itself is
  // non-const here.
  return const_cast<DownTask*>(static_cast<const QevMgr*>(this)->FindTask(taskId));
}

void QevMgr::SetTaskSaveFolder(int32_t taskId, const std::wstring& folder) {
  std::lock_guard<std::mutex> lock(m_taskFieldsLock);
  // An unknown id changes nothing.
  if (DownTask* task = FindTask(taskId)) task->wstrSaveFolder = folder;
}

std::wstring QevMgr::TaskSaveFolder(int32_t taskId) const {
  std::lock_guard<std::mutex> lock(m_taskFieldsLock);
  const DownTask* task = FindTask(taskId);
  // Returns a copy made under the lock, empty for an unknown id.
  return task ? task->wstrSaveFolder : std::wstring();
}

std::wstring QevMgr::TaskInstallCmd(int32_t taskId) const {
  std::lock_guard<std::mutex> lock(m_taskFieldsLock);
  const DownTask* task = FindTask(taskId);
  return task ? task->wstrInstallCmd : std::wstring();
}

void QevMgr::SendAggregateProgress() {
  int64_t total = 0, downloaded = 0;
  int32_t underWay = 0;
  for (const DownTask& task : m_vecTasks) {
    total += task.llTotalSize;
    downloaded += task.llDownloadedSize;
    // A task counts as under way only when both sizes are positive. Example: tasks at 50/100 and
    // 0/200 give total 300, downloaded 50, count 2, under way 1.
    if (task.llDownloadedSize > 0 && task.llTotalSize > 0) ++underWay;
  }
  if (m_pNotify) m_pNotify->OnDownloadProgress(total, downloaded, static_cast<int32_t>(m_vecTasks.size()), underWay);
}

void QevMgr::CountError(int32_t key, int32_t taskId, const char* what, int32_t code) {
  {
    std::lock_guard<std::mutex> guard(m_stateLock);
    // Only the first error for each key is reported; later ones only raise the count that
    // ErrorCount reads. The report is sent outside the lock.
    if (++m_mapErrorCount[key] > 1) return;
  }
  const std::string remark = "pid=" + std::to_string(taskId) + ", " + what + "=" + std::to_string(code);
  if (m_errorReport) m_errorReport(std::to_string(taskId), remark);
}

int32_t QevMgr::ErrorCount(int32_t key) const {
  std::lock_guard<std::mutex> guard(m_stateLock);
  const auto it = m_mapErrorCount.find(key);
  return it == m_mapErrorCount.end() ? 0 : it->second;
}

bool QevMgr::IsVerified(int32_t taskId) const {
  std::lock_guard<std::mutex> guard(m_stateLock);
  return m_setVerified.count(taskId) != 0;
}

void QevMgr::OnFileName(int32_t taskId, const wchar_t* fileName) {
  DownTask* task = FindTask(taskId);
  if (!task) return;
  const std::wstring name = fileName ? fileName : L"";
  // Checked before anything is stored, so a refused name never reaches wstrFileName or
  // wstrFullPath.
  if (!plat::IsSafePathComponent(name)) {
    // Never joined to the folder: the download is failed with the parameter error when it ends.
    Log(1, "[ERROR] refuse file name=[%s], task_id=[%d].", Narrow(name).c_str(), taskId);
    task->bUnsafeFileName = true;
    return;
  }
  task->wstrFileName = name;
  {
    std::lock_guard<std::mutex> lock(m_taskFieldsLock);
    // The folder is read under m_taskFieldsLock because SetTaskSaveFolder and SetTasksSaveFolder
    // may change it from another thread.
    task->wstrFullPath = task->wstrSaveFolder + name;
  }
  if (task->nType == PT_PRODUCT) {
    // For the product package the run configuration records the full path plus ".~P2S".
    m_runConfig.SetAndWrite(&RunConfig::TmpPackagePath, task->wstrFullPath + L".~P2S", m_bFork);
  }
}

void QevMgr::OnTotalSize(int32_t taskId, int64_t totalSize) {
  if (DownTask* task = FindTask(taskId)) task->llTotalSize = totalSize;
}

void QevMgr::OnProgress(int32_t taskId, int64_t downloaded, int64_t total, int32_t bytesPerSecond) {
  DownTask* task = FindTask(taskId);
  if (!task) return;
  task->llDownloadedSize = downloaded;
  task->llTotalSize = total;
  task->llSpeed = bytesPerSecond;
  // Every progress call recomputes the totals over all tasks and tells the window.
  SendAggregateProgress();
}

void QevMgr::OnFinished(int32_t taskId, int32_t result) {
  DownTask* task = FindTask(taskId);
  if (!task) return;
  if (task->bUnsafeFileName) {
    OnFailed(taskId, ns_KDL::DS_PARAMETER_ERROR);
    return;
  }
  // Results 0 and 1 are treated as success here; a digest mismatch turns them into DS_MD5_FAILED.
  if ((result == 0 || result == 1) && Sha256Mismatch(*task)) {
    OnFailed(taskId, ns_KDL::DS_MD5_FAILED);
    return;
  }
  if (result == 0 || result == 1) {
    // What was verified is what runs: each run compares the file with this first.
    task->strRunSha256 = task->wstrFullPath.empty() ? std::string() : ns_KDL::Sha256OfFile(plat::WideToUtf8(task->wstrFullPath));
  }
  // Other result codes still reach the window and still mark the task finished below.
  if (m_pNotify) m_pNotify->OnFinished(*task, result);
  task->llDownloadedSize = task->llTotalSize;
  task->tDownEnd = Now();
  // A missing path leaves the version empty.
  std::wstring version;
  if (!task->wstrFullPath.empty()) GetFileVersion(plat::WideToUtf8(task->wstrFullPath), version);
  task->wstrPackageVersion = version;
  // Last: the install worker takes the task once it reads this, and with it what was stored
  // before.
  task->nDownState = 3;
  // Downloaded now or found present.
  if (m_pNotify && (result == 0 || result == 1)) m_pNotify->OnDownloaded(*task);
  // The dependent's entry of the track record has no version member to take it.
  SendAggregateProgress();
  StartForkWhenSetDownloaded();
}

void QevMgr::StartForkWhenSetDownloaded() {
  // exchange(true) lets StartForkInstall run at most once, even when two download threads complete
  // the set together.
  if (WholeSetDownloaded(m_vecTasks) && !m_bForkStarted.exchange(true)) StartForkInstall();
}

bool QevMgr::Sha256Mismatch(const DownTask& task) const {
  // Without an expected digest or a path, nothing is checked and the download stands.
  if (task.wstrSha256.empty() || task.wstrFullPath.empty()) return false;
  const std::string path = plat::WideToUtf8(task.wstrFullPath);
  const std::string actual = ns_KDL::Sha256OfFile(path);
  std::string expected = plat::WideToUtf8(task.wstrSha256);
  // The expected digest is lower-cased before the comparison; an empty actual digest counts as a
  // mismatch.
  for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!actual.empty() && actual == expected) {
    Log(3, "[INFO] QevMgr, check sha256 ok, pid=[%d].", task.nTaskId);
    return false;
  }
  // On a mismatch the file is deleted before true is returned, so its path no longer names the
  // rejected bytes.
  Log(1, "[ERROR] QevMgr, check sha256 failed! pid=[%d], file_sha256=[%s], expected=[%s].", task.nTaskId,
      actual.c_str(), expected.c_str());
  ::unlink(path.c_str());
  return true;
}

void QevMgr::OnFailed(int32_t taskId, int32_t code) {
  DownTask* task = FindTask(taskId);
  if (!task) return;
  task->nDownError = code;
  task->tDownEnd = Now();
  task->nDownState = 2;  // last, as above
  int32_t passed = code;
  const bool optional = task->nType == PT_DEPENDENT && !task->bRequired;
  // An optional dependent's failure goes only to the track record; the window gets result 0 and no
  // error is counted.
  if (optional) {
    TrackRecord::Instance().SetBoundDownFail(taskId, code);
    passed = 0;
  } else {
    // Keys are offset by 1000: download code 7 is counted under key 1007.
    CountError(1000 + code, taskId, "download err", code);
  }
  if (m_pNotify) m_pNotify->OnFinished(*task, passed);
  // An optional dependent given up last closes the set as a download would.
  if (optional) StartForkWhenSetDownloaded();
}

void QevMgr::OnSegmentEvent(int32_t, int32_t, int32_t, int64_t) {}

void QevMgr::OnStarted(int32_t taskId) {
  DownTask* task = FindTask(taskId);
  if (!task) return;
  // State 1 marks the download started; 2 (failed) and 3 (finished) are set in OnFailed and
  // OnFinished.
  task->nDownState = 1;
  task->tDownStart = Now();
}

void QevMgr::OnSegmentHost(int32_t, const char* address) {
  TrackRecord::Instance().CountCdnAddress(address ? address : "");
}

void QevMgr::OnRetry(int32_t taskId, int32_t retry) {
  SetTrackInt("retrytips", retry);
  DownTask* task = FindTask(taskId);
  const int64_t now = Now();
  int64_t unset = 0;
  // compare_exchange from 0 stores only the first retry time across all tasks; it runs before the
  // task lookup, so an unknown id still sets it.
  m_tFirstRetry.compare_exchange_strong(unset, now);
  if (!task) return;
  task->tLastRetry = now;
  task->nRetryCount = retry;
}

void QevMgr::OnAttemptEnd(int32_t taskId, int32_t, int32_t) {
  if (DownTask* task = FindTask(taskId)) task->tAttemptEnd = Now();
}

void QevMgr::OnFileMd5(int32_t taskId, const char* md5) {
  const std::string text = md5 ? md5 : "";
  // The MD5 text goes both to the track record's downpackagemd5 and to a per-task step note.
  TrackRecord::Instance().SetText("downpackagemd5", plat::Utf8ToWide(text));
  StepNote(plat::Format("filemd5_%d", taskId), text, true);
}

void QevMgr::OnMd5Matched(int32_t taskId) {
  StepNote(plat::Format("matchmd5_%d", taskId), "1", true);
  // m_setVerified is shared with IsVerified, which reads it under the same lock.
  std::lock_guard<std::mutex> guard(m_stateLock);
  m_setVerified.insert(taskId);
}

void QevMgr::OnFileOperationFailed(int32_t taskId, int32_t kind, int32_t error) {
  StepNote(plat::Format("pkg_opt_failed_%d", taskId), plat::Format("%d-%d", kind, error), true);
}

void QevMgr::OnGetInfoFailed(int32_t taskId, int32_t code) {
  Log(3, "[INFO] get pkg info failed! task_id=[%d], err=[%d].", taskId, code);
  StepNote(plat::Format("get_pkg_info_failed_%d", taskId), std::to_string(code), false);
}

void QevMgr::OnDnsCacheCleared(int32_t taskId, int32_t status) {
  Log(3, "[INFO] clear dns cache, task_id=[%d], err=[%d].", taskId, status);
  StepNote(plat::Format("clear_dns_cache_%d", taskId), std::to_string(status), false);
}

void QevMgr::OnDnsResolved(int32_t, const char* domain, const char* addresses) {
  const std::string d = domain ? domain : "";
  const std::string a = addresses ? addresses : "";
  Log(3, "[INFO] query dns, domain=[%s], ips=[%s].", d.c_str(), a.c_str());
  AnalyticsReporter::Instance().ReportDns(d, a);
}

void QevMgr::OnPrepare(int32_t taskId) {
  Log(3, "[INFO] prepare download, task_id=[%d].", taskId);
  DownTask* task = FindTask(taskId);
  // Only a task's first preparation is reported: no attempts yet and state still 0.
  if (!task || task->nDownAttempts != 0 || task->nDownState != 0) return;
  DownloadReport report;
  report.type = TaskTypeName(task->nType);
  report.state = "begin";
  report.domain = HostOfUrl(task->wstrUrl);
  report.resumedown = m_runConfig.resumed ? 1 : 0;
  report.thread = task->nThreadCount;
  report.buffer = task->nBufferSize;
  report.strategyVersion = task->strStrategyLabel;
  report.networkTier = task->strNetworkTier;
  if (!task->strPackageTierMin.empty() || !task->strPackageTierMax.empty()) {
    // Either bound being present gives "min-max" with the missing side left empty, for example
    // "3-".
    report.packageTier = task->strPackageTierMin + "-" + task->strPackageTierMax;
  }
  report.chunkCnt = task->nSliceCount;
  report.concurrencyCnt = task->nConcurrency;
  AnalyticsReporter::Instance().ReportDownload(report);
}

void QevMgr::OnThreadBuffer(int32_t taskId, int32_t threads, int32_t bufferSize) {
  Log(3, "[INFO] download, task_id=[%d], thread=[%d], buffer=[%d].", taskId, threads, bufferSize);
  DownTask* task = FindTask(taskId);
  if (!task) return;
  task->nThreadCount = threads;
  task->nBufferSize = bufferSize;
}
