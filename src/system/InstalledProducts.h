#pragma once
// Which of the maker's products are on the machine: the registrations their setup packages
// leave under the local machine's "Software\<brand>" key, one sub-key per product with a
// "PID" number, "InstallInfo" / "InstallDate" once the installation completed, and
// "Version", "InstallName", "InstallPath". Both registry views are read. Also the version
// lookup in the system's uninstall records.
//
// Nothing here keeps state; any thread may call. Missing keys or values, and values of the
// other type, count as not found. A lookup for one product id covers its whole family
// (system/ProductFamily.h), which may ask the maker's relation service.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Registry.h"

// Scans the brand's sub-keys in one view for the first completed registration whose "PID"
// is one of productIds. When found, a non-empty text valueName replaces value (value is
// left as it was when that value is missing or empty) and the result is true.
bool GetProductInstalledWithKeyEx(const std::wstring& brand, const std::wstring& valueName, plat::RegView view,
                                  const std::vector<int32_t>& productIds, plat::Hive rootKey, std::wstring& value);

// The same for the product's family, in the 64-bit view first, then in the 32-bit view.
bool GetProductInstalledWithKey(plat::Hive rootKey, int32_t productId, const std::wstring& brand,
                                const std::wstring& valueName, std::wstring& value);

// Under the local machine. The texts are empty when the product is not found or the
// registration has no such value.
bool IsProductInstalled(const std::wstring& brand, int32_t productId);
std::wstring GetInstalledVersion(const std::wstring& brand, int32_t productId);
std::wstring GetInstalledName(const std::wstring& brand, int32_t productId);
std::wstring GetInstalledPath(const std::wstring& brand, int32_t productId);

// Appends the non-empty "Version" of every registration in the view whose "PID" is one of
// productIds, completed or not.
void CollectProductVersionsEx(const std::wstring& brand, plat::RegView view, const std::vector<int32_t>& productIds,
                              plat::Hive rootKey, std::vector<std::wstring>& out);

// Every version of the product's family in both views, in ascending text order, each once.
std::vector<std::wstring> GetAllProductInstalledVersions(const std::wstring& brand, int32_t productId);

// The "Version" text of the first uninstall record (64-bit records first, then the 32-bit
// ones) whose "PID" text equals productId; empty when there is none. A "PID" stored as a
// number is not a match.
std::wstring GetUninstallVersion(const std::wstring& productId);
