#pragma once
// Free space as the storage rules see it: the volume's bytes available to us, through one
// seam so that tests can give each sandbox drive the free space a case needs.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

uint64_t FolderFreeBytes(const std::string& folder);
// As FolderFreeBytes, but nothing when the volume cannot be asked, so a caller can tell an
// unknown amount from a full disk.
std::optional<uint64_t> QueryFolderFreeBytes(const std::string& folder);
// Null: back to the file system's answer. A query answering nothing is a failed query.
void SetFreeBytesQueryForTesting(std::function<std::optional<uint64_t>(const std::string& folder)> query);

// What installing beside a package needs: four package sizes, five when the package lies
// on the install folder's drive.
uint64_t InstallSpaceEstimate(uint64_t packageSize, bool packageOnSameDrive);
