/*
 * Maps a setup program's exit code to a category, an allowed number of install retries and a delay
 * base, and turns these into retry decisions under one budget that downloads and installs share.
 */
#include "ui/RetryPolicy.h"

#include <algorithm>

namespace qevwnd {

InstallCategory CategoryOfExitCode(int32_t exitCode) {
  switch (exitCode) {
    case 0: return {0, 0, 0};
    case 2:
    case 5: return {1, 1, 500};
    case 7: return {2, 3, 3000};
    case 8: return {2, 3, 5000};
    case 1:
    case 3:
    case 4: return {3, 2, 2000};
    case 6: return {3, 2, 1000};
    default: return {4, 3, 1000};
  }
}

RetryDecision InstallRetry(int32_t exitCode, int installAttempts, int totalRetries) {
  const InstallCategory c = CategoryOfExitCode(exitCode);
  if (c.category == 0 || totalRetries >= kRetryBudget || installAttempts >= c.retries) return {};
  // The delay grows with each attempt and stops at 10 s. For example, exit code 8 on its second
  // retry (installAttempts 1) waits min(2 × 5000, 10000) = 10000 ms.
  return {true, std::min((installAttempts + 1) * c.delayBaseMs, 10000)};
}

RetryDecision DownloadRetry(int totalRetries) { return {totalRetries < kRetryBudget, 0}; }

// A negative count acts as 0. For example, 3 retries give 1000 + 600 = 1600 ms, and 20 or more
// give the 5000 ms ceiling.
int InstallRoundPauseMs(int totalRetries) { return std::min(1000 + 200 * std::max(totalRetries, 0), 5000); }

}  // namespace qevwnd
