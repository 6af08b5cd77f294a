#include "platform/Process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/DesktopUser.h"
#include "platform/Diagnostics.h"
#include "platform/Folders.h"
#include "platform/WebAddress.h"

extern char** environ;

namespace plat {

namespace {

template <typename Char>
std::vector<std::basic_string<Char>> SplitImpl(const std::basic_string<Char>& s) {
  std::vector<std::basic_string<Char>> args;
  std::basic_string<Char> cur;
  bool inArg = false;
  bool inQuotes = false;
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const Char c = s[i];
    if (!inQuotes && (c == Char(' ') || c == Char('\t'))) {
      if (inArg) {
        args.push_back(std::move(cur));
        cur.clear();
        inArg = false;
      }
      ++i;
      continue;
    }
    inArg = true;
    if (c == Char('\\')) {
      size_t j = i;
      while (j < n && s[j] == Char('\\')) ++j;
      const size_t count = j - i;
      if (j < n && s[j] == Char('"')) {
        cur.append(count / 2, Char('\\'));
        if (count % 2 == 1) {
          cur.push_back(Char('"'));
          ++j;
        }
        // An even run leaves the quote to be read as a quote below.
      } else {
        cur.append(count, Char('\\'));
      }
      i = j;
    } else if (c == Char('"')) {
      if (inQuotes && i + 1 < n && s[i + 1] == Char('"')) {
        cur.push_back(Char('"'));
        i += 2;
      } else {
        inQuotes = !inQuotes;
        ++i;
      }
    } else {
      cur.push_back(c);
      ++i;
    }
  }
  if (inArg) args.push_back(std::move(cur));
  return args;
}

// Where execv would find argv[0]: a name with '/' as is, otherwise the first executable
// regular file of that name on PATH.
std::string ResolveProgram(const std::string& name) {
  if (name.empty()) return std::string();
  if (name.find('/') != std::string::npos) return name;
  const char* envPath = std::getenv("PATH");
  const std::string path = envPath && *envPath ? envPath : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    // An empty PATH entry means the current folder. (Built without assigning a literal to
    // a string, which g++ 12 falsely flags with -Wrestrict at -O3.)
    const std::string dir = end > start ? path.substr(start, end - start) : std::string(".");
    const std::string candidate = WithTrailingSlash(dir) + name;
    if (IsRegularFile(candidate) && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::string();
}

class CStrings {
 public:
  explicit CStrings(std::vector<std::string> strings) : m_strings(std::move(strings)) {
    for (std::string& s : m_strings) m_ptrs.push_back(s.data());
    m_ptrs.push_back(nullptr);
  }
  // The pointers point into m_strings, which a move would not keep in place.
  CStrings(const CStrings&) = delete;
  CStrings& operator=(const CStrings&) = delete;
  char* const* get() { return m_ptrs.data(); }

 private:
  std::vector<std::string> m_strings;
  std::vector<char*> m_ptrs;
};

std::vector<std::string> EnvironmentFor(const DesktopUser& u) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    if (!u.home.empty() && key == "HOME") continue;
    if (!u.name.empty() && (key == "USER" || key == "LOGNAME")) continue;
    env.push_back(entry);
  }
  if (!u.home.empty()) env.push_back("HOME=" + u.home);
  if (!u.name.empty()) {
    env.push_back("USER=" + u.name);
    env.push_back("LOGNAME=" + u.name);
  }
  return env;
}

// What the child does between fork and exec; only async-signal-safe calls from here on.
struct ChildSetup {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  bool stdinNull = false;
  bool stdoutNull = false;
  const char* stdoutPath = nullptr;
  const char* workingDir = nullptr;
  const DesktopUser* user = nullptr;
  int errorPipe = -1;  // the child writes its errno here when it cannot exec
  int fdLimit = 1024;  // for closing one by one where close_range is missing
  int imageFd = -1;    // exec'd through this descriptor instead of path
};

