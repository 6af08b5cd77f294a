// The download thread of CMultiDownloader: attempts, their waits, their endings. Segment
// handling is in CMultiDownloaderSegments.cpp, host and size in CMultiDownloaderHost.cpp.
#include "engine/CMultiDownloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "engine/AttemptPolicy.h"
#include "engine/CCompletion.h"
#include "engine/CResumeTrailer.h"
#include "engine/Url.h"
#include "engine/UrlForLog.h"
#include "platform/SystemCounters.h"
#include "platform/TextConv.h"
#include "platform/crash/CrashHandler.h"
#include "shell/simpleLog.h"

namespace ns_KDL {
CMultiDownloader::CMultiDownloader() = default;

// Teardown order matters: cancelling first ends any wait and every segment, so the download thread
// can be joined. Trailer writers are then joined before the segments are released, and the file is
// closed only after that, so no writer is left with a closed descriptor.
CMultiDownloader::~CMultiDownloader() {
  CancelDownload();
  if (m_thread.joinable()) m_thread.join();
  JoinTrailerWriters();
  ReleaseSegments();
  m_file.Close();
}

// A disabled config is still stored, but it leaves the thread count, buffer and maximum
// concurrency alone; CalculateThreadBuffer then picks threads and buffer from the available memory
// instead.
void CMultiDownloader::SetDownloadConfig(const DownloadConfig& config) {
  m_config = config;
  if (!config.enabled) return;
  m_threadCount.store(config.concurrency);
  m_bufferSize = config.bufferSize;
  m_maxConcurrency = config.maxConcurrency;
  Log(3,
      "[INFO] multi, SetDownloadConfig, segments=[%d], concurrent=[%d], maxConcurrent=[%d], "
      "buffer=[%d], connectTimeout=[%ld], lowSpeedTime=[%ld].",
      config.segments, config.concurrency, config.maxConcurrency, config.bufferSize,
      static_cast<long>(config.connectTimeout), static_cast<long>(config.lowSpeedTime));
}

void CMultiDownloader::SetMd5(const std::string& md5) { m_md5 = plat::ToUpperAscii(md5); }

bool CMultiDownloader::StartDownload(int32_t taskId, const std::string& url,
                                     const std::string& folder) {
  Log(3, "[INFO] multi, download id=[%d], url=[%s], dir=[%s].", taskId, UrlForLog(url).c_str(),
      folder.c_str());
  // Because m_started is never reset, a second call returns false without touching the task's
  // fields, even after the first download thread has ended.
  if (m_started.exchange(true)) return false;
  m_taskId = taskId;
  m_url = url;
  m_folder = folder;
  // For example "/data" becomes "/data/", and an empty folder becomes "/".
  if (m_folder.empty() || m_folder.back() != '/') m_folder += '/';
  // The thread captures this; the destructor joins it, so the object must outlive only its own
  // destructor.
  m_thread = std::thread([this] {
    crash::PrepareThreadStack();
    Run();
  });
  return true;
}

bool CMultiDownloader::CancelDownload() {
  Log(3, "[INFO] multi, cancel.");
  {
    // The flag is set under m_waitLock because WaitWith tests its predicate under the same lock.
    // Otherwise cancel could land between that test and the sleep, and its notify would be lost.
    std::lock_guard<std::mutex> guard(m_waitLock);
    m_cancelled.store(true);
  }
  m_waitCv.notify_all();
  // Segments are cancelled under m_segmentLock so the vector cannot change while it is walked; the
  // call returns true whatever it finds.
  std::lock_guard<std::mutex> guard(m_segmentLock);
  for (auto& s : m_segments) s->Cancel();
  return true;
}

bool CMultiDownloader::ResumeDownload() {
  Log(3, "[INFO] multi, resume.");
  std::lock_guard<std::mutex> guard(m_segmentLock);
  for (auto& s : m_segments) s->Resume();
  return true;
}

int64_t CMultiDownloader::Downloaded() const {
  // m_cached counts bytes present before this object's segments ran, e.g. 40 MB kept from a resume
  // plus 10 MB received gives 50 MB.
  return m_cached.load() + OwnReceived();
}

int64_t CMultiDownloader::SecondsSinceAttemptStart() const {
  // Before any attempt m_attemptStart is 0, and a start within the current second gives 0 as well;
  // both become 1, so a rate computed from this never has a zero divisor.
  const int64_t start = m_attemptStart.load();
  const int64_t elapsed = start > 0 ? Now() - start : 0;
  return elapsed < 1 ? 1 : elapsed;
}

std::string CMultiDownloader::FileName() const { return m_fileName; }

int64_t CMultiDownloader::Now() const { return static_cast<int64_t>(std::time(nullptr)); }

int64_t CMultiDownloader::Write(int64_t offset, int64_t size, const void* data) {
  return m_file.Write(offset, size, data);
}

void CMultiDownloader::Raise(Notification* n) {
  // Raise owns n: it goes to the observer, or is freed here when notifications are off or no
  // observer is set.
  if (!n) return;
  if (m_notify.load() && m_observer) {
    m_observer->Notify(n, 0);
  } else {
    FreeNotification(n);
  }
}

bool CMultiDownloader::Wait(int ms) { return WaitWith(m_hooks.sleep, ms); }

// With a hook, cancel cannot cut the hook's wait short; only the flag read afterwards decides the
// result. The real wait wakes early on cancel through the predicate.
bool CMultiDownloader::WaitWith(const std::function<void(int ms)>& hook, int ms) {
  if (m_cancelled.load()) return false;
  if (hook) {
    hook(ms);
    return !m_cancelled.load();
  }
  std::unique_lock<std::mutex> lock(m_waitLock);
  m_waitCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_cancelled.load(); });
  return !m_cancelled.load();
}

