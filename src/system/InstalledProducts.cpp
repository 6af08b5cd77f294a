/*
 * Finds the maker's product registrations under the brand key in both registry views, and reads a
 * version from the uninstall records. GetProductInstalledWithKey widens one product id to its
 * family through BuildProductIdList. It then scans the 64-bit view and, only when that finds
 * nothing, the 32-bit view; the first completed matching sub-key wins. The getters fix the hive to
 * the local machine and choose the value name. Each call builds the id list anew, so each may ask
 * the relation query again. Version collection skips the completion check, merges both views, then
 * sorts and de-duplicates.
 */
#include "system/InstalledProducts.h"

#include <algorithm>

#include "platform/TextConv.h"
#include "shell/simpleLog.h"
#include "system/ProductFamily.h"

namespace {

using plat::Hive;
using plat::Registry;
using plat::RegView;

constexpr size_t kMaxSubKeyChars = 260;
constexpr size_t kMaxStateChars = 255;  // InstallInfo, InstallDate

const wchar_t kUninstallKey64[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t kUninstallKey32[] = L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

const char* ViewName(RegView view) { return view == RegView::View32 ? "32bit" : "64bit"; }

std::wstring BrandKey(const std::wstring& brand) { return L"Software\\" + brand; }

std::wstring JoinKey(const std::wstring& key, const std::wstring& subKey) { return key + L"\\" + subKey; }

// Sub-key names of a key, without those too long to be read.
std::vector<std::wstring> ReadableSubKeys(Hive root, RegView view, const std::wstring& key) {
  // Empty names are dropped too: joined to the parent they would address the brand key itself with
  // a trailing backslash.
  std::vector<std::wstring> names = Registry::ListSubKeys(root, view, key);
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::wstring& n) { return n.empty() || n.size() > kMaxSubKeyChars; }),
              names.end());
  return names;
}

// The registration's "PID" number, when it is one of ids.
bool PidMatches(Hive root, RegView view, const std::wstring& key, const std::vector<int32_t>& ids, int32_t& pid) {
  const auto stored = Registry::ReadDword(root, view, key, L"PID");
  if (!stored) return false;
  // pid is set before the comparison even when it does not match; callers use it only in their log
  // line.
  pid = static_cast<int32_t>(*stored);
  return std::find(ids.begin(), ids.end(), pid) != ids.end();
}

bool HasStateText(Hive root, RegView view, const std::wstring& key, const wchar_t* name) {
  // A missing value or one of another type reads as empty and counts as absent; the truncation
  // never changes whether the text is empty.
  std::wstring text = Registry::ReadString(root, view, key, name).value_or(std::wstring());
  if (text.size() > kMaxStateChars) text.resize(kMaxStateChars);
  return !text.empty();
}

std::wstring InstalledValue(int32_t productId, const std::wstring& brand, const wchar_t* name) {
  std::wstring value;
  // The found flag is dropped: value starts empty and is only assigned a non-empty text, so a
  // missing product or value yields an empty result.
  GetProductInstalledWithKey(Hive::LocalMachine, productId, brand, name, value);
  return value;
}

}  // namespace

bool GetProductInstalledWithKeyEx(const std::wstring& brand, const std::wstring& valueName, RegView view,
                                  const std::vector<int32_t>& productIds, Hive rootKey, std::wstring& value) {
  const std::wstring brandKey = BrandKey(brand);
  // Without the brand key the result is false and value is left untouched.
  if (!Registry::KeyExists(rootKey, view, brandKey)) return false;
  for (const std::wstring& name : ReadableSubKeys(rootKey, view, brandKey)) {
    const std::wstring key = JoinKey(brandKey, name);
    int32_t pid = 0;
    if (!PidMatches(rootKey, view, key, productIds, pid)) continue;
    Log(3, "[INFO] GetProductInstalledWithKeyEx, found matched pid=[%d], subkey=[%ls], view=[%s].", pid,
        name.c_str(), ViewName(view));
    // A setup that was stopped half-way leaves its PID behind without these.
    if (!HasStateText(rootKey, view, key, L"InstallInfo") && !HasStateText(rootKey, view, key, L"InstallDate")) {
      // Scanning goes on, so a later completed registration of the same family can still be found
      // after a half-finished one.
      continue;
    }
    const auto text = Registry::ReadString(rootKey, view, key, valueName);
    // The result is true even when valueName is missing or empty; IsProductInstalled relies on
    // this, since presence alone decides for it.
    if (text && !text->empty()) value = *text;
    return true;
  }
  return false;
}

