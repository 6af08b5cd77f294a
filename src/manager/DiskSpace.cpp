#include "manager/DiskSpace.h"

#include <mutex>

#include "platform/Drives.h"
#include "platform/FolderAccess.h"

namespace {

std::mutex g_lock;
std::function<std::optional<uint64_t>(const std::string&)> g_query;

}  // namespace

std::optional<uint64_t> QueryFolderFreeBytes(const std::string& folder) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_query) return g_query(folder);
  }
  // An install folder is usually still to be made: its volume is its nearest existing parent's.
  return plat::QueryFreeBytes(plat::NearestExistingFolder(folder));
}

uint64_t FolderFreeBytes(const std::string& folder) { return QueryFolderFreeBytes(folder).value_or(0); }

void SetFreeBytesQueryForTesting(std::function<std::optional<uint64_t>(const std::string&)> query) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_query = std::move(query);
}

uint64_t InstallSpaceEstimate(uint64_t packageSize, bool packageOnSameDrive) {
  return packageSize * (packageOnSameDrive ? 5 : 4);
}
