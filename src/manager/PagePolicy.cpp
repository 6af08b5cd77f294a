/*
 * Builds the query and the launch addresses for the maker's pages shown after an install. Values
 * are joined into the query as given, without percent-encoding. The privacy-mode address is a JSON
 * action list, encoded in base64 after the cvapplaunch scheme.
 */
#include "manager/PagePolicy.h"

#include <algorithm>
#include <cstdint>

#include "platform/Base64.h"
#include "platform/TextConv.h"

std::wstring PageQuery(const PageQueryInput& in) {
  return L"client_sign=" + in.clientSign + L"&m_nProductID=" + in.productId + L"&installtime=" +
         std::to_wstring(in.installTime) + L"&product_version=" + in.productVersion + L"&qev_version=" +
         in.installerVersion + L"&scene_code=" + in.sceneCode;
}

bool IsValidPageAddress(const std::wstring& address) {
  std::wstring a = address;
  a.erase(std::remove_if(a.begin(), a.end(), [](wchar_t c) { return c == L' ' || c == L'\t'; }), a.end());
  if (a.rfind(L"http://", 0) == 0) return a.size() >= 8;
  if (a.rfind(L"https://", 0) == 0) return a.size() > 8;
  return false;
}

std::wstring WithQuery(const std::wstring& address, const std::wstring& query) {
  return address + (address.find(L'?') == std::wstring::npos ? L"?" : L"&") + query;
}

std::wstring PrivacyModeParams(const std::wstring& clientSign, const std::wstring& productId, std::string* rawOut) {
  const std::string raw = "{\"client_actions\":[{\"action\":\"goto\",\"data\":{\"trackId\":\"" +
                          plat::WideToUtf8(clientSign) + "\",\"pid\":\"" + plat::WideToUtf8(productId) +
                          "\"},\"id\":\"\",\"module\":\"global\",\"StartUpArgs\":\"pop_privacy\"}]}";
  // rawOut, when given, receives the JSON before it is encoded.
  if (rawOut) *rawOut = raw;
  return L"cvapplaunch://" + plat::Utf8ToWide(plat::Base64Encode(raw));
}
