#pragma once
// Which addresses a browser or the desktop's opener may be handed. Both run as the desktop
// user and both read some addresses as instructions (file:, smb: and other schemes open
// local or network files; a leading '-' reads as an option), so only plain web pages pass.
#include <string_view>

namespace plat {

// http:// or https:// (any case) with a host (a name, an IPv4 address or a bracketed IPv6
// one, an optional numeric port), no control characters anywhere, not starting with '-'.
bool IsWebAddress(std::string_view address);

}  // namespace plat
