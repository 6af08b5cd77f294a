#include "engine/UrlForLog.h"

#include "engine/HostResolver.h"
#include "platform/TextConv.h"

namespace ns_KDL {

std::string UrlForLog(const std::string& url) {
  std::wstring scheme, host, rest;
  if (!HostResolver::ParseUrl(plat::Utf8ToWide(url), scheme, host, rest)) return url;
  const size_t at = host.rfind(L'@');
  if (at == std::wstring::npos) return url;
  return plat::WideToUtf8(scheme + L"://" + host.substr(at + 1) + rest);
}

}  // namespace ns_KDL
