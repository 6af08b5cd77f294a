#pragma once
// A loopback server that takes every connection and answers nothing, as a service behind a
// firewall that drops its answers does: a request waits on it until its own time-out, or
// until the test releases the port, which resets every connection at once.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace qevtest {

class StallingPort {
 public:
  StallingPort() {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || listen(m_listen, 16) != 0 ||
        pipe2(m_wake, O_CLOEXEC) != 0) {
      return;
    }
    m_port = ntohs(sa.sin_port);
    m_thread = std::thread([this] { Run(); });
  }
  ~StallingPort() { Release(); }
  StallingPort(const StallingPort&) = delete;
  StallingPort& operator=(const StallingPort&) = delete;

  int Port() const { return m_port; }
  // Connections taken so far.
  int Accepted() const { return m_accepted.load(); }
  // Resets every connection (unread requests make the close a reset) and refuses new ones.
  void Release() {
    if (m_thread.joinable()) {
      const char byte = 1;
      (void)!write(m_wake[1], &byte, 1);
      m_thread.join();
    }
    std::lock_guard<std::mutex> lock(m_lock);
    for (int fd : m_connections) close(fd);
    m_connections.clear();
    if (m_listen >= 0) close(m_listen);
    m_listen = -1;
    for (int& fd : m_wake) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }

 private:
  void Run() {
    for (;;) {
      pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(m_lock);
      m_connections.push_back(fd);
      ++m_accepted;
    }
  }

  int m_listen = -1;
  int m_wake[2] = {-1, -1};
  int m_port = 0;
  std::atomic<int> m_accepted{0};
  std::mutex m_lock;
  std::vector<int> m_connections;
  std::thread m_thread;
};

}  // namespace qevtest
