#pragma once
// Downloads one package for one task: lays the file out in byte ranges, runs each as a
// Segment on its own thread into one preallocated temporary file, adapts the number of
// connections, re-fetches failed ranges, retries whole attempts with growing waits, resumes
// from the trailer an earlier run left, and finally verifies and renames the file. Events go
// to the observer as Notification records, from the download thread only.
//
// Threads: StartDownload launches the download thread; CancelDownload, ResumeDownload and
// the queries may be called from any thread. The destructor cancels, then waits for the
// download thread and any trailer writer.
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/AttemptPolicy.h"
#include "engine/CFileWriter.h"
#include "engine/IFileWriter.h"
#include "engine/Notification.h"
#include "engine/PrefixHasher.h"
#include "engine/RangeScheduler.h"
#include "engine/Segment.h"
#include "engine/TransferStatus.h"
#include "engine/WakeSignal.h"

namespace ns_KDL {

struct DownloadConfig {
  int32_t segments = 0;
  int32_t maxConcurrency = 0;
  int32_t concurrency = 0;
  int32_t bufferSize = 0;  // bytes
  int32_t connectTimeout = 0;  // seconds
  int32_t lowSpeedLimit = 0;  // bytes per second
  int32_t lowSpeedTime = 0;  // seconds
  bool enabled = false;
};

class CMultiDownloader : public IFileWriter {
 public:
  static constexpr int32_t kDefaultThreads = AttemptPolicy::kDefaultThreads;
  static constexpr int32_t kDefaultBuffer = AttemptPolicy::kDefaultBuffer;
  static constexpr int32_t kDefaultMaxConcurrency = 48;
  static constexpr int kPollMs = 200;
  static constexpr const wchar_t* kTempSuffix = L".~P2S";

  // What tests replace: every wait, the machine's counters, the completion's waits.
  struct Hooks {
    std::function<void(int ms)> sleep;                // attempt waits; nullptr: real, cancellable
    std::function<int64_t()> availableMemory;         // nullptr: /proc/meminfo
    std::function<int64_t()> machineReceivedBytes;    // nullptr: TCP segments x 1460
    std::function<void(int ms)> completionSleep;      // MD5/rename retry waits; nullptr: real
  };

  CMultiDownloader();
  ~CMultiDownloader() override;
  CMultiDownloader(const CMultiDownloader&) = delete;
  CMultiDownloader& operator=(const CMultiDownloader&) = delete;

  void SetObserver(IObserver* observer) { m_observer = observer; }
  void EnableNotifications(bool on) { m_notify.store(on); }
  void SetDownloadConfig(const DownloadConfig& config);
  // Upper-cased here; one or several digests (any separator).
  void SetMd5(const std::string& md5);
  void SetVersion(const std::string& version) { m_version = version; }
  void SetHooksForTesting(Hooks hooks) { m_hooks = std::move(hooks); }

  // Stores the task and starts the download thread (once). folder gets a trailing "/".
  bool StartDownload(int32_t taskId, const std::string& url, const std::string& folder);
  // Every running or paused segment becomes cancelled; a wait between attempts ends, and so
  // does the attempt loop (status 13, trailer kept).
  bool CancelDownload();
  bool ResumeDownload();

  int32_t TaskId() const { return m_taskId; }
  int64_t TotalSize() const { return m_total.load(); }
  // Bytes present: cached from a resume plus what the segments received.
  int64_t Downloaded() const;
  // Whole seconds since the current attempt started, at least 1.
  int64_t SecondsSinceAttemptStart() const;
  int32_t RetryCount() const { return m_retry.load(); }
  int32_t Status() const { return m_status.load(); }
  // The download thread has ended; Status() is the final result.
  bool Finished() const { return m_finished.load(); }
  std::string Url() const { return m_url; }
  std::string Folder() const { return m_folder; }
  std::string FileName() const;
  std::string Version() const { return m_version; }
  int32_t ThreadCount() const { return m_threadCount.load(); }
  bool RangeSupport() const { return m_rangeSupport.load(); }

  // IFileWriter: the segments' bytes, serialised by the file writer.
  int64_t Write(int64_t offset, int64_t size, const void* data) override;


 private:
  struct HostAddress {
    std::string address;
    int32_t uses = 0;
  };

  // One attempt's poll loop: its status so far and its count of passes without progress.
  struct Pass {
    int32_t status = 0;
    int32_t noProgress = 0;
    int32_t limit = 20;
  };
  // A transfer that could not be made, for no reason with a status of its own.
  static constexpr int32_t kNoTransfer = -1;

