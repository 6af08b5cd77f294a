/*
 * Runs a setup program only after the already opened descriptor passes the checks in Unrunnable,
 * then waits for its exit code. The checks and the later spawn through imageFd concern that same
 * descriptor, so the file checked is the file started. RunExe opens the file and, unless skipLock,
 * locks it, checks it, adds the owner's execute bit, builds argv and polls for exit.
 */
#include "manager/RunExe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "engine/Sha256.h"
#include "platform/Process.h"
#include "platform/TextConv.h"
#include "platform/UniqueFd.h"
#include "shell/simpleLog.h"

namespace {

// Why root may not run the open file, or "" when it may.
std::string Unrunnable(int fd, const std::string& sha256) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return "cannot stat it";
  if (!S_ISREG(st.st_mode)) return "not a plain file";
  if (st.st_uid != ::geteuid()) return "owned by user " + std::to_string(st.st_uid);
  // A second hard link would give the same bytes another name elsewhere; only a link count of
  // exactly one passes.
  if (st.st_nlink != 1) return "it has " + std::to_string(st.st_nlink) + " links";
  // Example: mode 0664 has S_IWGRP set and is refused; 0644 passes.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by others";
  if (!sha256.empty()) {
    const std::string actual = ns_KDL::Sha256OfDescriptor(fd);
    if (actual != sha256) return "its bytes changed since they were verified (sha256=[" + actual + "])";
  }
  return std::string();
}

}  // namespace

int RunExe(const std::string& file, const std::wstring& parameters, bool skipLock, const std::atomic<bool>* stop,
           const std::string& sha256) {
  Log(3, "[INFO] RunExe: \n path=[%s] \n param=[%s] \n hide=[%d], block=[%d].", file.c_str(),
      plat::WideToAnsi(parameters).c_str(), 0, 1);
  // O_NOFOLLOW makes open fail when the last path element is a symbolic link.
  plat::UniqueFd held(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  // LOCK_NB makes the shared lock fail at once, giving -1, while another holder has an exclusive
  // lock.
  if (!held.Valid() || (!skipLock && ::flock(held.Get(), LOCK_SH | LOCK_NB) != 0)) {
    Log(1, "[ERROR] RunExe failed! err=[%d]", errno);
    return -1;
  }
  const std::string why = Unrunnable(held.Get(), sha256);
  if (!why.empty()) {
    Log(1, "[ERROR] RunExe, refused to run path=[%s]: %s.", file.c_str(), why.c_str());
    return -1;
  }
  // A downloaded package arrives without execute permission; its owner may run it.
  struct stat st;
  // Only the owner's execute bit is added: mode 0644 becomes 0744.
  if (::fstat(held.Get(), &st) == 0 && (st.st_mode & S_IXUSR) == 0) ::fchmod(held.Get(), (st.st_mode & 07777) | S_IXUSR);
  std::vector<std::string> argv{file};
  for (const std::wstring& arg : plat::SplitCommandLine(parameters)) argv.push_back(plat::WideToUtf8(arg));
  plat::SpawnOptions options;
  options.imageFd = held.Get();
  const pid_t pid = plat::Spawn(argv, options);
  if (pid <= 0) return -1;
  int exitCode = -1;
  // Each WaitForExit call is bounded by 200, so stop is checked between calls; exitCode is taken
  // only once a call returns true.
  while (!plat::WaitForExit(pid, 200, exitCode)) {
    if (stop && stop->load()) {
      Log(2, "[WARN] RunExe, stop requested; setup pid=[%d] left to finish.", static_cast<int>(pid));
      return kRunExeInterrupted;
    }
  }
  Log(3, "[INFO] RunExe ret=[%d].", exitCode);
  return exitCode;
}