bool GetProductInstalledWithKey(Hive rootKey, int32_t productId, const std::wstring& brand,
                                const std::wstring& valueName, std::wstring& value) {
  const std::vector<int32_t> ids = BuildProductIdList(productId, brand);
  Log(3, "[INFO] GetProductInstalledWithKey, try 64-bit registry view first, product_id=[%d]", productId);
  // A failed 64-bit scan leaves value unchanged, so when both views hold a registration the 64-bit
  // one's value is the one returned.
  if (GetProductInstalledWithKeyEx(brand, valueName, RegView::View64, ids, rootKey, value)) {
    Log(3, "[INFO] GetProductInstalledWithKey, found in 64-bit view, product_id=[%d]", productId);
    return true;
  }
  Log(3, "[INFO] GetProductInstalledWithKey, try 32-bit registry view, product_id=[%d]", productId);
  if (GetProductInstalledWithKeyEx(brand, valueName, RegView::View32, ids, rootKey, value)) {
    Log(3, "[INFO] GetProductInstalledWithKey, found in 32-bit view, product_id=[%d]", productId);
    return true;
  }
  Log(2, "[WARN] GetProductInstalledWithKey, not found in both views, product_id=[%d]", productId);
  return false;
}

bool IsProductInstalled(const std::wstring& brand, int32_t productId) {
  std::wstring ignored;
  // True for a completed registration even when it has no "Version" value.
  return GetProductInstalledWithKey(Hive::LocalMachine, productId, brand, L"Version", ignored);
}

std::wstring GetInstalledVersion(const std::wstring& brand, int32_t productId) {
  return InstalledValue(productId, brand, L"Version");
}

std::wstring GetInstalledName(const std::wstring& brand, int32_t productId) {
  return InstalledValue(productId, brand, L"InstallName");
}

std::wstring GetInstalledPath(const std::wstring& brand, int32_t productId) {
  return InstalledValue(productId, brand, L"InstallPath");
}

void CollectProductVersionsEx(const std::wstring& brand, RegView view, const std::vector<int32_t>& productIds,
                              Hive rootKey, std::vector<std::wstring>& out) {
  const std::wstring brandKey = BrandKey(brand);
  if (!Registry::KeyExists(rootKey, view, brandKey)) return;
  for (const std::wstring& name : ReadableSubKeys(rootKey, view, brandKey)) {
    const std::wstring key = JoinKey(brandKey, name);
    int32_t pid = 0;
    // Unlike GetProductInstalledWithKeyEx, there is no InstallInfo or InstallDate check here, so
    // registrations of unfinished setups add their versions too.
    if (!PidMatches(rootKey, view, key, productIds, pid)) continue;
    const auto version = Registry::ReadString(rootKey, view, key, L"Version");
    if (!version || version->empty()) continue;
    out.push_back(*version);
    Log(3, "[INFO] CollectProductVersionsEx, found version=[%s] in subkey=[%ls], view=[%s].",
        plat::WideToUtf8(*version).c_str(), name.c_str(), ViewName(view));
  }
}

std::vector<std::wstring> GetAllProductInstalledVersions(const std::wstring& brand, int32_t productId) {
  const std::vector<int32_t> ids = BuildProductIdList(productId, brand);
  std::vector<std::wstring> versions;
  CollectProductVersionsEx(brand, RegView::View64, ids, Hive::LocalMachine, versions);
  CollectProductVersionsEx(brand, RegView::View32, ids, Hive::LocalMachine, versions);
  // unique removes only adjacent duplicates, hence the sort first. For example {"2.0","1.0","2.0"}
  // becomes {"1.0","2.0"}. The order is plain text order, so "10.0" comes before "9.0".
  std::sort(versions.begin(), versions.end());
  versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
  Log(3, "[INFO] GetAllProductInstalledVersions, product_id=[%d], found [%d] unique version(s).", productId,
      static_cast<int>(versions.size()));
  return versions;
}

std::wstring GetUninstallVersion(const std::wstring& productId) {
  if (productId.empty()) return std::wstring();  // would match records with an empty PID
  const struct {
    const wchar_t* key;
    RegView view;
  } kRecords[] = {{kUninstallKey64, RegView::View64}, {kUninstallKey32, RegView::View32}};
  // The 64-bit records are searched before the 32-bit ones.
  for (const auto& records : kRecords) {
    for (const std::wstring& name : ReadableSubKeys(Hive::LocalMachine, records.view, records.key)) {
      const std::wstring key = JoinKey(records.key, name);
      const auto pid = Registry::ReadString(Hive::LocalMachine, records.view, key, L"PID");
      // PID is read as text, so a record that stores it as a number reads as absent and never
      // matches.
      if (!pid || *pid != productId) continue;
      // The first record with a matching PID ends the search even when it has no "Version",
      // returning empty without looking at later records.
      return Registry::ReadString(Hive::LocalMachine, records.view, key, L"Version").value_or(std::wstring());
    }
  }
  return std::wstring();
}
