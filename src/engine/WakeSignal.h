#pragma once
// A wait that a worker can cut short: the downloader polls its segments every interval, and
// a segment that ends wakes it, so a finished range is followed at once by the next one
// instead of up to an interval later.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ns_KDL {

class WakeSignal {
 public:
  void Notify() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_raised = true;
    }
    m_wake.notify_one();
  }
  // Returns after ms, or at once when notified since the last wait.
  void WaitFor(int ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_raised; });
    m_raised = false;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_raised = false;
};

}  // namespace ns_KDL
