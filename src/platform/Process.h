#pragma once
// Processes: start, wait with a time-out, end; the administrator check; rights dropping for
// starting a program "through the desktop shell".
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace plat {

// Splits a command line with the Windows rules: blanks separate, double quotes group,
// 2n backslashes before a quote give n backslashes and a quote mark toggles grouping,
// 2n+1 backslashes before a quote give n backslashes and a literal quote, other
// backslashes are literal, "" inside a quoted part gives a literal quote.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);

struct SpawnOptions {
  bool hidden = true;              // stdin from /dev/null; stdout/stderr kept unless redirected
  bool dropToDesktopUser = false;  // run as the desktop user (DesktopUser.h); as root with none, not at all
  std::string workingDir;          // empty: inherit
  std::string stdoutPath;          // empty: inherit; otherwise appended to
  bool discardOutput = false;      // stdout/stderr to /dev/null
  // Exec this open program file instead of looking argv[0] up by name (argv[0] is then only
  // its name): the file that was checked is the file that runs.
  int imageFd = -1;
};

// Starts argv[0] (searched on PATH when it has no '/'). Returns the process id, or -1 when
// the program cannot be found or started (or the rights cannot be dropped). With
// dropToDesktopUser the output file and the working folder are opened as that user, and
// running as root with no desktop user known the program is not started (errno EPERM).
// Every descriptor above 2 is closed in the child before exec.
pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Starts argv[0] like Spawn but not as our child: it runs in a session of its own and is
// left to the system, so it is never waited for and leaves no zombie. False when the
// program cannot be found (errno ENOENT) or started.
bool SpawnDetached(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// The executable file argv[0] names: itself when it holds a '/', else the first on PATH;
// "" when none.
std::string FindProgram(const std::string& name);

// Waits for the child. Returns true with its exit code (0..255; a signal death gives -1) when
// it ended within timeoutMs (negative: wait for ever); false on time-out. A process that is
// not our child is polled until it is gone, with exit code -1.
bool WaitForExit(pid_t pid, int timeoutMs, int& exitCode);
// A descriptor that becomes readable when the child ends, for a message loop to watch;
// invalid where the system has none (the caller then polls WaitForExit).
UniqueFd ProcessExitFd(pid_t pid);
// SIGKILL and reap. Ignores pid <= 0.
void Terminate(pid_t pid);

// Runs a command line hidden, waits up to timeoutMs, ends it on time-out (exit code -1).
// True only when it ended with exit code 0.
bool RunHiddenWithTimeout(const std::string& commandLine, int timeoutMs, int* exitCode = nullptr);
// The same for an argument vector, which reaches the program as it is.
bool RunHiddenWithTimeout(const std::vector<std::string>& argv, int timeoutMs, int* exitCode = nullptr);

// The desktop user (FindDesktopUser in DesktopUser.h) while we run as root; false otherwise.
bool GetDesktopUser(uid_t& uid, gid_t& gid, std::vector<gid_t>& groups);

// Effective user id 0, or, in a sandbox, the owner of the sandbox root.
bool IsAdministrator();

// Opens a web address (IsWebAddress) with the desktop's handler (xdg-open), not waiting, as
// the desktop user. False for any other address, when xdg-open cannot be found or started,
// or when we are root and no desktop user is known.
bool OpenWithDesktop(const std::string& target);

// Lets the calling thread yield the processor to the others of the process (a lower
// scheduling priority, for this thread only): work nobody waits for, beside the window.
void LowerThisThreadsPriority();

}  // namespace plat
