/*
 * Holds one file descriptor, -1 meaning none, and closes it in Reset or the destructor; moves hand
 * it over and leave the source at -1, so a moved-from object closes nothing.
 */
#pragma once
// Owns one file descriptor and closes it.
#include <unistd.h>

#include <utility>

namespace makersim {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    // Without this check, a self-move would close the descriptor and then keep -1.
    if (this != &other) {
      Reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  bool Valid() const { return m_fd >= 0; }
  int Get() const { return m_fd; }
  void Reset() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

}  // namespace makersim
