// The bounds of the API's requests: the time an operation lends its requests, and the stop at
// the end of the run that cuts them.
#include "services/ApiCallLimit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace {

using std::chrono::milliseconds;

TEST(ApiCallLimitTest, RequestsTakeTheShorterOfTheirOwnLimitAndWhatTheOperationHasLeft) {
  struct Case {
    const char* name;
    int outerMs;  // 0: no operation limit
    int innerMs;  // 0: none nested
    long own;
    long expected;
  };
  const Case cases[] = {
      {"no operation limit", 0, 0, 10, 10},
      {"operation shorter", 3000, 0, 10, 3},
      {"operation longer", 20000, 0, 10, 10},
      {"part of a second left rounds up", 400, 0, 10, 1},
      {"nested shorter wins", 20000, 4000, 10, 4},
      {"nested longer cannot extend", 4000, 20000, 10, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ApiCallLimit> outer;
    std::optional<ApiCallLimit> inner;
    if (c.outerMs) outer.emplace(milliseconds(c.outerMs));
    if (c.innerMs) inner.emplace(milliseconds(c.innerMs));
    EXPECT_EQ(ApiRequestSeconds(c.own), c.expected);
    EXPECT_TRUE(ApiRequestsAllowed());
    EXPECT_FALSE(ApiRequestCancelled()());
  }
  // Closed limits leave nothing behind on the thread.
  EXPECT_EQ(ApiRequestSeconds(10), 10);
}

TEST(ApiCallLimitTest, APassedLimitCancelsOnlyItsOwnThreadsRequests) {
  std::function<bool()> cancelled;
  {
    const ApiCallLimit limit(milliseconds(30));
    cancelled = ApiRequestCancelled();
    std::this_thread::sleep_for(milliseconds(60));
    EXPECT_TRUE(ApiCallLimitPassed());
    EXPECT_FALSE(ApiRequestsAllowed());
    bool otherThreadAllowed = false;
    std::thread([&] { otherThreadAllowed = ApiRequestsAllowed() && !ApiRequestCancelled()(); }).join();
    EXPECT_TRUE(otherThreadAllowed);
  }
  // A request already under way keeps the end it started with.
  EXPECT_TRUE(cancelled());
  EXPECT_TRUE(ApiRequestsAllowed());
}

TEST(ApiCallLimitTest, StopCutsRequestsInFlightOnEveryThreadUntilResumed) {
  const std::function<bool()> inFlight = ApiRequestCancelled();
  EXPECT_FALSE(inFlight());
  bool seenByOther = false;
  std::thread other([&] {
    while (!ApiRequestCancelled()()) std::this_thread::sleep_for(milliseconds(1));
    seenByOther = !ApiRequestsAllowed();
  });
  StopApiRequests();
  other.join();
  EXPECT_TRUE(seenByOther);
  EXPECT_TRUE(inFlight());
  {
    // A request the user asked for is not cut, on its own thread only.
    const ApiStopExempt asked;
    EXPECT_TRUE(ApiRequestsAllowed());
    EXPECT_FALSE(ApiRequestCancelled()());
    bool otherAllowed = true;
    std::thread([&] { otherAllowed = ApiRequestsAllowed(); }).join();
    EXPECT_FALSE(otherAllowed);
  }
  EXPECT_FALSE(ApiRequestsAllowed());
  ResumeApiRequestsForTesting();
  EXPECT_FALSE(inFlight());
  EXPECT_TRUE(ApiRequestsAllowed());
}

}  // namespace
