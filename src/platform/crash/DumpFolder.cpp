#include "platform/crash/DumpFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Folders.h"
#include "platform/UniqueFd.h"

namespace crash {

std::string PrivateDumpFolder() {
  const std::string parent = plat::MachinePath("/var/lib/qev/");
  if (!plat::CreateFolderTree(parent)) return std::string();
  const std::string folder = parent + "crash";
  ::mkdir(folder.c_str(), 0700);
  // Checked and tightened through one descriptor, so a link put in its place is not followed.
  const plat::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::string();
  }
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.Get(), 0700) != 0) return std::string();
  return folder + "/";
}

}  // namespace crash
