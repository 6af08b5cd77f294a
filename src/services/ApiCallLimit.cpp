/*
 * Bounds API requests with a per-thread deadline set by nested ApiCallLimit scopes and a
 * process-wide stop switch, which ApiStopExempt scopes let their thread ignore. The request
 * helpers read both to cap a request's timeout and to cancel it.
 */
#include "services/ApiCallLimit.h"

#include <atomic>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_stopped{false};
// Clock::time_point::max() while no limit is open on the thread.
thread_local Clock::time_point t_end = Clock::time_point::max();
thread_local bool t_exempt = false;

bool Stopped() { return g_stopped.load() && !t_exempt; }

bool Passed(Clock::time_point end) { return end != Clock::time_point::max() && Clock::now() >= end; }

}  // namespace

ApiCallLimit::ApiCallLimit(std::chrono::milliseconds length) : m_previous(t_end) {
  const Clock::time_point end = Clock::now() + length;
  // A nested limit can only shorten the deadline: inside an outer 5 seconds, an inner 10 seconds
  // keeps the 5.
  if (end < t_end) t_end = end;
}

// Restoring the previous value needs the scopes to end in reverse order of creation.
ApiCallLimit::~ApiCallLimit() { t_end = m_previous; }

ApiStopExempt::ApiStopExempt() : m_previous(t_exempt) { t_exempt = true; }

ApiStopExempt::~ApiStopExempt() { t_exempt = m_previous; }

long ApiRequestSeconds(long ownSeconds) {
  if (t_end == Clock::time_point::max()) return ownSeconds;
  const auto left = std::chrono::ceil<std::chrono::seconds>(t_end - Clock::now()).count();
  // The remaining time is rounded up and never below 1: with 1.2 seconds left, bounded is 2, so
  // ownSeconds 3 gives 2 and ownSeconds 0 also gives 2.
  const long bounded = left < 1 ? 1 : static_cast<long>(left);
  return ownSeconds > 0 && ownSeconds < bounded ? ownSeconds : bounded;
}

std::function<bool()> ApiRequestCancelled() {
  // The request's progress callback runs on this thread, but the end is copied all the same.
  const Clock::time_point end = t_end;
  const bool exempt = t_exempt;
  return [end, exempt] { return (g_stopped.load() && !exempt) || Passed(end); };
}

bool ApiCallLimitPassed() { return Passed(t_end); }

bool ApiRequestsAllowed() { return !Stopped() && !Passed(t_end); }

void StopApiRequests() { g_stopped.store(true); }

void ResumeApiRequestsForTesting() { g_stopped.store(false); }
