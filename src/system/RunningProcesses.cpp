#include "system/RunningProcesses.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/ProcessList.h"
#include "shell/simpleLog.h"

namespace {

constexpr int kWaitBudgetMs = 5000;
constexpr auto kPollInterval = std::chrono::milliseconds(15);

// An empty text is contained in every path and a relative one in many: the caller would
// then end processes it never meant (all of them, as root). Only an absolute path searches.
bool IsSearchablePath(const std::string& programPath) { return !programPath.empty() && programPath.front() == '/'; }

}  // namespace

ProgramSearch InstalledProgramSearch(const std::string& installName, const std::string& installPath) {
  if (!installName.empty()) return {installName, ProgramMatch::WholePath};
  if (installPath.empty() || installPath.back() == '/') return {installPath, ProgramMatch::Substring};
  return {installPath + "/", ProgramMatch::Substring};
}

bool GetRunningProcesses(const std::string& programPath, RunningProcessList& processes, ProgramMatch match) {
  processes.clear();
  Log(3, "[INFO] GetRunningProcesses, exePath=[%s]", programPath.c_str());
  if (!IsSearchablePath(programPath)) {
    Log(3, "[INFO] GetRunningProcesses, found [0] matching processes.");
    return false;
  }
  const pid_t self = getpid();
  for (const pid_t pid : plat::ListProcessIds()) {
    if (pid == self) continue;
    // Held first, then read: still running after the read, the path was its own.
    plat::HeldProcess held = plat::HeldProcess::Hold(pid);
    if (!held.Valid()) continue;
    std::string path;
    if (!plat::ReadExecutablePath(pid, path) || plat::IsProcessGone(held)) continue;
    if (match == ProgramMatch::WholePath ? path != programPath : path.find(programPath) == std::string::npos) continue;
    Log(3, "[INFO] GetRunningProcesses, found PID=[%d], path=[%s]", static_cast<int>(pid), path.c_str());
    processes.push_back(std::move(held));
  }
  Log(3, "[INFO] GetRunningProcesses, found [%d] matching processes.", static_cast<int>(processes.size()));
  return !processes.empty();
}

void TerminateAllRunningProcesses(const RunningProcessList& processes) {
  std::vector<const plat::HeldProcess*> kept;
  for (const plat::HeldProcess& process : processes) {
    const int printed = static_cast<int>(process.Pid());
    const int openError = plat::OpenForTerminate(process);
    if (openError != 0) {
      Log(1, "[ERROR] TerminateAllRunningProcesses: failed to open PID=[%d], error=[%d].", printed, openError);
      continue;
    }
    int error = 0;
    if (plat::TerminateProcess(process, error)) {
      Log(3, "[INFO] TerminateAllRunningProcesses: terminated PID=[%d].", printed);
      kept.push_back(&process);
    } else {
      Log(1, "[ERROR] TerminateAllRunningProcesses: failed to terminate PID=[%d], error=[%d].", printed, error);
    }
  }
  if (kept.empty()) return;

  // Polling has no limit on how many processes one wait covers; one budget for all of them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitBudgetMs);
  for (;;) {
    std::erase_if(kept, [](const plat::HeldProcess* process) { return plat::IsProcessGone(*process); });
    if (kept.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now));
  }
}
