// CMultiDownloader's segments: the layout of an attempt, starting, restarting and splitting
// transfers, the poll loop, progress and the resume trailer.
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <thread>

#include "engine/CCompletion.h"
#include "engine/CMultiDownloader.h"
#include "engine/CResumeTrailer.h"
#include "engine/DownloadStatus.h"
#include "engine/TransferStatus.h"
#include "engine/UrlForLog.h"
#include "platform/TextConv.h"
#include "platform/crash/CrashHandler.h"
#include "shell/simpleLog.h"

namespace ns_KDL {
namespace {

constexpr int64_t kMaxSegmentBuffer = 5242880;
// How long a trailer waits for the segments to write out their buffers. libcurl calls a
// segment at least about once a second even when no byte comes; one that has not answered
// by then holds nothing new or is stuck, and the trailer lists its older count.
constexpr int kFlushWaitMs = 1500;

int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool IsFinal(int32_t state) {
  return state == Segment::STATE_CANCELLED || state == Segment::STATE_SUCCEEDED ||
         state == Segment::STATE_FAILED;
}

}  // namespace

int64_t CMultiDownloader::OwnReceived() const {
  std::lock_guard<std::mutex> guard(m_segmentLock);
  int64_t sum = 0;
  for (const auto& s : m_segments) sum += s->Received();
  return sum;
}

void CMultiDownloader::ReleaseSegments() {
  StopSegments();
  std::vector<std::unique_ptr<Segment>> gone;
  {
    std::lock_guard<std::mutex> guard(m_segmentLock);
    gone.swap(m_segments);
    m_ranges.BeginAttempt(m_total.load(), 0, 0);
  }
  gone.clear();  // each destructor waits for its thread
}

void CMultiDownloader::StopSegments() {
  std::vector<Segment*> running;
  {
    std::lock_guard<std::mutex> guard(m_segmentLock);
    for (auto& s : m_segments) {
      s->Cancel();
      running.push_back(s.get());
    }
  }
  // Segments are removed only by this thread, so the pointers stay valid.
  for (Segment* s : running) {
    while (s->HasTransfer()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int32_t CMultiDownloader::PrepareSegments() {
  m_cached.store(0);
  m_lastReported = -1;
  const int64_t total = m_total.load();
  const int64_t machine = MachineReceivedBytes();
  {
    std::lock_guard<std::mutex> guard(m_segmentLock);
    m_ranges.BeginAttempt(total, 0, machine);
  }
  m_hasher.reset();
  CCompletion::FlushAndClose(m_file);

  ResumePlan plan;
  if (m_rangeSupport.load() && CResumeTrailer::ResumeFromTrailer(m_tempPath, total, plan)) {
    if (m_file.OpenForWrite(m_tempPath, total)) {
      StartPrefixHash();
      m_cached.store(plan.cached);
      {
        std::lock_guard<std::mutex> guard(m_segmentLock);
        m_ranges.BeginAttempt(total, plan.cached, machine);
      }
      // A run stopped early leaves one or two large ranges: they get as many connections
      // as a fresh attempt would have.
      return HasWork(StartRanges(RangeScheduler::SpreadRanges(plan.ranges, SegmentCount())));
    }
  }

  if (AdoptFinishedTemp()) return DS_SUCCESS;

  int error = 0;
  const int created = CFileWriter::CreateTempFile(m_tempPath, total, error);
  Log(3, "[INFO] multi, create tmp file=[%s], ret=[%d][%d].", plat::WideToUtf8(m_tempPath).c_str(), created,
      error);
  if (created != CFileWriter::CREATE_OK) {
    const bool noSpace = created == CFileWriter::CREATE_NO_SPACE;
    Log(1, noSpace ? "[ERROR] multi, disk space not enough!" : "[ERROR] multi, create null file failed!");
    Raise(MakeNotification(m_taskId, NT_FILE_OP_FAILED, noSpace ? 3 : 1, error));
    return noSpace ? DS_INSUFFICIENT_DISK_SPACE : DS_FILE_OPERATION_FAILED;
  }
  if (!m_file.OpenForWrite(m_tempPath, total)) {
    Log(1, "[ERROR] multi, create null file failed!");
    Raise(MakeNotification(m_taskId, NT_FILE_OP_FAILED, 1, errno));
    return DS_FILE_OPERATION_FAILED;
  }
  StartPrefixHash();

  if (m_rangeSupport.load()) return HasWork(StartRanges(RangeScheduler::LayOut(total, SegmentCount())));
  Log(2, "[WARN] not support range download.");
  return HasWork(StartSegment(0, -1, m_bufferSize, ""));
}

int32_t CMultiDownloader::SegmentCount() const {
  return m_config.enabled && m_config.segments > 0 ? m_config.segments : m_threadCount.load();
}

int32_t CMultiDownloader::StartRanges(const std::vector<ByteRange>& ranges) {
  const int32_t active = std::max(1, m_threadCount.load());
  std::vector<ByteRange> now;
  {
    std::lock_guard<std::mutex> guard(m_segmentLock);
    now = m_ranges.Admit(ranges, active);
  }
  int32_t status = DS_SUCCESS;
  for (const ByteRange& r : now) {
    const int32_t started = StartSegment(r.start, r.end, m_bufferSize, "");
    if (started == DS_BUFFER_ERROR) status = started;
    if (started != DS_SUCCESS) {
      // Not lost: the range waits in the queue (and is listed in any trailer).
      std::lock_guard<std::mutex> guard(m_segmentLock);
      m_ranges.Requeue(r);
    }
  }
  size_t pending;
  {
    std::lock_guard<std::mutex> guard(m_segmentLock);
    pending = m_ranges.PendingCount();
  }
  if (ranges.size() > static_cast<size_t>(active)) {
    Log(3, "[INFO] multi, segment/concurrent decoupled: segments=[%d], active=[%d], pending=[%d].",
        static_cast<int>(ranges.size()), static_cast<int>(active), static_cast<int>(pending));
  }
  return status;
}

bool CMultiDownloader::AdoptFinishedTemp() {
  const int64_t total = m_total.load();
  CCompletion check(m_tempPath, m_finalPath, total, m_md5);
  if (!check.IsFinishedTemp() || !m_file.OpenForWrite(m_tempPath, total)) return false;
  // No segment runs: the attempt's poll ends at once and the completion takes the file.
  Log(3, "[INFO] multi, tmp file is complete, nothing to download.");
  m_cached.store(total);
  std::lock_guard<std::mutex> guard(m_segmentLock);
  m_ranges.BeginAttempt(total, total, MachineReceivedBytes());
  return true;
}

int32_t CMultiDownloader::HasWork(int32_t status) {
  std::lock_guard<std::mutex> guard(m_segmentLock);
  if (!m_segments.empty()) return DS_SUCCESS;
  // Nothing could start (a buffer below the minimum): the attempt ends with that status.
  return status == DS_SUCCESS || status == kNoTransfer ? DS_BUFFER_ERROR : status;
}

int32_t CMultiDownloader::StartSegment(int64_t start, int64_t end, int64_t buffer,
                                    const std::string& address) {
  const int64_t minimum = AttemptPolicy::MinimumBuffer(m_threadCount.load());
  if (buffer < minimum) {
    Log(1, "[ERROR] multi, buffer size [%lld] less than minimum [%lld] for %d threads.",
        static_cast<long long>(buffer), static_cast<long long>(minimum), m_threadCount.load());
    return DS_BUFFER_ERROR;
  }
  if (buffer < 1048576) {
    Log(2, "[WARN] multi, free memory less 1MB, using reduced buffer size=[%d].",
        static_cast<int>(buffer));
  }
  const std::string pinned = address.empty() ? ChooseAddress() : address;
  auto segment = std::make_unique<Segment>();
  if (!segment->Setup(m_url, start, end, pinned, m_tempPath)) return kNoTransfer;
  // Bytes hashed already may be written again by this transfer.
  if (m_hasher) m_hasher->Restart(start);
  segment->SetTotalSize(m_total.load());
  segment->SetBufferSize(static_cast<int32_t>(std::min<int64_t>(buffer, INT32_MAX)));
  segment->SetOwner(this);
  segment->SetWake(&m_wake);
  segment->SetFlushRequest(&m_flushRequest);
  if (m_config.enabled) {
    segment->SetTimeouts(m_config.connectTimeout, m_config.lowSpeedLimit, m_config.lowSpeedTime);
  }
  const int64_t last = end >= 0 ? end : m_total.load() - 1;
  Raise(MakeTextNotification(m_taskId, NT_SEGMENT_HOST, pinned.c_str()));
  Raise(MakeSizeNotification(m_taskId, NT_SEGMENT_STARTED, last - start + 1));
  segment->handled = false;
  if (!segment->Start()) return kNoTransfer;
  std::lock_guard<std::mutex> guard(m_segmentLock);
  // A cancel that came while this one was being made still reaches it.
  if (m_cancelled.load()) segment->Cancel();
  m_segments.push_back(std::move(segment));
  return DS_SUCCESS;
}

int32_t CMultiDownloader::StartPendingSegment(const std::string& address) {
  // The range stays queued until its segment is listed: a periodic trailer written in
  // between must still list it as missing. Only this thread changes the queue, so the
  // front is still this range afterwards.
  std::optional<ByteRange> range;
  size_t left;
  {
    std::lock_guard<std::mutex> guard(m_segmentLock);
    range = m_ranges.NextPending();
    if (!range) return kNoTransfer;
    left = m_ranges.PendingCount() - 1;
  }
  const int64_t buffer = std::min(m_bufferSize, std::min(AvailableMemory(), kMaxSegmentBuffer));
  Log(3, "[INFO] multi, start pending segment range(%lld~%lld), remaining=[%d].",
      static_cast<long long>(range->start), static_cast<long long>(range->end), static_cast<int>(left));
  const int32_t started = StartSegment(range->start, range->end, buffer, address);
  if (started != DS_SUCCESS) return started;
  std::lock_guard<std::mutex> guard(m_segmentLock);
  m_ranges.Started();
  return DS_SUCCESS;
}

int32_t CMultiDownloader::SplitRunningSegment(const std::string& address) {
  Segment* donor = nullptr;
  std::optional<RangeScheduler::Split> split;
  {
    std::lock_guard<std::mutex> guard(m_segmentLock);
    split = RangeScheduler::ChooseSplit(ProgressLocked());
    if (split) donor = m_segments[split->donor].get();
  }
  if (!donor) return kNoTransfer;
  const int64_t buffer = std::min(AvailableMemory(), kMaxSegmentBuffer);
  const int32_t started = StartSegment(split->range.start, split->range.end, buffer, address);
  if (started != DS_SUCCESS) return started;
  std::lock_guard<std::mutex> guard(m_segmentLock);
  donor->SetEnd(split->donorEnd);
  donor->LowerReceived(split->donorEnd - donor->RangeStart() + 1);
  return DS_SUCCESS;
}

std::vector<RangeProgress> CMultiDownloader::ProgressLocked() const {
  std::vector<RangeProgress> out;
  out.reserve(m_segments.size());
  for (const auto& s : m_segments) {
    out.push_back({s->RangeStart(), s->RangeEnd(), s->Received(), s->Saved(),
                   s->State() == Segment::STATE_RUNNING});
  }
  return out;
}

int CMultiDownloader::FlowRateDecision(int32_t n) {
  const int64_t machine = MachineReceivedBytes();
  const int64_t own = OwnReceived();
  double ratio = -1;
  int verdict;
  {
    std::lock_guard<std::mutex> guard(m_segmentLock);
    verdict = m_ranges.FlowRateDecision(machine, own, n, m_threadCount.load(), m_maxConcurrency, ratio);
  }
  if (ratio >= 0) {
    Log(3, "[INFO] thread_cnt=[%d], flow_rate=[%.02f].", std::min(n, m_maxConcurrency), ratio);
  }
  return verdict;
}

TransferStatus CMultiDownloader::MapResult(const Segment& s) {
  const int32_t result = s.TransferResult();
  if (result != CURLE_OK && result != CURLE_WRITE_ERROR && result != CURLE_ABORTED_BY_CALLBACK) {
    Log(1, "[ERROR] multi, curl_error=[%d][%s].", result,
        curl_easy_strerror(static_cast<CURLcode>(result)));
  }
  TransferStatus mapped = StatusOfTransfer(result, s.ResponseStatus(), s.RefusedAnswer());
  const std::string effective = s.EffectiveUrl();
  if (IsBlockingPage(effective)) {
    Log(2, "[WARN] multi, redirected to a blocking page, effective url=[%s].", UrlForLog(effective).c_str());
    mapped.rangeOff = true;
  }
  return mapped;
}

bool CMultiDownloader::PollOnce(Pass& pass) {
  const int64_t before = Downloaded();
  // A pass takes at most three finished segments; when more were waiting, the next pass
  // follows at once instead of a poll interval later, so that the end of a download (every
  // segment finishing together) is not drawn out over seconds. A segment that ends cuts the
  // wait short: its connection goes to the next range without idling.
  m_wake.WaitFor(m_backlog ? 1 : kPollMs);
  m_backlog = false;
  ReportProgress(false);
  OfferPrefix();

  std::vector<Segment*> taken;
  bool more = false;
  int32_t active = 0;
  {
    std::lock_guard<std::mutex> guard(m_segmentLock);
    for (auto& s : m_segments) {
      const int32_t state = s->State();
      if (!IsFinal(state)) ++active;
      // A final state counts once the thread has stored the transfer's outcome.
      if (IsFinal(state) && s->Finished()) {
        if (s->handled) continue;
        if (taken.size() == 3) {
          more = true;
          m_backlog = true;
          continue;
        }
        s->handled = true;
        taken.push_back(s.get());
      } else {
        more = true;
      }
    }
  }

  for (Segment* s : taken) {
    const TransferStatus mapped = MapResult(*s);
    if (mapped.rangeOff) m_rangeSupport.store(false);
    // A segment that holds every byte of its range failed nothing, whatever ended its
    // connection afterwards (a cut after the last byte of a range shortened by a split).
    if (mapped.status != DS_SUCCESS && s->State() != Segment::STATE_SUCCEEDED) pass.status = mapped.status;
    const int32_t started = NextTransfer(*s, more, active);
    if (started == DS_BUFFER_ERROR) pass.status = started;
    if (s->State() == Segment::STATE_CANCELLED) pass.status = DS_USER_CANCELED;
    if (Downloaded() != before) {
      pass.noProgress = 0;
    } else if (pass.status != DS_SUCCESS) {
      if (++pass.noProgress >= pass.limit) {
        Log(1, "[ERROR] multi, too many errors without progress (cnt=%d >= %d), break.",
            pass.noProgress, pass.limit);
        // Only this pass's handling ends: the segments still running go on, and the
        // failed ones taken here stay handled, so their ranges wait for the next attempt.
        return more || started == DS_SUCCESS;
      }
    }
    if (started == DS_SUCCESS) {
      more = true;
      pass.status = DS_SUCCESS;
    }
  }
  return more;
}

int32_t CMultiDownloader::NextTransfer(Segment& s, bool more, int32_t active) {
  if (m_cancelled.load()) return kNoTransfer;
  if (s.State() == Segment::STATE_SUCCEEDED) {
    if (!m_rangeSupport.load()) return kNoTransfer;
    // Its connection goes to the next queued range, else to splitting running ones: one
    // more when the line is shared, none when this download has the line to itself.
    int32_t result = StartPendingSegment(s.PinnedAddress());
    if (result == DS_SUCCESS) return result;
    const int k = FlowRateDecision(active + 1) + 1;
    for (int i = 0; i < k; ++i) {
      const int32_t split = SplitRunningSegment(s.PinnedAddress());
      if (split != DS_SUCCESS) {
        if (result != DS_SUCCESS && split == DS_BUFFER_ERROR) result = split;
        break;
      }
      result = DS_SUCCESS;
    }
    return result;
  }
  if (s.State() != Segment::STATE_FAILED || !more || !m_rangeSupport.load()) return kNoTransfer;
  const std::optional<ByteRange> rest =
      RangeScheduler::RestartRange({s.RangeStart(), s.RangeEnd(), s.Received(), s.Saved(), false});
  if (!rest) return kNoTransfer;
  Log(3, "[INFO] multi, failed, redownload range(%lld~%lld).", static_cast<long long>(rest->start),
      static_cast<long long>(rest->end));
  const int32_t started =
      StartSegment(rest->start, rest->end, std::min(AvailableMemory(), kMaxSegmentBuffer), "");
  if (started == DS_SUCCESS) {
    // The new segment owes the rest of the range now; listed by both, the range would
    // count as missing after the new one has fetched it.
    std::lock_guard<std::mutex> guard(m_segmentLock);
    s.SetEnd(rest->start - 1);
  }
  return started;
}

void CMultiDownloader::ReportProgress(bool final) {
  const int64_t downloaded = Downloaded();
  if (downloaded != m_lastReported) {
    m_lastReported = downloaded;
    const int64_t seconds = SecondsSinceAttemptStart();
    const int64_t speed = OwnReceived() / seconds;
    Raise(MakeProgressNotification(m_taskId, downloaded, m_total.load(),
                                   static_cast<int32_t>(std::min<int64_t>(speed, INT32_MAX))));
  }
  if (final) return;
  bool due;
  {
    std::lock_guard<std::mutex> guard(m_segmentLock);
    due = m_ranges.TrailerDue(downloaded, MonotonicMs());
  }
  if (due) StartTrailerWriter();
}

std::vector<ByteRange> CMultiDownloader::MissingRanges() {
  std::lock_guard<std::mutex> guard(m_segmentLock);
  return m_ranges.Missing(ProgressLocked());
}

void CMultiDownloader::StartPrefixHash() {
  m_hasher.reset();
  if (m_md5.size() <= 3) return;
  auto hasher = std::make_unique<CPrefixHasher>();
  if (hasher->Start(m_file.Duplicate())) m_hasher = std::move(hasher);
}

void CMultiDownloader::OfferPrefix() {
  if (!m_hasher) return;
  const std::vector<ByteRange> missing = MissingRanges();
  int64_t prefix = m_total.load();
  for (const ByteRange& r : missing) prefix = std::min(prefix, r.start);
  m_hasher->Offer(prefix);
}

bool CMultiDownloader::WriteTrailerNow() {
  FlushSegments();
  // Taken after the flush: the writer syncs the data before the trailer that claims it.
  const std::vector<ByteRange> missing = MissingRanges();
  return !missing.empty() && m_file.WriteTrailer(missing);
}

void CMultiDownloader::FlushSegments() {
  const uint64_t asked = m_flushRequest.fetch_add(1) + 1;
  std::vector<Segment*> running;
  {
    std::lock_guard<std::mutex> guard(m_segmentLock);
    for (auto& s : m_segments) {
      if (s->HasTransfer()) running.push_back(s.get());
    }
  }
  // The pointers stay valid: segments are released only after the trailer writer is joined.
  const int64_t deadline = MonotonicMs() + kFlushWaitMs;
  for (Segment* s : running) {
    while (s->HasTransfer() && s->FlushedGeneration() < asked && !m_cancelled.load() &&
           MonotonicMs() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

void CMultiDownloader::StartTrailerWriter() {
  if (m_trailerBusy.load()) return;  // the last one is still at it; the next one due will tell
  if (m_trailerWriter.joinable()) m_trailerWriter.join();
  m_trailerBusy.store(true);
  m_trailerWriter = std::thread([this] {
    crash::PrepareThreadStack();
    WriteTrailerNow();
    m_trailerBusy.store(false);
  });
}

void CMultiDownloader::JoinTrailerWriters() {
  if (m_trailerWriter.joinable()) m_trailerWriter.join();
}

}  // namespace ns_KDL
