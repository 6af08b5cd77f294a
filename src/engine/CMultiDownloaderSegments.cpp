// CMultiDownloader's segments: the layout of an attempt, starting, restarting and splitting
// transfers, the poll loop, progress and the resume trailer.
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include "engine/CCompletion.h"
#include "engine/CMultiDownloader.h"
#include "engine/CResumeTrailer.h"
#include "engine/DownloadStatus.h"
#include "engine/TransferStatus.h"
#include "engine/UrlForLog.h"
#include "platform/TextConv.h"
#include "shell/simpleLog.h"

namespace ns_KDL {
namespace {

constexpr int64_t kMaxSegmentBuffer = 5242880;
constexpr int64_t kSplitMinimum = 1048576;

bool IsFinal(int32_t state) {
  return state == Segment::STATE_CANCELLED || state == Segment::STATE_SUCCEEDED ||
         state == Segment::STATE_FAILED;
}

}  // namespace

std::vector<ByteRange> CMultiDownloader::LayOut(int64_t total, int32_t n) {
  std::vector<ByteRange> ranges;
  if (total <= 0) return ranges;
  if (n < 1) n = 1;
  const int64_t size = (total + n - 1) / n;
  // With fewer bytes than parts the size is 1 and the count stops at the end of the file.
  for (int64_t start = 0; start < total; start += size) {
    ranges.push_back({start, std::min(start + size - 1, total - 1)});
  }
  return ranges;
}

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
    m_pending.clear();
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

bool CMultiDownloader::PrepareSegments() {
  m_cached.store(0);
  m_lastTrailerAt = 0;
  m_lastReported = -1;
  {
    std::lock_guard<std::mutex> guard(m_segmentLock);
    m_pending.clear();
  }
  CCompletion::FlushAndClose(m_file);
  const int64_t total = m_total.load();

  ResumePlan plan;
  if (m_rangeSupport.load() && CResumeTrailer::ResumeFromTrailer(m_tempPath, total, plan)) {
    if (m_file.OpenForWrite(m_tempPath, total)) {
      m_cached.store(plan.cached);
      m_lastTrailerAt = plan.cached;
      // A run stopped early leaves one or two large ranges: they get as many connections
      // as a fresh attempt would have.
      StartRanges(SpreadRanges(plan.ranges, SegmentCount()));
      return HasWork();
    }
  }

  if (AdoptFinishedTemp()) return true;

  int error = 0;
  const int created = CFileWriter::CreateTempFile(m_tempPath, total, error);
  Log(3, "[INFO] multi, create tmp file=[%s], ret=[%d][%d].", plat::WideToUtf8(m_tempPath).c_str(), created,
      error);
  if (created != CFileWriter::CREATE_OK) {
    const bool noSpace = created == CFileWriter::CREATE_NO_SPACE;
    Log(1, noSpace ? "[ERROR] multi, disk space not enough!" : "[ERROR] multi, create null file failed!");
    m_status.store(noSpace ? DS_INSUFFICIENT_DISK_SPACE : DS_FILE_OPERATION_FAILED);
    Raise(MakeNotification(m_taskId, NT_FILE_OP_FAILED, noSpace ? 3 : 1, error));
    return false;
  }
  if (!m_file.OpenForWrite(m_tempPath, total)) {
    Log(1, "[ERROR] multi, create null file failed!");
    m_status.store(DS_FILE_OPERATION_FAILED);
    Raise(MakeNotification(m_taskId, NT_FILE_OP_FAILED, 1, errno));
    return false;
  }

  if (m_rangeSupport.load()) {
    StartRanges(LayOut(total, SegmentCount()));
  } else {
    Log(2, "[WARN] not support range download.");
    StartSegment(0, -1, m_bufferSize, "");
  }
  return HasWork();
}

int32_t CMultiDownloader::SegmentCount() const {
  return m_config.enabled && m_config.segments > 0 ? m_config.segments : m_threadCount.load();
}

void CMultiDownloader::StartRanges(const std::vector<ByteRange>& ranges) {
  const size_t active = static_cast<size_t>(std::max(1, m_threadCount.load()));
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (i < active) {
      if (!StartSegment(ranges[i].start, ranges[i].end, m_bufferSize, "")) {
        // Not lost: the range waits in the queue (and is listed in any trailer).
        std::lock_guard<std::mutex> guard(m_segmentLock);
        m_pending.push_back(ranges[i]);
      }
    } else {
      std::lock_guard<std::mutex> guard(m_segmentLock);
      m_pending.push_back(ranges[i]);
    }
  }
  size_t pending;
  {
    std::lock_guard<std::mutex> guard(m_segmentLock);
    pending = m_pending.size();
  }
  if (ranges.size() > active) {
    Log(3, "[INFO] multi, segment/concurrent decoupled: segments=[%d], active=[%d], pending=[%d].",
        static_cast<int>(ranges.size()), static_cast<int>(active), static_cast<int>(pending));
  }
}

