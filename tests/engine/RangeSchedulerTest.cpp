// RangeScheduler without a socket: layouts, the queue, split and restart choices, the
// missing ranges a trailer lists, and the flow decision's counters, driven by fake transfer
// progress.
#include "engine/RangeScheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace ns_KDL;

constexpr int64_t MiB = 1048576;

TEST(RangeScheduler, LayOut_NeverStartsARangePastTheEnd) {
  const struct {
    int64_t total;
    int32_t n;
    std::vector<ByteRange> expected;
  } cases[] = {
      {5, 24, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}},
      {100, 3, {{0, 33}, {34, 67}, {68, 99}}},
      {10, 0, {{0, 9}}},
      {0, 4, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + " in " + std::to_string(c.n));
    EXPECT_EQ(RangeScheduler::LayOut(c.total, c.n), c.expected);
  }
}

TEST(RangeScheduler, Admit_StartsTheFirstActiveAndQueuesTheRestInOrder) {
  RangeScheduler s;
  s.BeginAttempt(100, 0, 0);
  const auto ranges = RangeScheduler::LayOut(100, 5);
  EXPECT_EQ(s.Admit(ranges, 2), std::vector<ByteRange>(ranges.begin(), ranges.begin() + 2));
  ASSERT_EQ(s.PendingCount(), 3u);
  // The front stays until its transfer is listed.
  EXPECT_EQ(s.NextPending(), ranges[2]);
  EXPECT_EQ(s.NextPending(), ranges[2]);
  s.Started();
  EXPECT_EQ(s.NextPending(), ranges[3]);
  // A range that could not start goes to the back.
  s.Requeue(ranges[0]);
  s.Started();
  s.Started();
  EXPECT_EQ(s.NextPending(), ranges[0]);
  s.Started();
  EXPECT_FALSE(s.NextPending().has_value());
  s.Started();  // an empty queue stays empty
  EXPECT_EQ(s.PendingCount(), 0u);
  // At least one range starts whatever the thread count says.
  EXPECT_EQ(s.Admit(ranges, 0).size(), 1u);
  s.BeginAttempt(100, 0, 0);
  EXPECT_EQ(s.PendingCount(), 0u);
}