  void Run();
  // Each returns the task's status: DS_SUCCESS to go on, otherwise why it stops.
  int32_t RunAttempts();
  // Host, file name, size; DS_ALREADY_DOWNLOADED when the final file is there.
  int32_t PrepareTask();
  // The wait before an attempt and the host set up again; DS_USER_CANCELED or DS_SUCCESS.
  int32_t BeginAttempt(int retry, int32_t lastStatus);
  // Threads, buffer, file and the first transfers of an attempt.
  int32_t StartAttempt(int retry);
  // Polls the transfers until none is left to wait for; the status they ended with.
  int32_t FetchRanges(int retry);
  // Keeps or drops the file after status; a finished one is verified and renamed.
  int32_t CompleteAttempt(int retry, int32_t status);
  int32_t VerifyAndRename();
  void LowerAfterMd5Failure();
  // The address this attempt pins every transfer to, if any (AttemptPolicy::PinnedAddress).
  void PinAddress();
  bool SetupHost(bool reinit, int32_t lastStatus);
  std::string ChooseAddress();
  bool QueryFileSize();
  void CalculateThreadBuffer();
  int32_t PrepareSegments();
  // Ranges an attempt lays out: the config's segments when one is enabled, else the threads.
  int32_t SegmentCount() const;
  // The first thread-count ranges start, the rest wait in the pending queue; DS_BUFFER_ERROR
  // when a buffer was below the minimum.
  int32_t StartRanges(const std::vector<ByteRange>& ranges);
  // The temporary file is the whole package already (a run ended between its last byte and
  // the rename) and matches the expected MD5: opened for the completion, nothing to fetch.
  bool AdoptFinishedTemp();
  // DS_SUCCESS when some segment was started; otherwise why not.
  int32_t HasWork(int32_t status);
  // DS_SUCCESS when started, DS_BUFFER_ERROR, or kNoTransfer.
  int32_t StartSegment(int64_t start, int64_t end, int64_t buffer, const std::string& address);
  int32_t StartPendingSegment(const std::string& address);
  int32_t SplitRunningSegment(const std::string& address);
  int FlowRateDecision(int32_t n);
  // The segments as the scheduler sees them; m_segmentLock held.
  std::vector<RangeProgress> ProgressLocked() const;
  bool PollOnce(Pass& pass);
  // After s ended: the next queued range, splits, or the rest of a failed range (more:
  // other transfers still run); DS_SUCCESS when a transfer started.
  int32_t NextTransfer(Segment& s, bool more, int32_t active);
  TransferStatus MapResult(const Segment& s);
  void ReportProgress(bool final);
  std::vector<ByteRange> MissingRanges();
  // The hasher for this attempt's open file, and the prefix it may hash so far.
  void StartPrefixHash();
  void OfferPrefix();
  bool WriteTrailerNow();
  // Has every running segment write out its buffer, and waits (boundedly) until they have:
  // then a trailer taken afterwards lists what they had received.
  void FlushSegments();
  void StartTrailerWriter();
  void JoinTrailerWriters();
  void ReleaseSegments();
  int64_t OwnReceived() const;
  // Cancels what still runs and waits for every segment's thread to let go of its transfer.
  void StopSegments();
  int64_t AvailableMemory();
  int64_t MachineReceivedBytes();
  // Waits ms or until cancelled; false when cancelled.
  bool Wait(int ms);
  // The same with a test hook in place of the real wait (none: the real one).
  bool WaitWith(const std::function<void(int ms)>& hook, int ms);
  void Raise(Notification* n);
  int64_t Now() const;

  IObserver* m_observer = nullptr;
  std::atomic<bool> m_notify{true};
  int32_t m_taskId = 0;
  std::string m_fileName;
  std::string m_url;
  std::string m_md5;
  std::string m_version;
  std::string m_folder;
  std::wstring m_finalPath;
  std::wstring m_tempPath;

  std::atomic<int32_t> m_retry{0};
  std::atomic<int32_t> m_status{0};
  std::atomic<int64_t> m_total{0};
  std::atomic<int64_t> m_cached{0};
  std::atomic<int64_t> m_attemptStart{0};
  int64_t m_attemptEnd = 0;
  int64_t m_lastReported = -1;
  bool m_backlog = false;  // the last poll pass left finished segments for the next
  WakeSignal m_wake;       // raised by segments as they end; outlives them

  std::map<std::string, HostAddress> m_addresses;  // by address text

  // The segments and the scheduler of their ranges; m_segmentLock guards both (a segment's
  // own counters are atomics).
  mutable std::mutex m_segmentLock;
  std::vector<std::unique_ptr<Segment>> m_segments;
  RangeScheduler m_ranges;

  std::thread m_thread;
  // At most one periodic trailer writer at a time; joined before the file is closed.
  std::thread m_trailerWriter;
  std::atomic<bool> m_trailerBusy{false};
  // Raised by FlushSegments; each segment answers from its own thread (Segment::SetFlushRequest).
  std::atomic<uint64_t> m_flushRequest{0};

  std::atomic<bool> m_rangeSupport{true};
  std::atomic<int32_t> m_threadCount{kDefaultThreads};
  // Lowered after an MD5 failure and kept for the task's later attempts.
  int32_t m_threadCap = INT32_MAX;
  int m_md5Failures = 0;
  // The one address an attempt's transfers use after an MD5 failure; "" spreads them.
  std::string m_pinned;
  int64_t m_bufferSize = kDefaultBuffer;
  DownloadConfig m_config;
  int32_t m_maxConcurrency = kDefaultMaxConcurrency;

  CFileWriter m_file;
  // Hashes the finished prefix during an attempt that has an MD5 to meet; download thread.
  std::unique_ptr<CPrefixHasher> m_hasher;
  Hooks m_hooks;

  std::mutex m_waitLock;
  std::condition_variable m_waitCv;
  std::atomic<bool> m_cancelled{false};
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_finished{false};
};

}  // namespace ns_KDL
