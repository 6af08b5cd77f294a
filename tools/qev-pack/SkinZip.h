#pragma once
// A skin folder packed as the skin archive: every regular file below it, by its path
// relative to the folder, in name order.
#include <string>

// False with a reason when the folder cannot be read or the archive not written.
bool ZipSkinFolder(const std::string& folder, std::string& bytes, std::string& error);
