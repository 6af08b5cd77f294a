#pragma once
// The rules between one download attempt and the next, as functions of the attempt's
// number and status: how long to wait, when the host is set up again, whether the bytes on
// disk are kept, and how far the connections are lowered after a wrong MD5.
#include <cstddef>
#include <cstdint>

namespace ns_KDL {

struct AttemptPolicy {
  static constexpr int kMaxAttempts = 10;
  static constexpr int32_t kDefaultThreads = 24;
  static constexpr int64_t kDefaultBuffer = 5242880;
  // From this attempt on the host's addresses are looked up again, once.
  static constexpr int kHostResetAttempt = 5;

  // Milliseconds to wait before attempt `retry` starts (0 for the first).
  static int WaitBeforeAttempt(int retry);
  // Milliseconds to wait after attempt `retry` failed.
  static int WaitAfterFailure(int retry);
  static bool ResetsHost(int retry) { return retry == kHostResetAttempt; }

  // The status of an attempt whose transfers all ended with status: no error yet bytes
  // missing is a receive failure.
  static int32_t EndOfTransfers(int32_t status, size_t missingRanges);

  // The temporary file stays, with a trailer of its missing ranges, for the next attempt:
  // after a cancel, and after a transfer error when the server serves ranges. A wrong MD5
  // or size means the bytes on disk are not to be trusted.
  static bool KeepsFile(int32_t status, bool rangeSupport);

  // Connections for the attempts after a wrong MD5 (fewer, so fewer ranges can be spoilt);
  // at four or fewer the next attempt fetches the whole file at once.
  struct Lowered {
    int32_t threads;
    bool rangeSupport;
    bool operator==(const Lowered&) const = default;
  };
  static Lowered AfterMd5Failure(int32_t threads);
  // Which of addressCount addresses every transfer of the next attempt is pinned to after
  // md5Failures wrong MD5s: -1 (spread over all) before the first, or with one address; then
  // each address in turn, so one that corrupts bytes cannot spoil every attempt.
  static int PinnedAddress(int md5Failures, size_t addressCount);

  // Threads and buffer for the available physical memory (no config enabled).
  struct ThreadBuffer {
    int32_t threads;
    int64_t buffer;
    bool operator==(const ThreadBuffer&) const = default;
  };
  static ThreadBuffer ThreadBufferFor(int64_t availableMemory);
  // A strategy service's slice count and concurrency within the engine's own limits: each
  // connection is a thread with a buffer of up to 5 MiB, and each slice a range to track, so
  // an answer cannot make the engine start hundreds of threads or split a package into single
  // bytes. A count below 1 is the default of 24.
  static constexpr int32_t kMaxStrategyConcurrency = 32;
  static constexpr int32_t kMaxStrategySlices = 1024;
  struct Strategy {
    int32_t segments;
    int32_t concurrency;
    bool operator==(const Strategy&) const = default;
  };
  static Strategy ClampStrategy(int32_t segments, int32_t concurrency);
  // The smallest buffer a segment may start with at this thread count.
  static int64_t MinimumBuffer(int32_t threads) { return threads > 1 ? 524288 : 262144; }
};

}  // namespace ns_KDL
