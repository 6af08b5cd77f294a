/*
 * Computes a page's origin by plain string slicing. The scheme is checked and the authority is cut
 * at the first path, query, fragment or backslash character. User info is dropped, and the port is
 * validated and normalised.
 */
#include "ui/toolkit/WebOrigin.h"

namespace ui {

namespace {

std::wstring Lower(std::wstring_view s) {
  std::wstring out(s);
  for (wchar_t& c : out) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return out;
}

}  // namespace

std::wstring WebOrigin(std::wstring_view url) {
  const size_t colon = url.find(L"://");
  if (colon == std::wstring_view::npos) return std::wstring();
  const std::wstring scheme = Lower(url.substr(0, colon));
  if (scheme != L"http" && scheme != L"https") return std::wstring();
  std::wstring_view authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of(L"/?#\\"));
  const size_t at = authority.rfind(L'@');
  if (at != std::wstring_view::npos) authority = authority.substr(at + 1);
  std::wstring_view host = authority;
  std::wstring_view port;
  const size_t bracket = authority.rfind(L']');
  const size_t portColon = authority.rfind(L':');
  // A ':' is the port separator only after any ']', so "[::1]:8080" has port 8080 and "[::1]" has
  // none.
  if (portColon != std::wstring_view::npos && (bracket == std::wstring_view::npos || portColon > bracket)) {
    host = authority.substr(0, portColon);
    port = authority.substr(portColon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of(L"0123456789") != std::wstring_view::npos) {
      return std::wstring();
    }
    while (port.size() > 1 && port.front() == L'0') port.remove_prefix(1);
  }
  if (host.empty()) return std::wstring();
  for (wchar_t c : host) {
    if (c <= 0x20 || c == 0x7F) return std::wstring();
  }
  std::wstring origin = scheme + L"://" + Lower(host);
  const bool defaultPort = (scheme == L"http" && port == L"80") || (scheme == L"https" && port == L"443");
  if (!port.empty() && !defaultPort) origin += L":" + std::wstring(port);
  return origin;
}

}  // namespace ui
