/*
 * Checks what a case's download left on the disk against the package the case describes.
 * PackageMd5 rebuilds the package from its seed in 1 MiB chunks, so the expected MD5 never needs
 * the whole package in memory. FileState and TrailerState sort the final and temporary files by
 * lstat and content, and TrailerRanges and CachedLogged pull out the resume details that the kill
 * checks compare.
 */
#include "engine-case/CaseOnDisk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include "engine-case/GeneratedBytes.h"
#include "engine/CResumeTrailer.h"
#include "engine/Md5.h"
#include "platform/TextConv.h"

namespace enginecase {

std::string PackageMd5(const EngineCase& c) {
  ns_KDL::Md5Context ctx;
  ns_KDL::Md5Init(ctx);
  std::vector<char> buf(1 << 20);
  for (int64_t at = 0; at < c.size;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), c.size - at));
    GenerateBytes(c.seed, static_cast<uint64_t>(at), buf.data(), n);
    ns_KDL::Md5Update(ctx, buf.data(), n);
    at += static_cast<int64_t>(n);
  }
  return ns_KDL::Md5FinalHex(ctx);
}

std::string FileState(const std::string& path, int64_t size, const std::string& md5) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "none";
  // lstat does not follow links, so a symlink at path is "wrong" even when its target is the
  // package; by short-circuit the MD5 is read only once type and size match.
  const bool whole = S_ISREG(st.st_mode) && st.st_size == size && ns_KDL::Md5OfFile(path) == md5;
  return whole ? "whole" : "wrong";
}

std::string TrailerState(const std::string& tempPath, int64_t size) {
  struct stat st {};
  if (::lstat(tempPath.c_str(), &st) != 0) return "none";
  std::map<int64_t, int64_t> missing;
  return ns_KDL::CResumeTrailer::ReadTrailer(plat::Utf8ToWide(tempPath), size, missing) ? "kept" : "broken";
}

std::optional<std::vector<std::pair<int64_t, int64_t>>> TrailerRanges(const std::string& tempPath, int64_t size) {
  std::map<int64_t, int64_t> missing;
  if (!ns_KDL::CResumeTrailer::ReadTrailer(plat::Utf8ToWide(tempPath), size, missing)) return std::nullopt;
  return std::vector<std::pair<int64_t, int64_t>>(missing.begin(), missing.end());
}

std::optional<int64_t> CachedLogged(const std::string& log, int64_t size) {
  const std::string key = "multi, total=[" + std::to_string(size) + "], cached=[";
  // rfind takes the last resume line in the log; strtoll stops at the closing bracket and gives 0
  // when no digits follow the key.
  const size_t at = log.rfind(key);
  if (at == std::string::npos) return std::nullopt;
  return std::strtoll(log.c_str() + at + key.size(), nullptr, 10);
}

}  // namespace enginecase