TEST(RangeScheduler, ChooseSplit_TakesTheSecondHalfOfTheFirstRunningLargeRange) {
  const struct {
    const char* name;
    std::vector<RangeProgress> transfers;
    bool any;
    RangeScheduler::Split expected;
  } cases[] = {
      {"none", {}, false, {}},
      {"finished ones are no donors", {{0, 10 * MiB - 1, 0, 0, false}}, false, {}},
      {"the minimum is not split", {{0, MiB - 1, 0, 0, true}}, false, {}},
      {"received bytes are not offered", {{0, 4 * MiB - 1, 3 * MiB, 0, true}}, false, {}},
      {"half of what is left", {{0, 4 * MiB - 1, 2 * MiB - 2, 0, true}}, true, {0, {3 * MiB - 2, 4 * MiB - 1}, 3 * MiB - 3}},
      {"the first candidate", {{0, MiB - 1, 0, 0, true}, {MiB, 5 * MiB - 1, 0, 0, true}, {5 * MiB, 25 * MiB - 1, 0, 0, true}},
       true, {1, {3 * MiB - 1, 5 * MiB - 1}, 3 * MiB - 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto split = RangeScheduler::ChooseSplit(c.transfers);
    ASSERT_EQ(split.has_value(), c.any);
    if (!split) continue;
    EXPECT_EQ(split->donor, c.expected.donor);
    EXPECT_EQ(split->range, c.expected.range);
    EXPECT_EQ(split->donorEnd, c.expected.donorEnd);
    // Nothing is lost or fetched twice between the donor and the new transfer.
    EXPECT_EQ(split->donorEnd + 1, split->range.start);
  }
}

TEST(RangeScheduler, RestartRange_BeginsAtTheFirstByteNotReceived) {
  EXPECT_EQ(RangeScheduler::RestartRange({100, 199, 0, 0, false}), (ByteRange{100, 199}));
  EXPECT_EQ(RangeScheduler::RestartRange({100, 199, 40, 10, false}), (ByteRange{140, 199}));
  EXPECT_EQ(RangeScheduler::RestartRange({100, 199, 99, 99, false}), (ByteRange{199, 199}));
  EXPECT_FALSE(RangeScheduler::RestartRange({100, 199, 100, 100, false}).has_value());
}

TEST(RangeScheduler, Missing_ListsEveryUnsavedByteOnceAndTheQueue) {
  RangeScheduler s;
  s.BeginAttempt(1000, 0, 0);
  s.Admit({{0, 299}, {300, 599}, {600, 799}, {800, 999}}, 2);
  const std::vector<RangeProgress> transfers = {
      {0, 299, 300, 300, false},  // done
      {300, 449, 50, 20, true},   // split: the back half went to the next one
      {450, 599, 10, 0, true},
  };
  // Received but not saved is missing; the split's two halves join; the queue follows.
  EXPECT_EQ(s.Missing(transfers), (std::vector<ByteRange>{{320, 999}}));
  // A restart leaves the failed transfer's range listed twice: once in the list.
  EXPECT_EQ(s.Missing({{0, 499, 100, 100, false}, {100, 499, 0, 0, true}}),
            (std::vector<ByteRange>{{100, 499}, {600, 999}}));
  // An open range is clipped to the package.
  RangeScheduler t;
  t.BeginAttempt(1000, 0, 0);
  EXPECT_EQ(t.Missing({{0, INT64_MAX - 1, 10, 10, true}}), (std::vector<ByteRange>{{10, 999}}));
  EXPECT_TRUE(t.Missing({{0, 999, 1000, 1000, false}}).empty());
}

// Fake transfers fetch a package with more ranges than connections; after every step the
// saved bytes and the missing ranges together are the whole package, without overlap, so a
// trailer written at any moment loses nothing and fetches nothing twice.
TEST(RangeScheduler, Missing_AndSavedBytesCoverThePackageAtEveryStep) {
  const int64_t total = 10 * MiB + 123;
  RangeScheduler s;
  s.BeginAttempt(total, 0, 0);
  std::vector<RangeProgress> transfers;
  for (const ByteRange& r : s.Admit(RangeScheduler::LayOut(total, 7), 3)) {
    transfers.push_back({r.start, r.end, 0, 0, true});
  }
  int steps = 0;
  for (bool any = true; any && steps < 10000; ++steps) {
    any = false;
    for (size_t i = 0; i < transfers.size(); ++i) {
      RangeProgress& t = transfers[i];
      if (!t.running) continue;
      any = true;
      // Uneven speeds; a third of the received bytes wait in the buffer.
      const int64_t step = 40000 + 9000 * static_cast<int64_t>(i);
      t.received = std::min(t.received + step, t.end - t.start + 1);
      t.saved = t.received - (t.received - t.saved) / 3;
      if (t.received == t.end - t.start + 1 && t.saved == t.received) {
        t.running = false;
        if (auto next = s.NextPending()) {
          transfers.push_back({next->start, next->end, 0, 0, true});
          s.Started();
        } else if (auto split = RangeScheduler::ChooseSplit(transfers)) {
          RangeProgress& donor = transfers[split->donor];
          donor.end = split->donorEnd;
          donor.received = std::min(donor.received, donor.end - donor.start + 1);
          transfers.push_back({split->range.start, split->range.end, 0, 0, true});
        }
      }
    }
    std::vector<ByteRange> pieces = s.Missing(transfers);
    for (const RangeProgress& t : transfers) {
      if (t.saved > 0) pieces.push_back({t.start, t.start + t.saved - 1});
    }
    std::sort(pieces.begin(), pieces.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
    int64_t next = 0;
    for (const ByteRange& p : pieces) {
      ASSERT_EQ(p.start, next) << "step " << steps << (p.start < next ? ": overlap" : ": gap");
      next = p.end + 1;
    }
    ASSERT_EQ(next, total) << "step " << steps;
  }
  EXPECT_LT(steps, 10000);
  EXPECT_TRUE(s.Missing(transfers).empty());
  EXPECT_GT(transfers.size(), 7u);  // the tail was split
}

TEST(RangeScheduler, TrailerDue_EveryThirtyMebibytesOfProgress) {
  RangeScheduler s;
  s.BeginAttempt(200 * MiB, 10 * MiB, 0);  // a resume brought 10 MiB
  // All within one interval: only the bytes make a trailer due.
  EXPECT_FALSE(s.TrailerDue(30 * MiB, 0));
  EXPECT_TRUE(s.TrailerDue(40 * MiB, 1));
  EXPECT_FALSE(s.TrailerDue(40 * MiB, 2));
  EXPECT_FALSE(s.TrailerDue(70 * MiB - 1, 3));
  EXPECT_TRUE(s.TrailerDue(71 * MiB, 4));
  // Progress that went back (a split lowered a count) starts the count again.
  EXPECT_FALSE(s.TrailerDue(5 * MiB, 5));
  EXPECT_TRUE(s.TrailerDue(30 * MiB, 6));
}

TEST(RangeScheduler, TrailerDue_EveryIntervalWhileBytesArrive) {
  constexpr int64_t kMs = RangeScheduler::kTrailerIntervalMs;
  struct Call {
    int64_t present;
    int64_t nowMs;
    bool due;
  };
  // A slow line: far below 30 MiB between calls, so the clock decides.
  const Call calls[] = {
      {0, 5000, false},                 // the first call starts the clock
      {64 * 1024, 5000 + kMs - 1, false},
      {128 * 1024, 5000 + kMs, true},   // an interval with new bytes
      {128 * 1024, 5000 + 3 * kMs, false},  // nothing new: the trailer on disk is current
      {128 * 1024 + 1, 5000 + 3 * kMs + 1, true},  // the first new byte after a quiet while
      {256 * 1024, 5000 + 4 * kMs, false},
      {256 * 1024, 5000 + 4 * kMs + 1, true},
  };
  RangeScheduler s;
  s.BeginAttempt(200 * MiB, 0, 0);
  for (size_t i = 0; i < std::size(calls); ++i) {
    EXPECT_EQ(s.TrailerDue(calls[i].present, calls[i].nowMs), calls[i].due) << "call " << i;
  }
  // A new attempt starts its clock again.
  s.BeginAttempt(200 * MiB, 256 * 1024, 0);
  EXPECT_FALSE(s.TrailerDue(300 * 1024, 5000 + 4 * kMs + 2));
  EXPECT_TRUE(s.TrailerDue(300 * 1024, 5000 + 5 * kMs + 2));
}

TEST(RangeScheduler, FlowRateDecision_MeasuresEachPeriodFromTheLastDecision) {
  RangeScheduler s;
  s.BeginAttempt(100 * MiB, 0, 1000);
  double ratio = 0;
  // The machine counter has not moved: no decision, and the bases stay.
  EXPECT_EQ(s.FlowRateDecision(1000, 500, 4, 4, 48, ratio), 0);
  EXPECT_EQ(ratio, -1);
  // 500 of 1000 bytes were ours: a shared line takes another connection.
  EXPECT_EQ(s.FlowRateDecision(2000, 500, 4, 4, 48, ratio), 1);
  EXPECT_DOUBLE_EQ(ratio, 0.5);
  // The next period counts from there: 900 of 1000 with more connections than threads.
  EXPECT_EQ(s.FlowRateDecision(3000, 1400, 5, 4, 48, ratio), -1);
  EXPECT_DOUBLE_EQ(ratio, 0.9);
  // All of it ours: nothing to log and nothing to change.
  EXPECT_EQ(s.FlowRateDecision(4000, 2400, 5, 4, 48, ratio), 0);
  EXPECT_EQ(ratio, -1);
  // A new attempt measures from the machine's count at its start.
  s.BeginAttempt(100 * MiB, 0, 10000);
  EXPECT_EQ(s.FlowRateDecision(11000, 200, 4, 4, 48, ratio), 1);
  EXPECT_DOUBLE_EQ(ratio, 0.2);
}

TEST(RangeScheduler, FlowRateVerdict) {
  const struct {
    int64_t own, machine;
    int32_t n, threads, max;
    int expected;
  } cases[] = {
      {100, 0, 10, 8, 48, 0},     // the machine received nothing
      {100, 100, 10, 8, 48, 0},   // all of it ours
      {150, 100, 10, 8, 48, 0},   // more than the machine counted
      {90, 100, 10, 8, 48, -1},   // nearly alone on the line, above the thread count
      {90, 100, 8, 8, 48, 0},     // ... at the thread count
      {80, 100, 10, 8, 48, 0},    // between the bounds
      {50, 100, 10, 8, 48, 1},    // shared line, room below the maximum
      {50, 100, 48, 8, 48, 0},    // ... at the maximum
      {0, 100, 1, 1, 48, 1},      // nothing of ours yet
      {-10, 100, 3, 2, 48, 1},    // a split lowered our count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.own) + "/" + std::to_string(c.machine) + " n=" + std::to_string(c.n));
    EXPECT_EQ(RangeScheduler::FlowRateVerdict(c.own, c.machine, c.n, c.threads, c.max), c.expected);
  }
}

TEST(RangeScheduler, SpreadRanges_SplitsWhatAResumeFoundMissing) {
  const int64_t MiB = 1048576;
  const struct {
    const char* name;
    std::vector<ByteRange> ranges;
    int32_t n;
    std::vector<ByteRange> expected;
  } cases[] = {
      {"one range in four", {{0, 8 * MiB - 1}}, 4, {{0, 2 * MiB - 1}, {2 * MiB, 4 * MiB - 1}, {4 * MiB, 6 * MiB - 1}, {6 * MiB, 8 * MiB - 1}}},
      {"the larger range gets more parts", {{0, MiB - 1}, {10 * MiB, 13 * MiB - 1}}, 4,
       {{0, MiB - 1}, {10 * MiB, 11 * MiB - 1}, {11 * MiB, 12 * MiB - 1}, {12 * MiB, 13 * MiB - 1}}},
      {"adjacent ranges merge first", {{2 * MiB, 4 * MiB - 1}, {0, 2 * MiB - 1}}, 2, {{0, 2 * MiB - 1}, {2 * MiB, 4 * MiB - 1}}},
      {"no part below 512 KiB", {{0, MiB - 1}}, 24, {{0, MiB / 2 - 1}, {MiB / 2, MiB - 1}}},
      {"small ranges stay", {{0, 99}, {200, 299}}, 24, {{0, 99}, {200, 299}}},
      {"more ranges than connections", {{0, 9}, {20, 29}, {40, 49}}, 2, {{0, 9}, {20, 29}, {40, 49}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RangeScheduler::SpreadRanges(c.ranges, c.n), c.expected);
  }
}

}  // namespace
