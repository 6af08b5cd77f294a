/*
 * Runs a window-message loop without a display. Other threads post or send messages into queues
 * guarded by a mutex and bump an eventfd; the loop thread drains everything in Fetch. Each pass of
 * Fetch serves pending sends, then posted messages, then a pending quit, then the earliest due
 * timer. Otherwise it polls the eventfd and the watched descriptors with a timeout that reaches
 * the next timer. Window procedures and watch callbacks are held through shared_ptr and called
 * with the mutex released, so they may reenter the loop, and unregistering one while it runs does
 * not free it during the call.
 */
#include "platform/MessageLoopHeadless.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>

#include "platform/Diagnostics.h"
#include "platform/TextConv.h"

namespace plat {

CHeadlessMessageLoop::CHeadlessMessageLoop(NowFn now) : m_thread(std::this_thread::get_id()), m_now(std::move(now)) {
  m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // The loop goes on with m_wakeFd at -1. poll ignores a negative descriptor, so only timeouts and
  // watches end a wait.
  if (m_wakeFd < 0) ReportDiagnostic(1, Format("[ERROR] message loop: eventfd failed, errno=%d", errno));
}

CHeadlessMessageLoop::~CHeadlessMessageLoop() {
  // The sends are moved out under the lock and completed after it is released, so completion never
  // runs while m_mutex is held.
  std::deque<std::shared_ptr<SentMessage>> sent;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    sent.swap(m_sent);
  }
  for (auto& s : sent) s->Complete(false, 0);
  if (m_wakeFd >= 0) close(m_wakeFd);
}

void CHeadlessMessageLoop::Wake() {
  if (m_wakeFd < 0) return;
  const uint64_t one = 1;
  // EAGAIN means the counter is already non-zero: the loop is awake anyway.
  while (write(m_wakeFd, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

void CHeadlessMessageLoop::DrainWake() {
  uint64_t value;
  // The descriptor is non-blocking. One read resets the counter to zero, however many Wake calls
  // were counted.
  while (read(m_wakeFd, &value, sizeof(value)) < 0 && errno == EINTR) {
  }
}

bool CHeadlessMessageLoop::PostMessage(Message message) {
  // Woken under the lock: once another thread can see the message, this call no longer
  // touches the loop, so the loop may be destroyed right after.
  std::lock_guard<std::mutex> lock(m_mutex);
  // Only posted messages are capped; sends and the quit request are always accepted.
  if (m_posted.size() >= kMaxQueued) return false;
  m_posted.push_back(std::move(message));
  Wake();
  return true;
}

bool CHeadlessMessageLoop::QueueSend(std::shared_ptr<SentMessage> sent) {
  if (!sent) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sent.push_back(std::move(sent));
  Wake();
  return true;
}

void CHeadlessMessageLoop::PostQuitMessage(int exitCode) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_quit = true;
  m_quitCode = exitCode;
  Wake();
}

size_t CHeadlessMessageLoop::QueuedCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_posted.size() + m_sent.size();
}

int CHeadlessMessageLoop::MillisecondsToNextTimer() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_timers.empty()) return -1;
  Clock::time_point next = Clock::time_point::max();
  for (const auto& [key, t] : m_timers) next = std::min(next, t.due);
  // Now() runs with m_mutex held, so a custom NowFn must not call back into the loop.
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Now()).count();
  if (wait <= 0) return 0;
  // The +1 rounds up, so a sleep ends just after the deadline rather than just before it: 4.6 ms
  // left truncates to 4 and is returned as 5.
  return wait > INT_MAX ? INT_MAX : static_cast<int>(wait) + 1;
}

// A quit gives false here. PeekMessage returns true for a quit as well, so its caller must check
// for WM_QUIT itself.
bool CHeadlessMessageLoop::GetMessage(Message& out) { return Fetch(out, true) == Fetched::Message; }

bool CHeadlessMessageLoop::PeekMessage(Message& out) { return Fetch(out, false) != Fetched::Nothing; }

int64_t CHeadlessMessageLoop::DispatchMessage(const Message& message) {
  // Messages with no window, such as WM_QUIT, are never dispatched and give 0, as does an
  // unregistered window.
  if (message.hwnd == 0) return 0;
  std::shared_ptr<WindowProc> proc;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_windows.find(message.hwnd);
    if (it == m_windows.end()) return 0;
    proc = it->second;
  }
  // Called without the lock: the procedure may post, set timers or run a nested loop.
  return (*proc)(message);
}