// Highest descriptor number + 1 the process may hold, read before fork (sysconf is not
// async-signal-safe).
int DescriptorLimit() {
  rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > (1u << 20)) return 1 << 20;
  return static_cast<int>(rl.rlim_cur);
}

void CloseFrom(unsigned first, unsigned last, int limit) {
  if (first > last) return;
  if (syscall(SYS_close_range, first, last, 0) == 0) return;
  for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(limit); ++fd) close(static_cast<int>(fd));
}

// Everything above 2 goes, except the error pipe and the program's image, which close
// themselves at exec: the program must not hold root's sockets, files or curl's socket pairs.
void CloseInheritedDescriptors(int keepA, int keepB, int limit) {
  if (keepA > keepB) {
    const int t = keepA;
    keepA = keepB;
    keepB = t;
  }
  unsigned next = 3;
  for (int keep : {keepA, keepB}) {
    if (keep < static_cast<int>(next)) continue;
    CloseFrom(next, static_cast<unsigned>(keep) - 1, limit);
    next = static_cast<unsigned>(keep) + 1;
  }
  CloseFrom(next, ~0u, limit);
}

// A descriptor the child keeps moved above 2, where stdin/stdout/stderr are replaced.
int AboveStandard(int fd) { return fd >= 0 && fd <= 2 ? fcntl(fd, F_DUPFD_CLOEXEC, 3) : fd; }

[[noreturn]] void ChildFail(int errorPipe) {
  const int err = errno;
  if (errorPipe >= 0) {
    ssize_t ignored = write(errorPipe, &err, sizeof(err));
    (void)ignored;
  }
  _exit(127);
}

[[noreturn]] void RunChild(ChildSetup c) {
  const int errorPipe = AboveStandard(c.errorPipe);
  if (c.errorPipe >= 0 && errorPipe < 0) ChildFail(c.errorPipe);
  c.errorPipe = errorPipe;
  const int imageFd = AboveStandard(c.imageFd);
  if (c.imageFd >= 0 && imageFd < 0) ChildFail(c.errorPipe);
  c.imageFd = imageFd;
  CloseInheritedDescriptors(c.errorPipe, c.imageFd, c.fdLimit);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  if (c.stdinNull || c.stdoutNull) {
    const int fd = open("/dev/null", O_RDWR);
    if (fd < 0) ChildFail(c.errorPipe);
    if (c.stdinNull && dup2(fd, 0) < 0) ChildFail(c.errorPipe);
    if (c.stdoutNull && (dup2(fd, 1) < 0 || dup2(fd, 2) < 0)) ChildFail(c.errorPipe);
    if (fd > 2) close(fd);
  }
  if (c.user) {
    // Drop the groups first: once the user id is gone we may no longer change them.
    if (setgroups(c.user->groups.size(), c.user->groups.data()) != 0) ChildFail(c.errorPipe);
    if (setgid(c.user->gid) != 0) ChildFail(c.errorPipe);
    if (setuid(c.user->uid) != 0) ChildFail(c.errorPipe);
  }
  // Opened after the drop so the output file is the user's, as is the folder checked.
  if (c.stdoutPath) {
    const int fd = open(c.stdoutPath, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) ChildFail(c.errorPipe);
    if (dup2(fd, 1) < 0 || dup2(fd, 2) < 0) ChildFail(c.errorPipe);
    if (fd > 2) close(fd);
  }
  if (c.workingDir && chdir(c.workingDir) != 0) ChildFail(c.errorPipe);
  if (c.imageFd >= 0) {
    // A script's interpreter reads it through /dev/fd/N, so a script's descriptor stays open
    // across exec; a binary's closes itself.
    char head[2] = {0, 0};
    if (pread(c.imageFd, head, sizeof head, 0) == 2 && head[0] == '#' && head[1] == '!') {
      const int flags = fcntl(c.imageFd, F_GETFD);
      if (flags >= 0) fcntl(c.imageFd, F_SETFD, flags & ~FD_CLOEXEC);
    }
    syscall(SYS_execveat, c.imageFd, "", c.argv, c.envp, AT_EMPTY_PATH);
    ChildFail(c.errorPipe);
  }
  execve(c.path, c.argv, c.envp);
  ChildFail(c.errorPipe);
}

