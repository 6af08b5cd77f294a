#include "engine/RangeScheduler.h"

#include <algorithm>

namespace ns_KDL {
namespace {

// Sorted by start, overlapping and adjacent ranges joined; empty ranges dropped.
std::vector<ByteRange> Merge(std::vector<ByteRange> ranges) {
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
  return merged;
}

}  // namespace

std::vector<ByteRange> RangeScheduler::LayOut(int64_t total, int32_t n) {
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

std::vector<ByteRange> RangeScheduler::SpreadRanges(std::vector<ByteRange> ranges, int32_t n) {
  const std::vector<ByteRange> merged = Merge(std::move(ranges));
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

int RangeScheduler::FlowRateVerdict(int64_t ownDelta, int64_t machineDelta, int32_t n,
                                    int32_t threads, int32_t maxConcurrency) {
  // A download that has the line nearly to itself gives back connections above its thread
  // count; one that shares it with other traffic takes another, up to the maximum.
  if (machineDelta <= 0 || ownDelta >= machineDelta) return 0;
  const double ratio = static_cast<double>(ownDelta) / static_cast<double>(machineDelta);
  if (ratio > 0.81) return n > threads ? -1 : 0;
  if (ratio < 0.79) return n < maxConcurrency ? 1 : 0;
  return 0;
}

void RangeScheduler::BeginAttempt(int64_t total, int64_t present, int64_t machineReceived) {
  m_total = total;
  m_pending.clear();
  m_lastTrailerAt = present;
  m_lastTrailerMs = -1;
  m_flowMachineBase = machineReceived;
  m_flowOwnBase = 0;
}

std::vector<ByteRange> RangeScheduler::Admit(const std::vector<ByteRange>& ranges,
                                             int32_t active) {
  const size_t now = static_cast<size_t>(std::max(1, active));
  std::vector<ByteRange> start;
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (i < now) {
      start.push_back(ranges[i]);
    } else {
      m_pending.push_back(ranges[i]);
    }
  }
  return start;
}

std::optional<ByteRange> RangeScheduler::NextPending() const {
  if (m_pending.empty()) return std::nullopt;
  return m_pending.front();
}

std::optional<RangeScheduler::Split> RangeScheduler::ChooseSplit(
    const std::vector<RangeProgress>& transfers) {
  for (size_t i = 0; i < transfers.size(); ++i) {
    const RangeProgress& t = transfers[i];
    if (!t.running) continue;
    const int64_t remaining = t.end - t.start - t.received + 1;
    if (remaining > kSplitMinimum) {
      const int64_t half = remaining / 2;
      return Split{i, {t.end - half, t.end}, t.end - half - 1};
    }
  }
  return std::nullopt;
}

std::optional<ByteRange> RangeScheduler::RestartRange(const RangeProgress& failed) {
  const int64_t from = failed.start + failed.received;
  if (from > failed.end) return std::nullopt;
  return ByteRange{from, failed.end};
}

std::vector<ByteRange> RangeScheduler::Missing(const std::vector<RangeProgress>& transfers) const {
  std::vector<ByteRange> raw;
  for (const RangeProgress& t : transfers) {
    // Saved, not received: bytes still in a buffer are not on the disk.
    raw.push_back({std::max<int64_t>(t.start + t.saved, 0), std::min(t.end, m_total - 1)});
  }
  for (const ByteRange& r : m_pending) {
    raw.push_back({std::max<int64_t>(r.start, 0), std::min(r.end, m_total - 1)});
  }
  // A restarted or split range is listed by more than one transfer: merged, every byte that
  // some transfer still owes is missing exactly once.
  return Merge(std::move(raw));
}

bool RangeScheduler::TrailerDue(int64_t present, int64_t nowMs) {
  if (m_lastTrailerMs < 0) m_lastTrailerMs = nowMs;
  if (present < m_lastTrailerAt) m_lastTrailerAt = 0;
  const int64_t grown = present - m_lastTrailerAt;
  // Nothing new arrived: the trailer on disk still says it all.
  if (grown <= 0) return false;
  if (grown < kTrailerEvery && nowMs - m_lastTrailerMs < kTrailerIntervalMs) return false;
  m_lastTrailerAt = present;
  m_lastTrailerMs = nowMs;
  return true;
}

int RangeScheduler::FlowRateDecision(int64_t machineReceived, int64_t ownReceived, int32_t n,
                                     int32_t threads, int32_t maxConcurrency, double& ratio) {
  ratio = -1;
  if (machineReceived == m_flowMachineBase) return 0;
  const int64_t ownDelta = ownReceived - m_flowOwnBase;
  const int64_t machineDelta = machineReceived - m_flowMachineBase;
  if (ownDelta < machineDelta && machineDelta > 0) {
    ratio = static_cast<double>(ownDelta) / static_cast<double>(machineDelta);
  }
  const int verdict = FlowRateVerdict(ownDelta, machineDelta, n, threads, maxConcurrency);
  m_flowMachineBase = machineReceived;
  m_flowOwnBase = ownReceived;
  return verdict;
}

}  // namespace ns_KDL
