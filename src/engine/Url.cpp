/*
 * Splits URL text into scheme, authority and rest, then splits the authority into user info, host
 * and port, with bracketed IPv6 hosts. Parse is Split followed by ParseAuthority. PortNumber,
 * HostForUrl and FileName derive values from those fields.
 */
#include "engine/Url.h"

#include <algorithm>

namespace ns_KDL {
namespace {

// Empty text passes, meaning no port. The length check keeps the sum small. Examples: "8080"
// passes, "70000" and "+80" fail.
bool IsPortText(std::string_view text) {
  if (text.size() > 5) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

}  // namespace

bool Url::Split(std::string_view text, std::string& scheme, std::string& authority,
                std::string& rest) {
  scheme.clear();
  authority.clear();
  rest.clear();
  const size_t mark = text.find("://");
  if (mark == std::string_view::npos) return false;
  scheme = text.substr(0, mark);
  const size_t begin = mark + 3;
  // A query may follow the host directly ("http://h?x"); it belongs to the rest.
  const size_t end = std::min(text.find_first_of("/?#", begin), text.size());
  authority = text.substr(begin, end - begin);
  rest = text.substr(end);
  return true;
}

bool Url::ParseAuthority(std::string_view authority, Url& url) {
  url.userInfo.clear();
  url.hostPort.clear();
  url.host.clear();
  url.port.clear();
  // The last '@' ends the user info, which may itself contain '@'.
  const size_t at = authority.rfind('@');
  const size_t hostBegin = at == std::string_view::npos ? 0 : at + 1;
  const std::string_view hostPort = authority.substr(hostBegin);
  std::string_view host, port;
  // Example: "[::1]:8080" gives host "::1" and port "8080"; "[::1]x" or a missing ']' fails.
  if (!hostPort.empty() && hostPort[0] == '[') {
    const size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return false;
    host = hostPort.substr(1, close - 1);
    const std::string_view after = hostPort.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
  } else {
    // The first colon splits, so "h:80:90" leaves port "80:90", which IsPortText rejects.
    const size_t colon = hostPort.find(':');
    host = hostPort.substr(0, colon);
    if (colon != std::string_view::npos) port = hostPort.substr(colon + 1);
  }
  // Fields are set only on success; on failure they stay cleared.
  if (host.empty() || !IsPortText(port)) return false;
  url.userInfo = authority.substr(0, hostBegin);
  url.hostPort = hostPort;
  url.host = host;
  url.port = port;
  return true;
}

bool Url::Parse(std::string_view text, Url& url) {
  std::string authority;
  if (!Split(text, url.scheme, authority, url.rest)) return false;
  return ParseAuthority(authority, url);
}

int Url::PortNumber() const {
  // stoi cannot fail here: a non-empty port has passed IsPortText. With no port, http gives 80,
  // https 443 and any other scheme 0.
  if (!port.empty()) return std::stoi(port);
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return 0;
}

std::string Url::HostForUrl() const {
  // Re-brackets an IPv6 host for use in a URL or resolve entry.
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Example: rest "/dir/pkg.bin?x" gives "pkg.bin". A trailing slash, ".", ".." or a backslash gives
// "".
std::string Url::FileName() const {
  const std::string_view path = std::string_view(rest).substr(0, rest.find_first_of("?#"));
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == ".." || name.find('\\') != std::string_view::npos) return std::string();
  return std::string(name);
}

}  // namespace ns_KDL
