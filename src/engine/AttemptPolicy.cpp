/*
 * Pure static rules for retrying a download, with no shared state: capped waits per attempt, the
 * final status and whether the file stays, fewer connections and address pinning after MD5
 * failures, and thread and buffer sizes from memory.
 */
#include "engine/AttemptPolicy.h"

#include <algorithm>

#include "engine/DownloadStatus.h"

namespace ns_KDL {
namespace {

constexpr int64_t kMiB = 1048576;

}  // namespace

int AttemptPolicy::WaitBeforeAttempt(int retry) {
  // Retry 3 waits 6000 ms; from retry 5 on the wait stays at 10000.
  return retry <= 0 ? 0 : std::min(2 * retry, 10) * 1000;
}

// Retry 0 waits 1000 ms; from retry 6 on it stays at 12000.
int AttemptPolicy::WaitAfterFailure(int retry) { return std::min(2 * retry + 1, 12) * 1000; }

int32_t AttemptPolicy::EndOfTransfers(int32_t status, size_t missingRanges) {
  return status == DS_SUCCESS && missingRanges > 0 ? DS_RECEIVE_FAILED : status;
}

bool AttemptPolicy::KeepsFile(int32_t status, bool rangeSupport) {
  if (status == DS_USER_CANCELED) return true;
  return status != DS_SUCCESS && status != DS_MD5_FAILED && status != DS_FILE_SIZE_ERROR &&
         rangeSupport;
}

AttemptPolicy::Lowered AttemptPolicy::AfterMd5Failure(int32_t threads) {
  if (threads > 12) return {12, true};
  if (threads > 8) return {8, true};
  if (threads > 4) return {4, true};
  return {threads, false};
}

int AttemptPolicy::PinnedAddress(int md5Failures, size_t addressCount) {
  if (md5Failures <= 0 || addressCount < 2) return -1;
  // With two addresses, failures 1, 2 and 3 pin addresses 0, 1 and 0.
  return static_cast<int>(static_cast<size_t>(md5Failures - 1) % addressCount);
}

AttemptPolicy::ThreadBuffer AttemptPolicy::ThreadBufferFor(int64_t available) {
  // With enough memory every thread gets the full buffer.
  if (available >= kDefaultThreads * kDefaultBuffer) return {kDefaultThreads, kDefaultBuffer};
  const int64_t buffer = available / kDefaultThreads;
  if (buffer >= kMiB) return {kDefaultThreads, buffer};
  // With 10 MiB free, 24 threads would get under 1 MiB each, so 10 threads get 1 MiB.
  return {static_cast<int32_t>(std::clamp<int64_t>(available / kMiB, 1, kDefaultThreads)), kMiB};
}

AttemptPolicy::Strategy AttemptPolicy::ClampStrategy(int32_t segments, int32_t concurrency) {
  const auto clamp = [](int32_t v, int32_t most) { return v < 1 ? kDefaultThreads : (v > most ? most : v); };
  return {clamp(segments, kMaxStrategySlices), clamp(concurrency, kMaxStrategyConcurrency)};
}

}  // namespace ns_KDL
