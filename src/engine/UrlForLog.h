#pragma once
// Package addresses may carry a user name and password ("http://user:secret@host/..."); the
// log gets them without.
#include <string>

namespace ns_KDL {

// url with the user information of its host part (up to the last "@" before the path)
// removed; any other text, and a text without "://", unchanged.
std::string UrlForLog(const std::string& url);

}  // namespace ns_KDL
