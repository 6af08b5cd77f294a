#pragma once
// Other processes of the machine: listing them, the program each runs, ending them and
// telling when they are gone. Everything goes through /proc and kill; a process id is the
// only handle, so an id reused between two calls is not detected.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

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

}  // namespace plat
