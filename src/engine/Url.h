#pragma once
// The one reading of a package address the engine has: "scheme://[user@]host[:port]rest",
// where rest starts at the first "/", "?" or "#" after the host. UTF-8 text; nothing is
// decoded, and the parts are kept as written.
#include <string>
#include <string_view>

namespace ns_KDL {

struct Url {
  std::string scheme;    // before "://"
  std::string userInfo;  // up to and including the last "@" of the authority; "" when none
  std::string hostPort;  // the authority without the user info: what a Host header carries
  std::string host;      // the host name or address; an IPv6 address without its brackets
  std::string port;      // the digits after the host's ":"; "" when none (or an empty port)
  std::string rest;      // path, query and fragment; "" when nothing follows the host

  // scheme, authority and rest of text; false only when there is no "://" (the authority
  // may then be empty).
  static bool Split(std::string_view text, std::string& scheme, std::string& authority,
                    std::string& rest);
  // Fills userInfo, hostPort, host and port from an authority. False for an empty host, an
  // unclosed "[", text after "]" that is not a port, or a port that is not 0..65535.
  static bool ParseAuthority(std::string_view authority, Url& url);
  // Split, then ParseAuthority.
  static bool Parse(std::string_view text, Url& url);

  // The port as a number; without one the scheme's (http 80, https 443), else 0.
  int PortNumber() const;
  // The host as a name or in brackets, the way a resolve entry or a URL spells it.
  std::string HostForUrl() const;
  // The last component of the path, without query or fragment. "" when the path ends in
  // "/", or when the name could leave its folder (".", "..", a backslash).
  std::string FileName() const;
};

}  // namespace ns_KDL
