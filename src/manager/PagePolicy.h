#pragma once
// The maker's pages after an install: the common query, address validity and joining.
#include <string>

struct PageQueryInput {
  std::wstring clientSign;
  std::wstring productId;
  int64_t installTime = 0;
  std::wstring productVersion;
  std::wstring installerVersion;  // four parts
  std::wstring sceneCode;
};

std::wstring PageQuery(const PageQueryInput& in);
// After removing blanks: "http://" and at least 8 characters, or "https://" and more than 8.
bool IsValidPageAddress(const std::wstring& address);
// address + ("?" when it has none, else "&") + query.
std::wstring WithQuery(const std::wstring& address, const std::wstring& query);
// The product launch address of the privacy-postponed mode.
std::wstring PrivacyModeParams(const std::wstring& clientSign, const std::wstring& productId, std::string* raw = nullptr);
