#include "ui/RetryPolicy.h"

#include <gtest/gtest.h>

using namespace qevwnd;

namespace {

TEST(RetryPolicy, InstallRetriesByCategoryWithinTheBudget) {
  struct Case {
    int32_t code;
    int attempts, total;
    bool retry;
    int delay;
  } cases[] = {
      {0, 0, 0, false, 0},       // success needs none
      {2, 0, 0, true, 500},      // cancelled: once, after 500 ms
      {2, 1, 1, false, 0},       // a second cancel shows the failure page
      {5, 0, 3, true, 500},
      {7, 0, 0, true, 3000},
      {7, 2, 2, true, 9000},
      {7, 3, 3, false, 0},
      {8, 0, 0, true, 5000},     // restart needed: 5000, 10000, 10000
      {8, 1, 1, true, 10000},
      {8, 2, 2, true, 10000},
      {8, 3, 3, false, 0},
      {1, 0, 0, true, 2000},     // fatal: twice
      {3, 1, 1, true, 4000},
      {4, 2, 2, false, 0},
      {6, 0, 0, true, 1000},     // terminated
      {6, 1, 0, true, 2000},
      {9, 2, 0, true, 3000},     // unrecognised: three times
      {-1, 0, 0, true, 1000},    // the program did not start
      {-1, 3, 3, false, 0},
      {8, 0, 7, true, 5000},     // the last retry of the run
      {8, 0, 8, false, 0},       // the ninth failure gets none whatever the task's allowance
      {2, 0, 8, false, 0},
  };
  for (const Case& c : cases) {
    const RetryDecision d = InstallRetry(c.code, c.attempts, c.total);
    EXPECT_EQ(d.retry, c.retry) << c.code << " " << c.attempts << " " << c.total;
    EXPECT_EQ(d.delayMs, c.delay) << c.code << " " << c.attempts << " " << c.total;
  }
}

TEST(RetryPolicy, DownloadsShareTheBudgetAndTheRoundPauseGrows) {
  EXPECT_TRUE(DownloadRetry(0).retry);
  EXPECT_TRUE(DownloadRetry(7).retry);
  EXPECT_FALSE(DownloadRetry(8).retry);
  EXPECT_EQ(InstallRoundPauseMs(0), 1000);
  EXPECT_EQ(InstallRoundPauseMs(5), 2000);
  EXPECT_EQ(InstallRoundPauseMs(20), 5000);
  EXPECT_EQ(CategoryOfExitCode(42).category, 4);
  EXPECT_EQ(CategoryOfExitCode(6).category, 3);
}

}  // namespace
