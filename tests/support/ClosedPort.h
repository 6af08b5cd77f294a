#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qevtest {

// A loopback port that is bound but never listens: connecting to it is refused, and no other
// program can take it while the object lives. With listening, connections complete in the
// kernel's queue but are never accepted (see SilentPort).
class ClosedPort {
 public:
  explicit ClosedPort(bool listening = false) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        (!listening || listen(m_fd, 16) == 0) && getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
      m_port = ntohs(sa.sin_port);
    }
  }
  ~ClosedPort() { Close(); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int Port() const { return m_port; }
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
  int m_port = 0;
};

// A loopback port that listens but never accepts: a request sent to it is never answered, so
// the client waits. Close() resets every waiting connection, which ends those waits at once.
class SilentPort : public ClosedPort {
 public:
  SilentPort() : ClosedPort(true) {}
};

}  // namespace qevtest
