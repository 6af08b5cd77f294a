#pragma once
// Bounds for the requests to the maker's API. An operation (a strategy or relation query)
// opens an ApiCallLimit on its thread: every API request the thread makes until it closes,
// its token exchange included, ends by the operation's own time limit. When the window
// closes, StopApiRequests cuts every such request in flight (and the runtime configuration's),
// so no thread keeps the process alive for an answer nobody waits for. The platform track
// report and the analytics flush do not go through these requests and keep their own bounds.
#include <chrono>
#include <functional>

class ApiCallLimit {
 public:
  // Opens a limit of the given length on this thread; inside another one, the earlier end
  // of the two holds.
  explicit ApiCallLimit(std::chrono::milliseconds length);
  ~ApiCallLimit();
  ApiCallLimit(const ApiCallLimit&) = delete;
  ApiCallLimit& operator=(const ApiCallLimit&) = delete;

 private:
  std::chrono::steady_clock::time_point m_previous;
};

// Marks the requests this thread makes while it lives as ones the user asked for (the
// retention offer's apply): the stop at the close does not cut them, the close waits for
// them within their own time-outs.
class ApiStopExempt {
 public:
  ApiStopExempt();
  ~ApiStopExempt();
  ApiStopExempt(const ApiStopExempt&) = delete;
  ApiStopExempt& operator=(const ApiStopExempt&) = delete;

 private:
  bool m_previous;
};

// The whole-transfer limit of a request that would take ownSeconds: what is left of this
// thread's operation limit, rounded up, when that is shorter (at least 1).
long ApiRequestSeconds(long ownSeconds);
// Checked by a request while it runs: true once the API requests are stopped or this
// thread's operation limit has passed (the request then ends within a fraction of a second).
std::function<bool()> ApiRequestCancelled();
// Whether this thread's operation limit has passed (a cut request counts as timed out).
bool ApiCallLimitPassed();
// Whether a request of this thread may start at all.
bool ApiRequestsAllowed();

// The end of the run: every API request in flight is cut and none starts after this.
void StopApiRequests();
// Tests: requests are allowed again.
void ResumeApiRequestsForTesting();
