#pragma once
// When a failed download or install is tried again, and after how long. One budget of
// retries for the whole run, downloads and installs together; install retries are further
// limited by what the setup program's exit code says about the failure.
#include <cstdint>

namespace qevwnd {

constexpr int kRetryBudget = 8;

struct InstallCategory {
  int category = 4;    // 0 success, 1 cancelled, 2 cannot proceed now, 3 fatal, 4 unrecognised
  int retries = 3;     // install retries allowed for the task
  int delayBaseMs = 1000;
};
InstallCategory CategoryOfExitCode(int32_t exitCode);

struct RetryDecision {
  bool retry = false;
  int delayMs = 0;
};
// A failed install (exit code != 0) after installAttempts earlier retries of the task and
// totalRetries retries of the run.
RetryDecision InstallRetry(int32_t exitCode, int installAttempts, int totalRetries);
// A failed download: retried, without delay, while the run's budget lasts.
RetryDecision DownloadRetry(int totalRetries);
// The install thread's pause between two rounds.
int InstallRoundPauseMs(int totalRetries);

}  // namespace qevwnd
