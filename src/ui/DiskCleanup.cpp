/*
 * Builds the clean-up command by trying three disk-usage tools in a fixed order, with xdg-open as
 * the fallback. It starts that command as the desktop user and can wait for it to end.
 */
#include "ui/DiskCleanup.h"

#include "manager/RunExe.h"
#include "platform/Process.h"

namespace qevwnd {

std::vector<std::string> DiskCleanupCommand(const std::string& drive) {
  for (const char* tool : {"baobab", "filelight", "qdirstat"}) {
    const std::string found = plat::FindProgram(tool);
    if (!found.empty()) return {found, drive};
  }
  return {"xdg-open", drive};
}

pid_t StartDiskCleanup(const std::string& drive) {
  plat::SpawnOptions options;
  options.dropToDesktopUser = true;
  return plat::Spawn(DiskCleanupCommand(drive), options);
}

int RunDiskCleanup(const std::string& drive, const std::atomic<bool>& stop) {
  const pid_t pid = StartDiskCleanup(drive);
  if (pid < 0) return -1;
  int code = -1;
  // Polls in 200 ms steps, so stop is noticed within one step; returning early leaves the tool
  // running.
  while (!plat::WaitForExit(pid, 200, code)) {
    if (stop.load()) return kRunExeInterrupted;
  }
  return code;
}

}  // namespace qevwnd