int64_t CMultiDownloader::AvailableMemory() {
  if (m_hooks.availableMemory) return m_hooks.availableMemory();
  const int64_t available = plat::AvailablePhysicalMemory();
  // Unknown memory is treated as plenty rather than as none.
  return available < 0 ? int64_t{1} << 40 : available;
}

int64_t CMultiDownloader::MachineReceivedBytes() {
  if (m_hooks.machineReceivedBytes) return m_hooks.machineReceivedBytes();
  const int64_t segments = plat::TcpSegmentsReceived();
  // A negative count means the counter is unavailable and gives 0; otherwise each TCP segment is
  // taken as 1460 bytes, e.g. 1000 segments give 1,460,000.
  return segments < 0 ? 0 : segments * 1460;
}

void CMultiDownloader::Run() {
  Log(3, "[INFO] multi, thread begin.");
  Raise(MakeNotification(m_taskId, NT_PREPARE));
  Raise(MakeNotification(m_taskId, NT_STARTED));
  // The status is stored before NT_FINISHED is raised and m_finished is set last, so a thread that
  // sees Finished() reads the final Status().
  m_status.store(RunAttempts());
  Raise(MakeIntNotification(m_taskId, NT_FINISHED, m_status.load()));
  m_finished.store(true);
}

int32_t CMultiDownloader::RunAttempts() {
  int32_t status = PrepareTask();
  if (status != DS_SUCCESS) return status;
  // The first attempt passes PrepareTask's DS_SUCCESS to BeginAttempt as its last status; later
  // attempts pass the previous attempt's ending status. After the last attempt the loop still
  // waits once and then returns that attempt's failure.
  m_rangeSupport.store(true);
  for (int retry = 0; retry < AttemptPolicy::kMaxAttempts; ++retry) {
    m_retry.store(retry);
    status = BeginAttempt(retry, status);
    if (status == DS_USER_CANCELED) return status;
    // A layout that cannot be made (no file, no memory) ends the task: the next attempt
    // would meet the same.
    status = StartAttempt(retry);
    if (status != DS_SUCCESS) return status;
    status = FetchRanges(retry);
    status = CompleteAttempt(retry, status);
    if (status == DS_SUCCESS || status == DS_USER_CANCELED) return status;
    // Lowering happens before the wait so that the next attempt's CalculateThreadBuffer already
    // sees the new thread cap.
    if (status == DS_MD5_FAILED) LowerAfterMd5Failure();
    const bool goOn = Wait(AttemptPolicy::WaitAfterFailure(retry));
    // Segments are released only after the wait, even when it ended by cancel.
    ReleaseSegments();
    if (!goOn) return DS_USER_CANCELED;
  }
  return status;
}

