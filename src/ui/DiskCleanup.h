#pragma once
// The "clean up disk" action of the disk-space prompts: the desktop's disk-usage tool when
// one is installed, else the drive's folder in the file manager.
#include <string>
#include <utility>

namespace qevwnd {

// (program, parameters) for the drive (a mount point); the drive is quoted so a mount
// point with blanks stays one parameter.
std::pair<std::string, std::wstring> DiskCleanupCommand(const std::string& drive);

}  // namespace qevwnd