std::vector<ByteRange> CMultiDownloader::SpreadRanges(std::vector<ByteRange> ranges, int32_t n) {
  std::sort(ranges.begin(), ranges.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  std::vector<ByteRange> merged;
  for (const ByteRange& r : ranges) {
    if (r.start > r.end) continue;
    if (!merged.empty() && r.start <= merged.back().end + 1) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  // One more part at a time for the range whose parts are largest, so the parts come out
  // as even as a fresh layout's; parts below the split minimum are not worth a connection.
  std::vector<int64_t> parts(merged.size(), 1);
  for (size_t count = merged.size(); count < static_cast<size_t>(std::max(n, 1)); ++count) {
    size_t best = merged.size();
    int64_t bestPart = 0;
    for (size_t i = 0; i < merged.size(); ++i) {
      const int64_t part = (merged[i].end - merged[i].start + 1) / parts[i];
      if (part > bestPart) {
        bestPart = part;
        best = i;
      }
    }
    if (best == merged.size()) break;
    const int64_t length = merged[best].end - merged[best].start + 1;
    if (length / (parts[best] + 1) < kSplitMinimum / 2) break;
    ++parts[best];
  }
  std::vector<ByteRange> out;
  for (size_t i = 0; i < merged.size(); ++i) {
    const int64_t length = merged[i].end - merged[i].start + 1;
    for (const ByteRange& p : LayOut(length, static_cast<int32_t>(parts[i]))) {
      out.push_back({merged[i].start + p.start, merged[i].start + p.end});
    }
  }
  return out;
}

bool CMultiDownloader::AdoptFinishedTemp() {
  const int64_t total = m_total.load();
  CCompletion check(m_tempPath, m_finalPath, total, m_md5);
  if (!check.IsFinishedTemp() || !m_file.OpenForWrite(m_tempPath, total)) return false;
  // No segment runs: the attempt's poll ends at once and the completion takes the file.
  Log(3, "[INFO] multi, tmp file is complete, nothing to download.");
  m_cached.store(total);
  m_lastTrailerAt = total;
  return true;
}

bool CMultiDownloader::HasWork() {
  std::lock_guard<std::mutex> guard(m_segmentLock);
  if (!m_segments.empty()) return true;
  // Nothing could start (a buffer below the minimum): the attempt ends with that status.
  if (m_status.load() == DS_SUCCESS) m_status.store(DS_BUFFER_ERROR);
  return false;
}

bool CMultiDownloader::StartSegment(int64_t start, int64_t end, int64_t buffer,
                                    const std::string& address) {
  const int64_t minimum = MinimumBuffer(m_threadCount.load());
  if (buffer < minimum) {
    Log(1, "[ERROR] multi, buffer size [%lld] less than minimum [%lld] for %d threads.",
        static_cast<long long>(buffer), static_cast<long long>(minimum), m_threadCount.load());
    m_status.store(DS_BUFFER_ERROR);
    return false;
  }
  if (buffer < 1048576) {
    Log(2, "[WARN] multi, free memory less 1MB, using reduced buffer size=[%d].",
        static_cast<int>(buffer));
  }
  const std::string pinned = address.empty() ? ChooseAddress() : address;
  auto segment = std::make_unique<Segment>();
  if (!segment->Setup(m_url, start, end, pinned, m_tempPath)) return false;
  segment->SetTotalSize(m_total.load());
  segment->SetBufferSize(static_cast<int32_t>(std::min<int64_t>(buffer, INT32_MAX)));
  segment->SetOwner(this);
  if (m_config.enabled) {
    segment->SetTimeouts(m_config.connectTimeout, m_config.lowSpeedLimit, m_config.lowSpeedTime);
  }
  const int64_t last = end >= 0 ? end : m_total.load() - 1;
  Raise(MakeTextNotification(m_taskId, NT_SEGMENT_HOST, pinned.c_str()));
  Raise(MakeSizeNotification(m_taskId, NT_SEGMENT_STARTED, last - start + 1));
  segment->handled = false;
  if (!segment->Start()) return false;
  std::lock_guard<std::mutex> guard(m_segmentLock);
  // A cancel that came while this one was being made still reaches it.
  if (m_cancelled.load()) segment->Cancel();
  m_segments.push_back(std::move(segment));
  return true;
}

bool CMultiDownloader::StartPendingSegment(const std::string& address) {
  // The range stays queued until its segment is listed: a periodic trailer written in
  // between must still list it as missing. Only this thread changes the queue, so the
  // front is still this range afterwards.
  ByteRange range;
  size_t left;
  {
    std::lock_guard<std::mutex> guard(m_segmentLock);
    if (m_pending.empty()) return false;
    range = m_pending.front();
    left = m_pending.size() - 1;
  }
  const int64_t buffer = std::min(m_bufferSize, std::min(AvailableMemory(), kMaxSegmentBuffer));
  Log(3, "[INFO] multi, start pending segment range(%lld~%lld), remaining=[%d].",
      static_cast<long long>(range.start), static_cast<long long>(range.end), static_cast<int>(left));
  if (!StartSegment(range.start, range.end, buffer, address)) return false;
  std::lock_guard<std::mutex> guard(m_segmentLock);
  m_pending.pop_front();
  return true;
}

bool CMultiDownloader::SplitRunningSegment(const std::string& address) {
  Segment* donor = nullptr;
  int64_t end = 0, half = 0;
  {
    std::lock_guard<std::mutex> guard(m_segmentLock);
    for (auto& s : m_segments) {
      if (s->State() != Segment::STATE_RUNNING) continue;
      const int64_t e = s->RangeEnd();
      const int64_t remaining = e - s->RangeStart() - s->Received() + 1;
      if (remaining > kSplitMinimum) {
        donor = s.get();
        end = e;
        half = remaining / 2;
        break;
      }
    }
  }
  if (!donor) return false;
  const int64_t buffer = std::min(AvailableMemory(), kMaxSegmentBuffer);
  if (!StartSegment(end - half, end, buffer, address)) return false;
  std::lock_guard<std::mutex> guard(m_segmentLock);
  const int64_t newEnd = end - half - 1;
  donor->SetEnd(newEnd);
  donor->LowerReceived(newEnd - donor->RangeStart() + 1);
  return true;
}

int CMultiDownloader::FlowRateDecision(int32_t n) {
  const int64_t machine = MachineReceivedBytes();
  if (machine == m_flowMachineBase) return 0;
  const int64_t own = OwnReceived();
  const int64_t ownDelta = own - m_flowOwnBase;
  const int64_t machineDelta = machine - m_flowMachineBase;
  if (ownDelta < machineDelta && machineDelta > 0) {
    Log(3, "[INFO] thread_cnt=[%d], flow_rate=[%.02f].", std::min(n, m_maxConcurrency),
        static_cast<double>(ownDelta) / static_cast<double>(machineDelta));
  }
  const int result = FlowRateVerdict(ownDelta, machineDelta, n, m_threadCount.load(), m_maxConcurrency);
  m_flowMachineBase = machine;
  m_flowOwnBase = own;
  return result;
}

int CMultiDownloader::FlowRateVerdict(int64_t ownDelta, int64_t machineDelta, int32_t n, int32_t threads,
                                      int32_t maxConcurrency) {
  // A download that has the line nearly to itself gives back connections above its thread
  // count; one that shares it with other traffic takes another, up to the maximum.
  if (machineDelta <= 0 || ownDelta >= machineDelta) return 0;
  const double ratio = static_cast<double>(ownDelta) / static_cast<double>(machineDelta);
  if (ratio > 0.81) return n > threads ? -1 : 0;
  if (ratio < 0.79) return n < maxConcurrency ? 1 : 0;
  return 0;
}

int32_t CMultiDownloader::MapResult(const Segment& s) {
  const int32_t result = s.TransferResult();
  if (result != CURLE_OK && result != CURLE_WRITE_ERROR && result != CURLE_ABORTED_BY_CALLBACK) {
    Log(1, "[ERROR] multi, curl_error=[%d][%s].", result,
        curl_easy_strerror(static_cast<CURLcode>(result)));
  }
  const TransferStatus mapped = StatusOfTransfer(result, s.ResponseStatus(), s.RefusedAnswer());
  if (mapped.rangeOff) m_rangeSupport.store(false);
  const std::string effective = s.EffectiveUrl();
  if (IsBlockingPage(effective)) {
    Log(2, "[WARN] multi, redirected to a blocking page, effective url=[%s].", UrlForLog(effective).c_str());
    m_rangeSupport.store(false);
  }
  return mapped.status;
}

bool CMultiDownloader::PollOnce(int32_t& noProgress, int32_t limit) {
  const int64_t before = Downloaded();
  // A pass takes at most three finished segments; when more were waiting, the next pass
  // follows at once instead of a poll interval later, so that the end of a download (every
  // segment finishing together) is not drawn out over seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(m_backlog ? 1 : kPollMs));
  m_backlog = false;
  ReportProgress(false);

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
    const int32_t mapped = MapResult(*s);
    // A segment that holds every byte of its range failed nothing, whatever ended its
    // connection afterwards (a cut after the last byte of a range shortened by a split).
    if (mapped != DS_SUCCESS && s->State() != Segment::STATE_SUCCEEDED) m_status.store(mapped);
    const bool restartAllowed = more && m_rangeSupport.load();
    bool started = false;
    switch (s->State()) {
      case Segment::STATE_SUCCEEDED:
        if (m_rangeSupport.load() && !m_cancelled.load()) {
          if (StartPendingSegment(s->PinnedAddress())) {
            started = true;
          } else {
            const int k = FlowRateDecision(active + 1) + 1;
            for (int i = 0; i < k; ++i) {
              if (!SplitRunningSegment(s->PinnedAddress())) break;
              started = true;
            }
          }
        }
        break;
      case Segment::STATE_FAILED:
        if (restartAllowed && !m_cancelled.load()) {
          const int64_t from = s->RangeStart() + s->Received();
          Log(3, "[INFO] multi, failed, redownload range(%lld~%lld).", static_cast<long long>(from),
              static_cast<long long>(s->End()));
          started = StartSegment(from, s->End(), std::min(AvailableMemory(), kMaxSegmentBuffer), "");
          if (started) {
            // The new segment owes the rest of the range now; listed by both, the range
            // would count as missing after the new one has fetched it.
            std::lock_guard<std::mutex> guard(m_segmentLock);
            s->SetEnd(from - 1);
          }
        }
        break;
      case Segment::STATE_CANCELLED:
        m_status.store(DS_USER_CANCELED);
        break;
      default:
        break;
    }
    if (Downloaded() != before) {
      noProgress = 0;
    } else if (m_status.load() != DS_SUCCESS) {
      if (++noProgress >= limit) {
        Log(1, "[ERROR] multi, too many errors without progress (cnt=%d >= %d), break.",
            noProgress, limit);
        // Only this pass's handling ends: the segments still running go on, and the
        // failed ones taken here stay handled, so their ranges wait for the next attempt.
        return more || started;
      }
    }
    if (started) {
      more = true;
      m_status.store(DS_SUCCESS);
    }
  }
  return more;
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
  if (downloaded < m_lastTrailerAt) m_lastTrailerAt = 0;
  if (downloaded - m_lastTrailerAt >= kTrailerEvery) {
    m_lastTrailerAt = downloaded;
    StartTrailerWriter();
  }
}

std::vector<ByteRange> CMultiDownloader::MissingRanges() {
  const int64_t total = m_total.load();
  std::vector<ByteRange> raw;
  {
    std::lock_guard<std::mutex> guard(m_segmentLock);
    for (const auto& s : m_segments) {
      // Saved, not received: bytes still in a buffer are not on the disk.
      const int64_t from = s->RangeStart() + s->Saved();
      const int64_t to = s->RangeEnd();
      if (from <= to) raw.push_back({from, to});
    }
    for (const ByteRange& r : m_pending) raw.push_back(r);
  }
  // A restarted or split range is listed by more than one segment: merge them, so every
  // byte that some segment still owes is missing exactly once.
  std::sort(raw.begin(), raw.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  std::vector<ByteRange> merged;
  for (ByteRange r : raw) {
    r.start = std::max<int64_t>(r.start, 0);
    r.end = std::min(r.end, total - 1);
    if (r.start > r.end) continue;
    if (!merged.empty() && r.start <= merged.back().end + 1) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

bool CMultiDownloader::WriteTrailerNow() {
  const std::vector<ByteRange> missing = MissingRanges();
  return !missing.empty() && m_file.WriteTrailer(missing);
}

void CMultiDownloader::StartTrailerWriter() {
  if (m_trailerBusy.load()) return;  // the last one is still at it; the next 30 MiB will tell
  if (m_trailerWriter.joinable()) m_trailerWriter.join();
  m_trailerBusy.store(true);
  m_trailerWriter = std::thread([this] {
    WriteTrailerNow();
    m_trailerBusy.store(false);
  });
}

void CMultiDownloader::JoinTrailerWriters() {
  if (m_trailerWriter.joinable()) m_trailerWriter.join();
}

}  // namespace ns_KDL