int32_t CMultiDownloader::PrepareTask() {
  // A failed host setup does not stop the task; transfers then go to the URL's own domain.
  if (!SetupHost(false, DS_SUCCESS)) {
    Log(2, "[WARN] multi, init host failed; fallback to origin domain.");
  }
  if (m_cancelled.load()) return DS_USER_CANCELED;
  // The last path component; query and fragment are not part of it, and a name that could
  // leave the folder is refused.
  ns_KDL::Url url;
  m_fileName = ns_KDL::Url::Parse(m_url, url) ? url.FileName() : std::string();
  if (m_fileName.empty()) {
    // No name, no file: the download could only end in a rename onto the folder itself.
    Log(1, "[ERROR] multi, no file name in url=[%s].", UrlForLog(m_url).c_str());
    Raise(MakeTextNotification(m_taskId, NT_FILE_NAME, ""));
    Raise(MakeNotification(m_taskId, NT_FILE_OP_FAILED, 1, EINVAL));
    return DS_FILE_OPERATION_FAILED;
  }
  m_finalPath = plat::Utf8ToWide(m_folder + m_fileName);
  m_tempPath = m_finalPath + kTempSuffix;
  Raise(MakeTextNotification(m_taskId, NT_FILE_NAME, m_fileName.c_str()));

  // The size query is skipped when m_total is already positive; the next check tells a cancel
  // during the query apart from a server failure.
  if (m_total.load() <= 0) QueryFileSize();
  if (m_total.load() <= 0 && m_cancelled.load()) return DS_USER_CANCELED;
  if (m_total.load() <= 0) {
    Log(1, "[ERROR] multi, get file size from server failed!");
    Raise(MakeIntNotification(m_taskId, NT_GET_INFO_FAILED, 2));
    return DS_GET_SITE_INFO_FAILED;
  }
  Raise(MakeSizeNotification(m_taskId, NT_TOTAL_SIZE, m_total.load()));

  // When the file is already complete, m_cached is set to the total so Downloaded() reports every
  // byte. The status is not DS_SUCCESS, so RunAttempts returns it without any attempt.
  CCompletion check(m_tempPath, m_finalPath, m_total.load(), m_md5);
  if (check.IsAlreadyDownloaded()) {
    Log(3, "[INFO] multi, is already downloaded.");
    m_cached.store(m_total.load());
    return DS_ALREADY_DOWNLOADED;
  }
  return DS_SUCCESS;
}

int32_t CMultiDownloader::BeginAttempt(int retry, int32_t lastStatus) {
  const int wait = AttemptPolicy::WaitBeforeAttempt(retry);
  if (wait > 0) {
    Log(3, "[INFO] multi, retry=%d, waiting %d seconds before next attempt", retry, wait / 1000);
    if (!Wait(wait)) return DS_USER_CANCELED;
  }
  // Nothing runs to be cancelled: the task stops here with what is on disk.
  if (m_cancelled.load()) return DS_USER_CANCELED;
  if (AttemptPolicy::ResetsHost(retry)) {
    // lastStatus lets the host setup react to how the previous attempt ended. Resetting range
    // support here also undoes a false left by LowerAfterMd5Failure.
    if (!SetupHost(true, lastStatus)) {
      Log(2, "[WARN] multi, re-init host failed after clearing dns cache; continue.");
    }
    m_rangeSupport.store(true);
    if (m_cancelled.load()) return DS_USER_CANCELED;
  }
  // This clears the previous attempt's failure, so Status() does not report it while this attempt
  // runs.
  m_status.store(DS_SUCCESS);
  return DS_SUCCESS;
}

int32_t CMultiDownloader::StartAttempt(int retry) {
  // The order is required: PrepareSegments lays out ranges with the thread count and buffer chosen
  // here and the address pinned next. The attempt clock starts only once segments are laid out.
  CalculateThreadBuffer();
  PinAddress();
  const int32_t status = PrepareSegments();
  if (status != DS_SUCCESS) return status;
  Log(3, "[INFO] multi, start retry=[%d], thread=[%d], buffer=[%d].", retry, m_threadCount.load(),
      static_cast<int>(m_bufferSize));
  Raise(MakeIntNotification(m_taskId, NT_RETRY, retry));
  m_attemptStart.store(Now());
  return DS_SUCCESS;
}

int32_t CMultiDownloader::FetchRanges(int retry) {
  Pass pass;
  // At least 20 passes without progress are allowed, more with many threads: 16 threads give 32, 4
  // give 20.
  pass.limit = std::max(20, 2 * m_threadCount.load());
  while (PollOnce(pass)) {
  }

  // A pass that gave up may leave transfers running; none may touch the file after this.
  StopSegments();
  m_attemptEnd = Now();
  const int64_t start = m_attemptStart.load();
  // The duration is clamped to 1 second so the logged speed never divides by zero.
  const int64_t seconds = std::max<int64_t>(1, m_attemptEnd - start);
  Log(3,
      "[INFO] multi, finished, retry=[%d], downloaded=[%lld], speed=[%.0f B/s], "
      "tEnd(%lld)-tStart(%lld)=[%lld], thread=[%d], curl_multi=[%d].",
      retry, static_cast<long long>(Downloaded()),
      static_cast<double>(OwnReceived()) / static_cast<double>(seconds),
      static_cast<long long>(m_attemptEnd), static_cast<long long>(start),
      static_cast<long long>(m_attemptEnd - start), m_threadCount.load(), 0);
  ReportProgress(true);
  // Periodic trailer writers must be finished before CompleteAttempt writes the final trailer and
  // closes the file.
  JoinTrailerWriters();
  return pass.status;
}

