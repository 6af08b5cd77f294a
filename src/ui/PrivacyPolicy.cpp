/*
 * Implements the privacy-postponed download page's rules as stateless helpers. They cover the
 * install-phase threshold, byte sizes in binary units, the space line's colour, the path that
 * identifies a running product copy, and the label/field split of the folder row.
 */
#include "ui/PrivacyPolicy.h"

#include <algorithm>
#include <cwchar>

namespace qevwnd {

namespace {

std::wstring WithSlash(std::wstring path) {
  // An empty path becomes "/".
  if (path.empty() || path.back() != L'/') path += L'/';
  return path;
}

}  // namespace

// Example: privacy, real 79, shown 85 is not yet installing. Shown 90 is installing in either
// mode.
bool IsInstallingPhase(bool privacy, int real, int shown) { return real >= (privacy ? 80 : 69) || shown >= 90; }

std::wstring SizeText(uint64_t bytes) {
  constexpr uint64_t kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;
  wchar_t text[64];
  // Each threshold is inclusive and takes two decimals: 1536 gives "1.50 KB", 1048576 gives "1.00
  // MB", 1023 gives "1023 B".
  if (bytes >= kGB) {
    std::swprintf(text, 64, L"%.2f GB", static_cast<double>(bytes) / static_cast<double>(kGB));
  } else if (bytes >= kMB) {
    std::swprintf(text, 64, L"%.2f MB", static_cast<double>(bytes) / static_cast<double>(kMB));
  } else if (bytes >= kKB) {
    std::swprintf(text, 64, L"%.2f KB", static_cast<double>(bytes) / static_cast<double>(kKB));
  } else {
    std::swprintf(text, 64, L"%llu B", static_cast<unsigned long long>(bytes));
  }
  return text;
}

uint32_t SpaceInfoColor(uint64_t freeBytes, uint64_t requiredBytes) {
  return freeBytes >= requiredBytes ? kSpaceEnoughColor : kSpaceShortColor;
}

std::wstring RunningProductProgram(const std::wstring& installName, const std::wstring& installPath) {
  // "/opt/p/app" is returned as is. "app" with "/opt/p" gives "/opt/p/app". "bin/app" with
  // "/opt/p" gives "/opt/p/". A relative InstallPath gives empty.
  if (!installName.empty() && installName.front() == L'/') return installName;
  const bool folderKnown = !installPath.empty() && installPath.front() == L'/';
  if (!folderKnown) return std::wstring();
  if (!installName.empty() && installName.find(L'/') == std::wstring::npos) return WithSlash(installPath) + installName;
  return WithSlash(installPath);
}

InstallRowPlacement PlaceInstallRow(int labelLeft, int labelTextWidth, int fieldRight) {
  constexpr int kGap = 8, kMaxLabel = 160, kMinField = 160;
  InstallRowPlacement p;
  // The upper bound keeps 160 px for the field and is never below 0, so the clamp stays valid.
  // Example: left 20, text 70, right 442 gives width 72, field from 100, 342 wide.
  p.labelWidth = std::clamp(labelTextWidth + 2, 0, std::max(0, std::min(kMaxLabel, fieldRight - labelLeft - kGap - kMinField)));
  p.fieldLeft = labelLeft + p.labelWidth + kGap;
  p.fieldWidth = std::max(0, fieldRight - p.fieldLeft);
  return p;
}

std::wstring ProgramFileName(const std::wstring& program) {
  const size_t slash = program.find_last_of(L'/');
  // A path ending in '/' gives an empty name.
  return slash == std::wstring::npos ? program : program.substr(slash + 1);
}

}  // namespace qevwnd
