#include "platform/ProcessList.h"

#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

#include "platform/Process.h"

namespace plat {

namespace {

// A /proc entry name made only of digits, as a process id; -1 for anything else.
pid_t ParsePid(const char* name) {
  long long v = 0;
  int digits = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9' || ++digits > 10) return -1;
    v = v * 10 + (*p - '0');
  }
  if (digits == 0 || v <= 0 || v > INT_MAX) return -1;
  return static_cast<pid_t>(v);
}

std::string ExeLink(pid_t pid) { return "/proc/" + std::to_string(pid) + "/exe"; }

}  // namespace

std::vector<pid_t> ListProcessIds() {
  std::vector<pid_t> ids;
  DIR* dir = opendir("/proc");
  if (!dir) return ids;
  while (const dirent* entry = readdir(dir)) {
    const pid_t pid = ParsePid(entry->d_name);
    if (pid > 0) ids.push_back(pid);
  }
  closedir(dir);
  return ids;
}

bool ReadExecutablePath(pid_t pid, std::string& path) {
  if (pid <= 0) return false;
  const std::string link = ExeLink(pid);
  // One byte more than accepted, so a cut-off result shows as too long.
  std::string target(kMaxExecutablePathLength + 1, '\0');
  const ssize_t n = readlink(link.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) > kMaxExecutablePathLength) return false;
  target.resize(static_cast<size_t>(n));

  constexpr std::string_view kDeleted = " (deleted)";
  if (target.size() > kDeleted.size() && std::string_view(target).ends_with(kDeleted)) {
    // The mark is the kernel's only when the marked name is not the running file itself.
    struct stat running, named;
    const bool sameFile = stat(link.c_str(), &running) == 0 && stat(target.c_str(), &named) == 0 &&
                          running.st_dev == named.st_dev && running.st_ino == named.st_ino;
    if (!sameFile) target.resize(target.size() - kDeleted.size());
  }
  path = std::move(target);
  return true;
}

int OpenForTerminate(pid_t pid) {
  if (pid <= 0) return EINVAL;
  if (kill(pid, 0) != 0) return errno;
  // A zombie still takes signals but has nothing left to end.
  if (IsProcessGone(pid)) return ESRCH;
  return 0;
}

bool TerminateProcess(pid_t pid, int& err) {
  err = 0;
  if (pid <= 0) {
    err = EINVAL;
    return false;
  }
  if (kill(pid, SIGKILL) != 0) {
    err = errno;
    return false;
  }
  return true;
}

bool IsProcessGone(pid_t pid) {
  if (pid <= 0) return true;
  // A wait without time reaps an ended child of ours and checks any other process's state.
  int exitCode = 0;
  return WaitForExit(pid, 0, exitCode);
}

HeldProcess HeldProcess::Hold(pid_t pid) {
  HeldProcess held;
  held.m_pid = pid;
  if (pid <= 0) return held;
  held.m_fd.Reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  held.m_error = held.m_fd.Valid() ? 0 : errno;
  return held;
}

int OpenForTerminate(const HeldProcess& process) {
  if (!process.Valid()) return process.Error() != 0 ? process.Error() : EINVAL;
  if (syscall(SYS_pidfd_send_signal, process.Fd(), 0, nullptr, 0) != 0) return errno;
  // A zombie still takes signals but has nothing left to end.
  if (IsProcessGone(process)) return ESRCH;
  return 0;
}

bool TerminateProcess(const HeldProcess& process, int& err) {
  err = 0;
  if (!process.Valid()) {
    err = process.Error() != 0 ? process.Error() : EINVAL;
    return false;
  }
  if (syscall(SYS_pidfd_send_signal, process.Fd(), SIGKILL, nullptr, 0) != 0) {
    err = errno;
    return false;
  }
  return true;
}

bool IsProcessGone(const HeldProcess& process) {
  if (!process.Valid()) return true;
  // The pidfd reads as ready once the process has ended (a zombie included).
  pollfd p{process.Fd(), POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  // Ours to reap when it is our child; for anybody else's this does nothing.
  siginfo_t info{};
  waitid(P_PIDFD, static_cast<id_t>(process.Fd()), &info, WEXITED | WNOHANG);
  return true;
}

}  // namespace plat
