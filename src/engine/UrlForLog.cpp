#include "engine/UrlForLog.h"

#include "engine/Url.h"

namespace ns_KDL {

std::string UrlForLog(const std::string& url) {
  std::string scheme, authority, rest;
  if (!Url::Split(url, scheme, authority, rest)) return url;
  const size_t at = authority.rfind('@');
  if (at == std::string::npos) return url;
  return scheme + "://" + authority.substr(at + 1) + rest;
}

}  // namespace ns_KDL
