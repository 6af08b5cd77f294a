#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qevtest {

// A loopback port that is bound but never listens: connecting to it is refused, and no other
// program can take it while the object lives.
class ClosedPort {
 public:
  ClosedPort() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
      m_port = ntohs(sa.sin_port);
    }
  }
  ~ClosedPort() {
    if (m_fd >= 0) close(m_fd);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int Port() const { return m_port; }

 private:
  int m_fd = -1;
  int m_port = 0;
};

}  // namespace qevtest
