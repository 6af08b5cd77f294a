#pragma once
// The "clean up disk" action of the disk-space prompts: the desktop's disk-usage tool when
// one is installed, else the drive's folder in the file manager.
#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

namespace qevwnd {

// The command for the drive (a mount point), one argument per element.
std::vector<std::string> DiskCleanupCommand(const std::string& drive);

// Starts it as the desktop user (a disk-usage tool has no business running as root); its
// process, or -1 when it could not start.
pid_t StartDiskCleanup(const std::string& drive);

// Starts it and waits until it ends or stop is set; its exit code, -1 when it could not
// start, kRunExeInterrupted when stop ended the wait (the tool stays open for the user).
// For worker threads: the UI thread waits with QevWnd::WaitForDiskCleanup.
int RunDiskCleanup(const std::string& drive, const std::atomic<bool>& stop);

}  // namespace qevwnd
