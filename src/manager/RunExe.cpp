#include "manager/RunExe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "platform/Process.h"
#include "platform/TextConv.h"
#include "platform/UniqueFd.h"
#include "shell/simpleLog.h"

int RunExe(const std::string& file, const std::wstring& parameters, bool skipLock, const std::atomic<bool>* stop) {
  Log(3, "[INFO] RunExe: \n path=[%s] \n param=[%s] \n hide=[%d], block=[%d].", file.c_str(),
      plat::WideToAnsi(parameters).c_str(), 0, 1);
  plat::UniqueFd held;
  if (!skipLock) {
    held.Reset(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!held.Valid() || ::flock(held.Get(), LOCK_SH | LOCK_NB) != 0) {
      Log(1, "[ERROR] RunExe failed! err=[%d]", errno);
      return -1;
    }
    // A downloaded package arrives without execute permission; its owner may run it.
    struct stat st;
    if (::fstat(held.Get(), &st) == 0 && (st.st_mode & S_IXUSR) == 0) ::fchmod(held.Get(), (st.st_mode & 07777) | S_IXUSR);
  }
  std::vector<std::string> argv{file};
  for (const std::wstring& arg : plat::SplitCommandLine(parameters)) argv.push_back(plat::WideToUtf8(arg));
  plat::SpawnOptions options;
  const pid_t pid = plat::Spawn(argv, options);
  if (pid <= 0) return -1;
  int exitCode = -1;
  while (!plat::WaitForExit(pid, 200, exitCode)) {
    if (stop && stop->load()) {
      Log(2, "[WARN] RunExe, stop requested; setup pid=[%d] left to finish.", static_cast<int>(pid));
      return kRunExeInterrupted;
    }
  }
  Log(3, "[INFO] RunExe ret=[%d].", exitCode);
  return exitCode;
}
