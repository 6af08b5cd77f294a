#pragma once
// Machine folders and file-system helpers. Every folder returned ends with '/'.
// With QEV_SYSROOT set, every machine folder lives under that directory (the sandbox).
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The sandbox root without a trailing '/', or "" when there is none.
std::string SysRoot();
// An absolute machine path ("/opt/") moved into the sandbox when there is one.
std::string MachinePath(std::string_view absolute);

std::string ProgramFilesFolder();      // "/opt/" (both bitnesses)
std::string CommonAppDataFolder();     // "/var/lib/"
std::string CommonDocumentsFolder();   // "/var/cache/"
std::string UserTempFolder();          // $TMPDIR or "/tmp/" ("<sysroot>/tmp/" in a sandbox)
std::string UserLocalAppDataFolder();  // "~/.local/share/" of the desktop user, else $SUDO_USER, else ours
// Locks and window sockets; created when missing. With QEV_SANDBOX_ONLY set (every test
// program sets it) and no sandbox, the process aborts instead of touching the machine's folder.
std::string RuntimeFolder();
std::vector<std::string> SystemFolders();  // what counts as the Windows folder here

// The running program, from /proc/self/exe.
std::string OwnExePath();
std::string OwnExeFolder();
std::string OwnExeFileName();

std::string WithTrailingSlash(std::string path);
// Whether a name taken from a configuration or a server may become one level of a path:
// not empty, not ".", no '/', no '\\', no "..", no NUL. Anything else could climb out of the folder
// it is put in.
bool IsSafePathComponent(std::wstring_view name);
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
// Creates each missing level of the folder in turn; false as soon as one cannot be made.
bool CreateFolderTree(const std::string& folder);
// Names of the plain files (no folders) directly inside a folder.
std::vector<std::string> ListPlainFiles(const std::string& folder);
// Last modification time in seconds since 1970, 0 when unreadable.
int64_t FileModTime(const std::string& path);
// Size in bytes of a file, -1 when it cannot be read.
int64_t FileSize(const std::string& path);
bool ReadWholeFile(const std::string& path, std::string& out);
// Writes through a new temporary file of a unique name beside it and a rename, so readers
// never see half a file and a link at the path is replaced, never followed.
bool WriteWholeFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644);
// Replaces the file at path (an older one is removed) with a new one made with O_EXCL and
// O_NOFOLLOW, so nothing is ever written through a link; meant for folders of our own.
bool WriteNewFile(const std::string& path, std::string_view data, mode_t mode = 0644);

}  // namespace plat
