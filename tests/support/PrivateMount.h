#pragma once
// A tmpfs mounted inside a sandbox for one test, in a mount namespace of the calling thread's
// own: a test that dies leaves nothing in the machine's mount table. Threads the caller starts
// afterwards share the namespace; ones started before do not see the mount.
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace qevtest {

class PrivateMount {
 public:
  // flags and options as mount(2) takes them for a tmpfs, e.g. MS_RDONLY, "size=64k".
  PrivateMount(const std::string& path, unsigned long flags, const char* options) : m_path(path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // Once per thread: the namespace stays the thread's for the rest of its life.
    static thread_local const int refused =
        ::unshare(CLONE_NEWNS) != 0                                          ? errno
        : ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ? errno
                                                                             : 0;
    if (refused != 0) {
      m_why = std::string("no mount namespace of its own: ") + std::strerror(refused);
    } else if (::mount("tmpfs", path.c_str(), "tmpfs", flags, options) != 0) {
      m_why = std::string("mounting a tmpfs refused: ") + std::strerror(errno);
    } else {
      m_mounted = true;
    }
  }
  ~PrivateMount() {
    if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
  }
  PrivateMount(const PrivateMount&) = delete;
  PrivateMount& operator=(const PrivateMount&) = delete;
  // False where the test may not make a namespace or mount (no root, a locked-down container).
  bool Mounted() const { return m_mounted; }
  // Why it is not mounted, for the test's skip message.
  const std::string& Why() const { return m_why; }

 private:
  std::string m_path;
  bool m_mounted = false;
  std::string m_why;
};

}  // namespace qevtest
