#include "system/RunningProcesses.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "platform/ProcessList.h"
#include "shell/simpleLog.h"

namespace {

constexpr int kWaitBudgetMs = 5000;
constexpr auto kPollInterval = std::chrono::milliseconds(15);

// An id from the list as a process id; -1 (refused by the platform layer) for values no
// single process can have, so they never reach kill as a process group.
pid_t ToPid(uint32_t id) { return id <= static_cast<uint32_t>(INT_MAX) ? static_cast<pid_t>(id) : -1; }

// An empty text is contained in every path and a relative one in many: the caller would
// then end processes it never meant (all of them, as root). Only an absolute path searches.
bool IsSearchablePath(const std::string& programPath) { return !programPath.empty() && programPath.front() == '/'; }

}  // namespace

bool GetRunningProcesses(const std::string& programPath, std::vector<uint32_t>& pids) {
  pids.clear();
  Log(3, "[INFO] GetRunningProcesses, exePath=[%s]", programPath.c_str());
  if (!IsSearchablePath(programPath)) {
    Log(3, "[INFO] GetRunningProcesses, found [0] matching processes.");
    return false;
  }
  const pid_t self = getpid();
  for (const pid_t pid : plat::ListProcessIds()) {
    if (pid == self) continue;
    std::string path;
    if (!plat::ReadExecutablePath(pid, path)) continue;
    if (path.find(programPath) == std::string::npos) continue;
    Log(3, "[INFO] GetRunningProcesses, found PID=[%d], path=[%s]", static_cast<int>(pid), path.c_str());
    pids.push_back(static_cast<uint32_t>(pid));
  }
  Log(3, "[INFO] GetRunningProcesses, found [%d] matching processes.", static_cast<int>(pids.size()));
  return !pids.empty();
}

void TerminateAllRunningProcesses(const std::vector<uint32_t>& pids) {
  std::vector<pid_t> kept;
  for (const uint32_t id : pids) {
    const pid_t pid = ToPid(id);
    // The id is printed as the caller gave it.
    const int printed = static_cast<int>(id);
    const int openError = plat::OpenForTerminate(pid);
    if (openError != 0) {
      Log(1, "[ERROR] TerminateAllRunningProcesses: failed to open PID=[%d], error=[%d].", printed, openError);
      continue;
    }
    int error = 0;
    if (plat::TerminateProcess(pid, error)) {
      Log(3, "[INFO] TerminateAllRunningProcesses: terminated PID=[%d].", printed);
      kept.push_back(pid);
    } else {
      Log(1, "[ERROR] TerminateAllRunningProcesses: failed to terminate PID=[%d], error=[%d].", printed, error);
    }
  }
  if (kept.empty()) return;

  // Polling has no limit on how many processes one wait covers; one budget for all of them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitBudgetMs);
  for (;;) {
    std::erase_if(kept, [](pid_t pid) { return plat::IsProcessGone(pid); });
    if (kept.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now));
  }
}
