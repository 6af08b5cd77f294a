#pragma once
// What to fetch next in one download: the byte ranges an attempt lays out, the queue of
// ranges waiting for a connection, which running range to split or restart, which bytes are
// still missing for the resume trailer, and when a connection is added or dropped for the
// share of the line the download gets. It sees the transfers only through RangeProgress
// snapshots, so every choice here is made without a socket.
//
// Threads: none of its own and no lock. The downloader guards it with the lock that guards
// its segments, so that a trailer sees the segments and the queue at one moment.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "engine/CResumeTrailer.h"

namespace ns_KDL {

// One transfer as the scheduler sees it.
struct RangeProgress {
  int64_t start = 0;     // first byte of its range
  int64_t end = 0;       // inclusive end as it stands now (lowered by a split)
  int64_t received = 0;  // bytes received from start on
  int64_t saved = 0;     // of those, bytes already handed to the file
  bool running = false;
};

class RangeScheduler {
 public:
  // Below this a running range is not split: a new connection would cost more than it saves.
  static constexpr int64_t kSplitMinimum = 1048576;
  // Bytes of progress between two periodic trailers.
  static constexpr int64_t kTrailerEvery = 31457280;
  // Time between two periodic trailers while bytes arrive: a killed process loses about this
  // much transfer plus the trailer's own sync, however slow the line.
  static constexpr int64_t kTrailerIntervalMs = 500;

  // The byte ranges [i * size, ...] of a package of total bytes in n parts, never one that
  // starts past the end (fewer parts for tiny packages).
  static std::vector<ByteRange> LayOut(int64_t total, int32_t n);
  // The missing ranges of a resume for n connections: adjacent ones merged, then split
  // into up to n parts of about equal size, none below half the split minimum.
  static std::vector<ByteRange> SpreadRanges(std::vector<ByteRange> ranges, int32_t n);

  // Whether to add (1) or drop (-1) a connection, or neither (0): ownDelta of machineDelta
  // bytes the machine received since the last decision came from this download, which runs
  // n connections.
  static int FlowRateVerdict(int64_t ownDelta, int64_t machineDelta, int32_t n, int32_t threads,
                             int32_t maxConcurrency);

  // A new attempt of a package of total bytes: the queue is emptied, the trailer mark set to
  // the bytes already present and the flow counters to the machine's current count.
  void BeginAttempt(int64_t total, int64_t present, int64_t machineReceived);

  // Of ranges, the first `active` (at least one) are returned to start now; the rest wait in
  // the queue.
  std::vector<ByteRange> Admit(const std::vector<ByteRange>& ranges, int32_t active);
  // A range that could not start waits at the back of the queue (and is listed as missing).
  void Requeue(const ByteRange& range) { m_pending.push_back(range); }
  // The front of the queue, left there until Started() says its transfer is listed.
  std::optional<ByteRange> NextPending() const;
  void Started() { if (!m_pending.empty()) m_pending.pop_front(); }
  size_t PendingCount() const { return m_pending.size(); }

  // Splitting a running transfer: the donor keeps [start, donorEnd], a new transfer takes
  // range.
  struct Split {
    size_t donor = 0;  // index into the progress list
    ByteRange range;
    int64_t donorEnd = 0;
  };
  // The first running transfer with more than the split minimum left gives its second half;
  // none: nothing worth splitting.
  static std::optional<Split> ChooseSplit(const std::vector<RangeProgress>& transfers);
  // What a failed transfer still owes, from its first byte not received; none when nothing.
  static std::optional<ByteRange> RestartRange(const RangeProgress& failed);

  // Every byte that a transfer or the queue still owes, merged and clipped to the package,
  // each byte listed once. Bytes received but not saved count as missing.
  std::vector<ByteRange> Missing(const std::vector<RangeProgress>& transfers) const;

  // A periodic trailer is due: more bytes are present than at the last one, and either
  // kTrailerEvery more or kTrailerIntervalMs passed since it (the first call of an attempt
  // starts the clock). Marks the trailer as written when it returns true.
  bool TrailerDue(int64_t present, int64_t nowMs);

  // The flow decision for n connections from the machine's and this download's received
  // counters; the counters become the base of the next decision. ratio gets own/machine of
  // the period when the download had less than the whole line (for the log), else -1.
  int FlowRateDecision(int64_t machineReceived, int64_t ownReceived, int32_t n, int32_t threads,
                       int32_t maxConcurrency, double& ratio);

 private:
  int64_t m_total = 0;
  std::deque<ByteRange> m_pending;
  int64_t m_lastTrailerAt = 0;
  int64_t m_lastTrailerMs = -1;  // -1: no call yet in this attempt
  int64_t m_flowMachineBase = 0;
  int64_t m_flowOwnBase = 0;
};

}  // namespace ns_KDL
