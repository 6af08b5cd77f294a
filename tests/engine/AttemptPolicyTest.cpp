// The rules between download attempts, as tables of (attempt, status) -> decision.
#include "engine/AttemptPolicy.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/DownloadStatus.h"

namespace {

using namespace ns_KDL;

// The rows follow WaitBeforeAttempt = 2000 × retry ms capped at 10000 and WaitAfterFailure = 2000
// × retry + 1000 ms capped at 12000; retry 6 would give 13000 after a failure, so it stays at the
// 12000 cap.
TEST(AttemptPolicy, Waits_GrowWithTheAttemptUpToTheirCaps) {
  const struct {
    int retry;
    int before, after;  // milliseconds
  } cases[] = {
      {0, 0, 1000},     {1, 2000, 3000},   {2, 4000, 5000},  {4, 8000, 9000},
      {5, 10000, 11000}, {6, 10000, 12000}, {9, 10000, 12000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retry);
    EXPECT_EQ(AttemptPolicy::WaitBeforeAttempt(c.retry), c.before);
    EXPECT_EQ(AttemptPolicy::WaitAfterFailure(c.retry), c.after);
  }
  // Ten failed attempts wait 154 s in all, whatever they failed with.
  int total = 0;
  // Following those steps: 0+2+4+6+8+10×5 = 70 s before the attempts and 1+3+5+7+9+11+12×4 = 84 s
  // after them, 154 s in all.
  for (int r = 0; r < AttemptPolicy::kMaxAttempts; ++r) {
    total += AttemptPolicy::WaitBeforeAttempt(r) + AttemptPolicy::WaitAfterFailure(r);
  }
  EXPECT_EQ(total, 154000);
  // Only retry 5, the sixth attempt, resets the host.
  for (int r = 0; r < AttemptPolicy::kMaxAttempts; ++r) {
    EXPECT_EQ(AttemptPolicy::ResetsHost(r), r == 5) << r;
  }
}

// Bytes still missing turn a success into DS_RECEIVE_FAILED; any other status passes through
// unchanged.
TEST(AttemptPolicy, EndOfTransfers_MissingBytesAreNoSuccess) {
  EXPECT_EQ(AttemptPolicy::EndOfTransfers(DS_SUCCESS, 0), DS_SUCCESS);
  EXPECT_EQ(AttemptPolicy::EndOfTransfers(DS_SUCCESS, 1), DS_RECEIVE_FAILED);
  EXPECT_EQ(AttemptPolicy::EndOfTransfers(DS_TIMEOUT, 3), DS_TIMEOUT);
  EXPECT_EQ(AttemptPolicy::EndOfTransfers(DS_USER_CANCELED, 3), DS_USER_CANCELED);
}

// Interruptions (cancel, receive, timeout, connect) keep the file when ranges are tracked, and a
// cancel keeps it even without; a bad MD5 or size, or a success, keeps nothing.
TEST(AttemptPolicy, KeepsFile_OnlyWhenTheBytesOnDiskCanBeTrusted) {
  const struct {
    int32_t status;
    bool ranges, expected;
  } cases[] = {
      {DS_USER_CANCELED, true, true},
      {DS_USER_CANCELED, false, true},  // a whole-file transfer's bytes are kept on cancel too
      {DS_RECEIVE_FAILED, true, true},
      {DS_TIMEOUT, true, true},
      {DS_CONNECT_FAILED, true, true},
      {DS_RECEIVE_FAILED, false, false},  // no ranges: the next attempt starts over
      {DS_MD5_FAILED, true, false},
      {DS_FILE_SIZE_ERROR, true, false},
      {DS_SUCCESS, true, false},  // nothing missing: no trailer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.ranges ? " ranges" : " whole"));
    EXPECT_EQ(AttemptPolicy::KeepsFile(c.status, c.ranges), c.expected);
  }
}

// Each MD5 failure lowers the connections: above 12 to 12, 9 to 12 to 8, 5 to 8 to 4; at 4 or
// fewer the ranges are turned off and one whole-file transfer follows.
TEST(AttemptPolicy, AfterMd5Failure_FewerConnectionsThenOneWholeFileTransfer) {
  const struct {
    int32_t threads;
    AttemptPolicy::Lowered expected;
  } cases[] = {
      {48, {12, true}}, {24, {12, true}}, {13, {12, true}}, {12, {8, true}}, {9, {8, true}},
      {8, {4, true}},   {5, {4, true}},   {4, {4, false}},  {1, {1, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threads);
    EXPECT_EQ(AttemptPolicy::AfterMd5Failure(c.threads), c.expected);
  }
  // From the default, four failures reach the whole-file transfer.
  int32_t threads = AttemptPolicy::kDefaultThreads;
  int failures = 0;
  // The increment runs after each call, so failures counts the calls; from any start above 12 the
  // steps are 12, 8, 4, then the whole file on the fourth call.
  for (bool ranges = true; ranges; ++failures) {
    const auto lowered = AttemptPolicy::AfterMd5Failure(threads);
    threads = lowered.threads;
    ranges = lowered.rangeSupport;
  }
  EXPECT_EQ(failures, 4);
}

// With n failures and k > 1 addresses, address (n - 1) mod k is pinned: 9 failures over 3
// addresses gives 8 mod 3 = 2; -1 leaves the connections spread.
TEST(AttemptPolicy, PinnedAddress_EachAddressInTurnAfterAnMd5Failure) {
  const struct {
    int failures;
    size_t addresses;
    int expected;
  } cases[] = {
      {0, 3, -1}, {1, 1, -1}, {5, 1, -1}, {1, 0, -1},  // spread: no failure yet, or one address
      {1, 3, 0},  {2, 3, 1},  {3, 3, 2},  {4, 3, 0},  {9, 3, 2}, {1, 2, 0}, {2, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.failures) + " failures, " + std::to_string(c.addresses) + " addresses");
    EXPECT_EQ(AttemptPolicy::PinnedAddress(c.failures, c.addresses), c.expected);
  }
}

// At least 125829120 bytes (24 × 5 MiB) gives 24 threads of 5 MiB; below that the buffer is
// available / 24, rounded down (125829119 gives 5242879), down to 1 MiB; under 24 MiB the buffer
// stays 1 MiB and the threads drop to available / 1 MiB, at least one.
TEST(AttemptPolicy, ThreadBufferFor_TheAvailableMemory) {
  const struct {
    int64_t available;
    AttemptPolicy::ThreadBuffer expected;
  } cases[] = {
      {int64_t{1} << 33, {24, 5242880}},
      {125829120, {24, 5242880}},
      {125829119, {24, 5242879}},
      {60 * 1048576, {24, 2621440}},
      {24 * 1048576, {24, 1048576}},
      {24 * 1048576 - 1, {23, 1048576}},
      {5 * 1048576, {5, 1048576}},
      {1048576, {1, 1048576}},
      {300000, {1, 1048576}},
      {0, {1, 1048576}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.available);
    EXPECT_EQ(AttemptPolicy::ThreadBufferFor(c.available), c.expected);
  }
  // 256 KiB for one thread, 512 KiB for two or more.
  EXPECT_EQ(AttemptPolicy::MinimumBuffer(1), 262144);
  EXPECT_EQ(AttemptPolicy::MinimumBuffer(2), 524288);
  EXPECT_EQ(AttemptPolicy::MinimumBuffer(24), 524288);
}

}  // namespace

// A strategy answer is a server's word: whatever it says, the engine runs at most its own
// number of connections and tracks at most its own number of ranges.
TEST(AttemptPolicy, ClampStrategy_KeepsTheServersCountsWithinTheEngines) {
  using S = AttemptPolicy::Strategy;
  // Zero or negative counts become 24 and 24; segments above 1024 and connections above 32 are cut
  // to those caps, and anything within them is kept.
  const struct {
    int32_t segments, concurrency;
    S expected;
  } cases[] = {
      {12, 4, {12, 4}},
      {0, 0, {24, 24}},
      {-5, -1, {24, 24}},
      {1, 1, {1, 1}},
      {1024, 32, {1024, 32}},
      {1025, 33, {1024, 32}},
      {2147483647, 100000, {1024, 32}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.segments) + " " + std::to_string(c.concurrency));
    EXPECT_EQ(AttemptPolicy::ClampStrategy(c.segments, c.concurrency), c.expected);
  }
}
