/*
 * Accepts only http or https addresses with a plausible host. IsWebAddress rejects control
 * characters and other schemes, cuts out the authority and drops any user part. It then leaves the
 * host and the optional port to IsHostAndPort.
 */
#include "platform/WebAddress.h"

#include <string>

namespace plat {

namespace {

// Only text is lowered, so prefix must be given in lower case.
bool StartsNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Bytes from 0x80 up pass, so UTF-8 host names are accepted.
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// Between one and five decimal digits.
bool IsDigits(std::string_view s) {
  return !s.empty() && s.size() <= 5 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool IsHostAndPort(std::string_view hostPort) {
  std::string_view host = hostPort;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    // close < 2 rejects both "[]" and a missing "]"; inside the brackets only hex digits, colons
    // and dots may appear.
    if (close == std::string_view::npos || close < 2) return false;
    const std::string_view inside = host.substr(1, close - 1);
    if (inside.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return false;
    const std::string_view rest = host.substr(close + 1);
    return rest.empty() || (rest.front() == ':' && IsDigits(rest.substr(1)));
  }
  // The first colon starts the port; "host:8080" leaves host "host".
  const size_t colon = host.find(':');
  if (colon != std::string_view::npos) {
    if (!IsDigits(host.substr(colon + 1))) return false;
    host = host.substr(0, colon);
  }
  if (host.empty() || host.front() == '-' || host.front() == '.') return false;
  for (char c : host) {
    if (!IsHostChar(c)) return false;
  }
  return true;
}

}  // namespace

bool IsWebAddress(std::string_view address) {
  if (address.empty() || address.front() == '-') return false;
  for (char c : address) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  size_t skip = 0;
  if (StartsNoCase(address, "http://")) {
    skip = 7;
  } else if (StartsNoCase(address, "https://")) {
    skip = 8;
  } else {
    return false;
  }
  std::string_view authority = address.substr(skip);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  return IsHostAndPort(authority);
}

}  // namespace plat
