#pragma once
// What a case's download left on the disk, and the package it should have left, for the
// runners that compare an outcome with a case (the engine test and qev-fetch).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine-case/EngineCase.h"

namespace enginecase {

// The MD5 (lowercase hex) of the case's generated package.
std::string PackageMd5(const EngineCase& c);
// "whole" when path is a plain file of the size with the MD5, "wrong" when it is anything
// else, "none" when nothing is there.
std::string FileState(const std::string& path, int64_t size, const std::string& md5);
// The temporary file: "kept" with a resume trailer for a file of the size, "broken" without
// a readable one, "none" when there is none.
std::string TrailerState(const std::string& tempPath, int64_t size);
// The missing ranges the temporary file's trailer lists, ascending; none without a readable one.
std::optional<std::vector<std::pair<int64_t, int64_t>>> TrailerRanges(const std::string& tempPath, int64_t size);
// The cached bytes a resume logged ("multi, total=[SIZE], cached=[N]"), the last in log.
std::optional<int64_t> CachedLogged(const std::string& log, int64_t size);

}  // namespace enginecase