// The errno a child wrote before failing to exec, 0 when it exec'd; closes the read end.
int ReadChildError(int readEnd) {
  int childErr = 0;
  ssize_t n;
  do {
    n = read(readEnd, &childErr, sizeof(childErr));
  } while (n < 0 && errno == EINTR);
  close(readEnd);
  return n > 0 ? childErr : 0;
}

// fork + exec, with the exec error carried back through a close-on-exec pipe.
pid_t ForkExec(ChildSetup setup) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  setup.errorPipe = fds[1];
  setup.fdLimit = DescriptorLimit();
  const pid_t pid = fork();
  if (pid == 0) RunChild(setup);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  const int childErr = ReadChildError(fds[0]);
  if (childErr != 0) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    errno = childErr;
    return -1;
  }
  return pid;
}

// Runs setup in a grandchild whose parent exits at once and is reaped here: the program is
// left to init (or the nearest subreaper) in a session of its own, so nobody waits for it and
// no zombie stays behind. An exec failure comes back through the close-on-exec pipe.
bool ForkExecDetached(ChildSetup setup) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  setup.errorPipe = fds[1];
  setup.fdLimit = DescriptorLimit();
  const pid_t middle = fork();
  if (middle == 0) {
    setsid();
    const pid_t grandchild = fork();
    if (grandchild == 0) RunChild(setup);
    _exit(grandchild < 0 ? 1 : 0);
  }
  close(fds[1]);
  if (middle < 0) {
    close(fds[0]);
    return false;
  }
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  const int childErr = ReadChildError(fds[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    errno = EAGAIN;
    return false;
  }
  if (childErr != 0) {
    errno = childErr;
    return false;
  }
  return true;
}

void Reap(pid_t pid) {
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

// A process that is not our child (or no longer is): gone, or only a zombie left.
bool ProcessGone(pid_t pid) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::string stat;
  if (!ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", stat)) return true;
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// One program to start: where it is, its arguments and environment, and whom it runs as.
// Not ready when it cannot be found, or when it is meant for the desktop user, we are root
// and no such user is known: then it is not started at all rather than as root.
class Launch {
 public:
  Launch(const std::vector<std::string>& argv, const SpawnOptions& options)
      : m_path(options.imageFd >= 0 ? argv[0] : ResolveProgram(argv[0])),
        m_args(argv),
        m_drop(options.dropToDesktopUser && FindDesktopUser(m_user)),
        m_env(m_drop ? EnvironmentFor(m_user) : std::vector<std::string>{}) {
    if (m_path.empty()) {
      ReportDiagnostic(1, "[ERROR] cannot find " + argv[0]);
      errno = ENOENT;
      return;
    }
    if (options.dropToDesktopUser && !m_drop && geteuid() == 0) {
      ReportDiagnostic(2, "[WARN] no desktop user known (SUDO_UID, PKEXEC_UID, graphical session): " + argv[0] +
                              " is not started as root");
      errno = EPERM;
      return;
    }
    m_setup.path = m_path.c_str();
    m_setup.argv = m_args.get();
    m_setup.envp = m_drop ? m_env.get() : environ;
    m_setup.stdinNull = options.hidden;
    m_setup.stdoutNull = options.discardOutput;
    m_setup.stdoutPath = options.stdoutPath.empty() ? nullptr : options.stdoutPath.c_str();
    m_setup.workingDir = options.workingDir.empty() ? nullptr : options.workingDir.c_str();
    m_setup.user = m_drop ? &m_user : nullptr;
    m_setup.imageFd = options.imageFd;
    m_ready = true;
  }
  bool Ready() const { return m_ready; }
  const ChildSetup& Setup() const { return m_setup; }

 private:
  std::string m_path;
  CStrings m_args;
  DesktopUser m_user;
  bool m_drop = false;
  CStrings m_env;
  bool m_ready = false;
  ChildSetup m_setup;
};

}  // namespace

std::string FindProgram(const std::string& name) { return ResolveProgram(name); }

std::vector<std::string> SplitCommandLine(const std::string& commandLine) { return SplitImpl(commandLine); }
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine) { return SplitImpl(commandLine); }

pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty() || argv[0].empty()) return -1;
  Launch launch(argv, options);
  if (!launch.Ready()) return -1;
  const pid_t pid = ForkExec(launch.Setup());
  if (pid < 0) ReportDiagnostic(1, "[ERROR] cannot start " + argv[0] + ": " + std::strerror(errno));
  return pid;
}

bool SpawnDetached(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty() || argv[0].empty()) return false;
  Launch launch(argv, options);
  if (!launch.Ready()) return false;
  if (ForkExecDetached(launch.Setup())) return true;
  const int err = errno;
  ReportDiagnostic(1, "[ERROR] cannot start " + argv[0] + ": " + std::strerror(err));
  errno = err;
  return false;
}

UniqueFd ProcessExitFd(pid_t pid) {
  if (pid <= 0) return UniqueFd();
  return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
}

bool WaitForExit(pid_t pid, int timeoutMs, int& exitCode) {
  exitCode = -1;
  if (pid <= 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  auto pause = std::chrono::milliseconds(1);
  bool ourChild = true;
  for (;;) {
    if (ourChild) {
      int status = 0;
      const pid_t r = waitpid(pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
      if (r == pid) {
        exitCode = DecodeStatus(status);
        return true;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        // Not our child: all we can learn is when it is gone.
        if (errno != ECHILD) return true;
        ourChild = false;
        continue;
      }
    } else if (ProcessGone(pid)) {
      return true;
    }
    if (timeoutMs >= 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      pause = std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                  std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

void Terminate(pid_t pid) {
  // 0 and negative values would address process groups.
  if (pid <= 0) return;
  if (kill(pid, SIGKILL) != 0 && errno == ESRCH) return;
  Reap(pid);
}

bool RunHiddenWithTimeout(const std::string& commandLine, int timeoutMs, int* exitCode) {
  return RunHiddenWithTimeout(SplitCommandLine(commandLine), timeoutMs, exitCode);
}

bool RunHiddenWithTimeout(const std::vector<std::string>& argv, int timeoutMs, int* exitCode) {
  int code = -1;
  bool ok = false;
  if (!argv.empty()) {
    const pid_t pid = Spawn(argv);
    if (pid > 0) {
      if (WaitForExit(pid, timeoutMs, code)) {
        ok = code == 0;
      } else {
        Terminate(pid);
        code = -1;
      }
    }
  }
  if (exitCode) *exitCode = code;
  return ok;
}

bool IsAdministrator() {
  const std::string root = SysRoot();
  if (root.empty()) return geteuid() == 0;
  struct stat st;
  if (stat(root.c_str(), &st) != 0) return false;
  return st.st_uid == geteuid();
}

bool OpenWithDesktop(const std::string& target) {
  // xdg-open takes no "--": an address that passes here cannot be read as an option.
  if (!IsWebAddress(target)) {
    ReportDiagnostic(2, "[WARN] not an http(s) address, not opened: " + target);
    return false;
  }
  if (ResolveProgram("xdg-open").empty()) {
    ReportDiagnostic(2, "[WARN] xdg-open not found, cannot open " + target);
    return false;
  }
  SpawnOptions options;
  options.dropToDesktopUser = true;
  options.discardOutput = true;
  return SpawnDetached({"xdg-open", target}, options);
}

bool GetDesktopUser(uid_t& uid, gid_t& gid, std::vector<gid_t>& groups) {
  DesktopUser user;
  if (!FindDesktopUser(user)) return false;
  uid = user.uid;
  gid = user.gid;
  groups = user.groups;
  return true;
}

void LowerThisThreadsPriority() {
  // On Linux the "process" priority of a thread id is that thread's alone.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
}

}  // namespace plat