int32_t CMultiDownloader::CompleteAttempt(int retry, int32_t status) {
  // Missing ranges are read only after StopSegments, so no transfer can still change them.
  const std::vector<ByteRange> missing = MissingRanges();
  const int32_t ended = AttemptPolicy::EndOfTransfers(status, missing.size());
  if (ended != status) {
    // Every transfer ended without an error code, yet bytes are missing (a stalled last
    // segment, an answer cut short): that is no success.
    Log(1, "[ERROR] multi, attempt ended with [%zu] ranges missing.", missing.size());
  }
  status = ended;
  // Short-circuit order: a trailer is written only when the policy keeps the file and bytes are
  // missing. A failed trailer write leaves kept false, so the file is removed below unless the
  // task was cancelled.
  const bool kept = AttemptPolicy::KeepsFile(status, m_rangeSupport.load()) &&
                    !missing.empty() && m_file.WriteTrailer(missing);
  // A finished file stays open for the completion, which overlaps its flush with the MD5.
  if (status != DS_SUCCESS) CCompletion::FlushAndClose(m_file);
  if (status == DS_SUCCESS) status = VerifyAndRename();
  m_hasher.reset();
  m_status.store(status);
  if (status == DS_SUCCESS) {
    Raise(MakeNotification(m_taskId, NT_ATTEMPT_END, retry, DS_SUCCESS));
    return status;
  }
  Log(1, "[ERROR] multi, download failed! retry=[%d], status=[%d]", retry, status);
  Raise(MakeNotification(m_taskId, NT_ATTEMPT_END, retry, status));
  // A cancelled task keeps its temporary file even without a new trailer; any other failure
  // without a kept trailer deletes it.
  if (status != DS_USER_CANCELED && !kept) ::unlink(plat::WideToUtf8(m_tempPath).c_str());
  return status;
}

int32_t CMultiDownloader::VerifyAndRename() {
  CCompletion done(m_tempPath, m_finalPath, m_total.load(), m_md5);
  // Completion retries wait through completionSleep yet still end on cancel. The first digest
  // comes from the prefix hasher when one exists, and is an empty string otherwise.
  done.SetWaiter([this](int ms) { return WaitWith(m_hooks.completionSleep, ms); });
  CCompletion::Notify notify;
  notify.onFileMd5 = [this](const std::string& md5) {
    Raise(MakeTextNotification(m_taskId, NT_FILE_MD5, md5.c_str()));
  };
  notify.onMd5Matched = [this] { Raise(MakeNotification(m_taskId, NT_MD5_MATCHED)); };
  notify.onFileOperationFailed = [this](int32_t kind, int32_t error) {
    Raise(MakeNotification(m_taskId, NT_FILE_OP_FAILED, kind, error));
  };
  done.SetNotify(std::move(notify));
  done.SetFirstDigest([this] {
    return m_hasher ? m_hasher->Finish(plat::WideToUtf8(m_tempPath), m_total.load()) : std::string();
  });
  // On failure the completion's own status is returned and the segments are not released here.
  if (!done.Complete(m_file)) return done.Status();
  Log(3, "[INFO] multi, download success.");
  ReleaseSegments();
  m_cached.store(m_total.load());  // the queries still see every byte as present
  // Never through a link planted at the final name after the rename.
  ::fchmodat(AT_FDCWD, plat::WideToUtf8(m_finalPath).c_str(), 0644, AT_SYMLINK_NOFOLLOW);
  return DS_SUCCESS;
}

void CMultiDownloader::LowerAfterMd5Failure() {
  // The lowered count also becomes m_threadCap for all later attempts; range support is turned off
  // only when the policy says so.
  const AttemptPolicy::Lowered lowered = AttemptPolicy::AfterMd5Failure(m_threadCount.load());
  m_threadCount.store(lowered.threads);
  if (!lowered.rangeSupport) m_rangeSupport.store(false);
  m_threadCap = lowered.threads;
  ++m_md5Failures;
}

void CMultiDownloader::CalculateThreadBuffer() {
  // With a config, the values set by SetDownloadConfig stand; otherwise memory decides. Either way
  // the cap applies next, e.g. memory choosing 16 threads under a cap of 4 gives 4.
  if (m_config.enabled) {
    Log(3, "[INFO] multi, CalculateThreadBuffer, using custom config, thread=[%d], buffer=[%d].",
        m_threadCount.load(), static_cast<int>(m_bufferSize));
  } else {
    const AttemptPolicy::ThreadBuffer chosen = AttemptPolicy::ThreadBufferFor(AvailableMemory());
    m_threadCount.store(chosen.threads);
    m_bufferSize = chosen.buffer;
  }
  // Fewer threads after an MD5 failure stay fewer: memory alone would restore them.
  if (m_threadCount.load() > m_threadCap) m_threadCount.store(m_threadCap);
  Raise(MakeNotification(m_taskId, NT_THREAD_BUFFER, m_threadCount.load(),
                         static_cast<int32_t>(m_bufferSize)));
}

}  // namespace ns_KDL
