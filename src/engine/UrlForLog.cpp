#include "engine/UrlForLog.h"

namespace ns_KDL {

std::string UrlForLog(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t begin = scheme == std::string::npos ? 0 : scheme + 3;
  size_t stop = url.find_first_of("/?#", begin);
  if (stop == std::string::npos) stop = url.size();
  const size_t at = url.rfind('@', stop == 0 ? 0 : stop - 1);
  if (at == std::string::npos || at < begin) return url;
  return url.substr(0, begin) + url.substr(at + 1);
}

}  // namespace ns_KDL
