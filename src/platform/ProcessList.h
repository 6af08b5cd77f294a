#pragma once
// Other processes of the machine: listing them, the program each runs, ending them and
// telling when they are gone. A process to be ended later is held by a pidfd from when it
// was found, so a signal never reaches another process that got its id meanwhile.
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace plat {

// Longest program path ReadExecutablePath accepts (the kernel's PATH_MAX).
constexpr size_t kMaxExecutablePathLength = 4096;

// The numeric entries of /proc at this moment (one per process, not per thread), in the
// order /proc gives them. Processes may end while or after the list is read.
std::vector<pid_t> ListProcessIds();

// The program file the process runs (the target of /proc/PID/exe). False when it cannot be
// read: the process is gone or a zombie, it is a kernel thread, it belongs to a user whose
// processes we may not inspect, or the path is longer than kMaxExecutablePathLength.
// A program file deleted or replaced since the start reads as the path it had: the kernel's
// " (deleted)" mark is dropped, but only when the file really has no name left, so a file
// whose own name ends that way keeps it.
bool ReadExecutablePath(pid_t pid, std::string& path);

// Whether the process may be ended by us: 0 when it may, else the errno explaining why not
// (ESRCH: gone or only a zombie left, EPERM: another user's, EINVAL: not a single process's
// id, such as 0 or negative values, which kill reads as process groups).
int OpenForTerminate(pid_t pid);

// Sends SIGKILL. False with the errno in err when the signal cannot be sent; does not wait.
bool TerminateProcess(pid_t pid, int& err);

// True when the process has ended. A child of ours that has ended is reaped here; for any
// other process a zombie counts as ended, as does a missing /proc entry. Ids <= 0: true.
bool IsProcessGone(pid_t pid);

// A process held by a pidfd: it names that one process for as long as it is held, even
// after it ends and its id is given to another.
class HeldProcess {
 public:
  HeldProcess() = default;
  // Holds the process that has the id now; invalid (with Error()) when there is none or the
  // id is no single process's (0, negative).
  static HeldProcess Hold(pid_t pid);
  pid_t Pid() const { return m_pid; }
  bool Valid() const { return m_fd.Valid(); }
  int Error() const { return m_error; }
  int Fd() const { return m_fd.Get(); }

 private:
  pid_t m_pid = -1;
  UniqueFd m_fd;
  int m_error = EINVAL;
};

// As the pid versions, through the pidfd: ESRCH once the held process has ended (whoever
// has its id now), the hold's own error when it was never held.
int OpenForTerminate(const HeldProcess& process);
bool TerminateProcess(const HeldProcess& process, int& err);
// Ended, or never held. An ended child of ours is reaped.
bool IsProcessGone(const HeldProcess& process);

}  // namespace plat
