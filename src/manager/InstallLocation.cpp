/*
 * Looks up where a product is installed from its decimal id and brand, and cuts that path back to
 * the install root that comes before the brand's folder.
 */
#include "manager/InstallLocation.h"

#include <cstdint>
#include <cwchar>

#include "system/InstalledProducts.h"

std::wstring LookupInstalledLocation(const std::wstring& productId, const std::wstring& brand) {
  // Only a plain decimal id names a product; anything else is installed nowhere.
  if (productId.empty() || productId.size() > 9 || productId.find_first_not_of(L"0123456789") != std::wstring::npos) {
    return std::wstring();
  }
  const int32_t id = static_cast<int32_t>(std::wcstol(productId.c_str(), nullptr, 10));
  return GetInstalledPath(brand, id);
}

std::wstring InstallRootFromInstalledPath(const std::wstring& installedPath, const std::wstring& brand) {
  if (brand.empty()) return std::wstring();
  const std::wstring needle = L"/" + brand + L"/";
  std::wstring probe = installedPath;
  // A trailing slash is added so that a path ending at the brand folder itself, such as
  // "/opt/Acme", still contains "/Acme/".
  if (!probe.empty() && probe.back() != L'/') probe += L'/';
  const size_t pos = probe.find(needle);
  if (pos == std::wstring::npos) return std::wstring();
  // Example: "/opt/Acme/Tool" with brand "Acme" becomes "/opt/Acme/Tool/", the needle is found at
  // 4, and the root is "/opt/".
  return probe.substr(0, pos + 1);
}
