#pragma once
// Dotted product versions: four numbers, most significant first, and the comparison the main
// window makes between the version on offer and the installed one.
#include <array>
#include <string>

using VersionParts = std::array<int, 4>;

// Reads up to four numbers separated by '.', as sscanf "%d.%d.%d.%d" does: each number may
// have leading white space and a sign; reading stops at the first part that does not parse
// and every part not read is 0. Numbers beyond the int range saturate.
VersionParts ParseVersion(const std::wstring& text);
VersionParts ParseVersion(const std::string& text);

// -1, 0 or 1 as a is lower than, equal to or higher than b.
int CompareVersionParts(const VersionParts& a, const VersionParts& b);

// 1 when the installed version is lower than the offered one, -1 when it is higher, 0 when
// they are equal. Logs both texts and the result.
int CompareInstalledVersion(const std::wstring& offered, const std::wstring& installed);