CHeadlessMessageLoop::Fetched CHeadlessMessageLoop::Fetch(Message& out, bool block) {
  bool polled = false;
  for (;;) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Sends are served inside Fetch and are never returned to the caller. The loop then starts
    // over, so later sends are served before any posted message.
    if (!m_sent.empty()) {
      std::shared_ptr<SentMessage> sent = std::move(m_sent.front());
      m_sent.pop_front();
      std::shared_ptr<WindowProc> proc;
      if (auto it = m_windows.find(sent->Get().hwnd); it != m_windows.end()) proc = it->second;
      lock.unlock();
      if (sent->Begin()) {
        const int64_t result = proc ? (*proc)(sent->Get()) : 0;
        // When Begin returns false, the procedure is skipped and Complete is not called. When no
        // window is registered, Complete gets false with result 0.
        sent->Complete(proc != nullptr, result);
      }
      continue;
    }
    if (!m_posted.empty()) {
      out = std::move(m_posted.front());
      m_posted.pop_front();
      return out.message == WM_QUIT ? Fetched::Quit : Fetched::Message;
    }
    // A quit from PostQuitMessage is reported only once the posted queue is empty. The flag is
    // cleared, so the quit is returned once.
    if (m_quit) {
      m_quit = false;
      out = Message{};
      out.message = WM_QUIT;
      // The code is sign-extended: an exit code of -1 gives a wParam with all bits set.
      out.wParam = static_cast<uint64_t>(static_cast<int64_t>(m_quitCode));
      return Fetched::Quit;
    }

    const Clock::time_point now = Now();
    auto next = m_timers.end();
    // This is a linear scan for the earliest deadline. On a tie, the first in map order wins,
    // which is the lowest (hwnd, id).
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
      if (next == m_timers.end() || it->second.due < next->second.due) next = it;
    }
    if (next != m_timers.end() && next->second.due <= now) {
      out = Message{};
      out.hwnd = next->first.first;
      out.message = WM_TIMER;
      out.wParam = next->first.second;
      // From now, not from the missed deadline: a late loop gets one tick, not a burst.
      next->second.due = now + std::chrono::milliseconds(next->second.periodMs);
      return Fetched::Message;
    }
    // A non-blocking fetch polls once with timeout 0, runs any ready callbacks, and gives up on
    // its second pass if nothing else has arrived.
    if (!block && polled) return Fetched::Nothing;

    int timeoutMs = 0;
    if (block) {
      if (next == m_timers.end()) {
        timeoutMs = -1;
      } else {
        // A passed deadline has already returned above, so the wait here is positive. The +1 has
        // the same rounding reason as in MillisecondsToNextTimer.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next->second.due - now).count() + 1;
        timeoutMs = wait > INT_MAX ? INT_MAX : static_cast<int>(wait);
      }
    }
    std::vector<pollfd> fds;
    std::vector<int> watchIds;
    fds.push_back(pollfd{m_wakeFd, POLLIN, 0});
    // The watches are copied while locked. watchIds[i - 1] maps fds[i] back to its watch, because
    // fds[0] is the eventfd.
    for (const auto& [id, watch] : m_watches) {
      fds.push_back(pollfd{watch.fd, POLLIN, 0});
      watchIds.push_back(id);
    }
    lock.unlock();

    const int n = poll(fds.data(), fds.size(), timeoutMs);
    polled = true;
    if (n < 0) {
      if (errno == EINTR) continue;
      ReportDiagnostic(1, Format("[ERROR] message loop: poll failed, errno=%d", errno));
      if (!block) return Fetched::Nothing;
      continue;
    }
    // On a timeout the loop runs again, so the due timer is picked up by the check above.
    if (n == 0) continue;
    // The eventfd is drained before the callbacks run, so a Wake made during a callback stays
    // counted for the next poll.
    if (fds[0].revents & POLLIN) DrainWake();
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      std::shared_ptr<std::function<void()>> callback;
      {
        std::lock_guard<std::mutex> relock(m_mutex);
        auto it = m_watches.find(watchIds[i - 1]);
        // A watch removed during the poll, by Unwatch or by an earlier callback, is skipped.
        if (it == m_watches.end()) continue;
        if (fds[i].revents & POLLNVAL) {
          // Closed behind our back; keeping it would make every poll return at once.
          ReportDiagnostic(2, Format("[WARN] message loop: watched descriptor %d was closed", it->second.fd));
          m_watches.erase(it);
          continue;
        }
        callback = it->second.callback;
      }
      (*callback)();
    }
  }
}

bool CHeadlessMessageLoop::SetTimer(HWND hwnd, uint32_t id, uint32_t periodMs) {
  // SetTimer(h, 1, 0) therefore fires every 10 ms.
  if (periodMs < kMinTimerMs) periodMs = kMinTimerMs;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Setting an existing (hwnd, id) replaces its period and restarts its deadline from now.
    Timer& t = m_timers[{hwnd, id}];
    t.periodMs = periodMs;
    t.due = Now() + std::chrono::milliseconds(periodMs);
  }
  Wake();  // a blocked poll must take the new deadline into account
  return true;
}

bool CHeadlessMessageLoop::KillTimer(HWND hwnd, uint32_t id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_timers.erase({hwnd, id}) > 0;
}

void CHeadlessMessageLoop::RegisterWindow(HWND hwnd, WindowProc proc) {
  if (hwnd == 0 || !proc) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_windows[hwnd] = std::make_shared<WindowProc>(std::move(proc));
}

void CHeadlessMessageLoop::UnregisterWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_windows.erase(hwnd);
  for (auto it = m_timers.begin(); it != m_timers.end();) {
    // The window's timers go with it, so no new WM_TIMER is made for it. Messages already posted
    // to it stay queued, and DispatchMessage gives 0 for them.
    it = it->first.first == hwnd ? m_timers.erase(it) : std::next(it);
  }
}

int CHeadlessMessageLoop::WatchReadable(int fd, std::function<void()> onReadable) {
  if (fd < 0 || !onReadable) return 0;
  int id;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ids start at 1, so 0 stays free as the failure value returned above.
    id = m_nextWatch++;
    m_watches[id] = Watch{fd, std::make_shared<std::function<void()>>(std::move(onReadable))};
  }
  Wake();
  return id;
}

void CHeadlessMessageLoop::Unwatch(int watchId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // This does not wake the poll. A removed descriptor may stay in the current poll until it
  // returns, and its callback is then skipped.
  m_watches.erase(watchId);
}

}  // namespace plat
