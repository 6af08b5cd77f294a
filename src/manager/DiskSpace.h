#pragma once
// Free space as the storage rules see it: the volume's bytes available to us, through one
// seam so that tests can give each sandbox drive the free space a case needs.
#include <cstdint>
#include <functional>
#include <string>

uint64_t FolderFreeBytes(const std::string& folder);
// Null: back to the file system's answer.
void SetFreeBytesQueryForTesting(std::function<uint64_t(const std::string& folder)> query);

// What installing beside a package needs: four package sizes, five when the package lies
// on the install folder's drive.
uint64_t InstallSpaceEstimate(uint64_t packageSize, bool packageOnSameDrive);
