#pragma once
// The origin of a web address: who a page is, for deciding whether it may call the page
// bridge. Only http and https have one here.
#include <string>
#include <string_view>

namespace ui {

// "scheme://host[:port]" with scheme and host in lower case and the scheme's default port
// dropped; "" for any other scheme, no host, or a malformed authority.
std::wstring WebOrigin(std::wstring_view url);

}  // namespace ui
