#pragma once
// Where crash dumps go. A dump holds the process's memory, which as root includes what only
// root may read, so it goes to a folder only its owner can enter, never beside the installer
// (a download folder of the user's, or a stick whose file system ignores modes).
#include <string>

namespace crash {

// <sysroot>/var/lib/qev/crash/, created when missing, owned by us with mode 0700 (made so
// when it is ours but more open). "" when it cannot be had: it is a link, not a folder, or
// belongs to someone else.
std::string PrivateDumpFolder();

}  // namespace crash
