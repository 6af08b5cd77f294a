#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qevtest {

// Polls pred every 20 ms until it holds or the time is up; whether it held.
inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace qevtest
