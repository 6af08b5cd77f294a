/*
 * Turns dotted version texts into four ints and compares them part by part, most significant
 * first. ParseVersion reads each part with ReadNumber, and CompareInstalledVersion wraps the
 * comparison with a log line.
 */
#include "system/Version.h"

#include <climits>
#include <cwctype>

#include "platform/TextConv.h"
#include "shell/simpleLog.h"

namespace {

// One "%d": white space, an optional sign, at least one digit. False (pos unchanged) when
// no digit follows.
bool ReadNumber(const std::wstring& text, size_t& pos, int& out) {
  size_t i = pos;
  while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  if (i >= text.size() || text[i] < L'0' || text[i] > L'9') return false;
  long long v = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    // Adding stops just past INT_MAX so the long long cannot overflow, while "-2147483648" still
    // reaches INT_MIN exactly before the clamps below.
    if (v <= static_cast<long long>(INT_MAX) + 1) v = v * 10 + (text[i] - L'0');
  }
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  out = static_cast<int>(v);
  pos = i;
  return true;
}

}  // namespace

VersionParts ParseVersion(const std::wstring& text) {
  VersionParts parts = {0, 0, 0, 0};
  size_t pos = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      // The '.' must follow the previous number directly: "1 .2" gives {1,0,0,0}, while "1. 2"
      // gives {1,2,0,0} because ReadNumber skips the space.
      if (pos >= text.size() || text[pos] != L'.') break;
      ++pos;
    }
    if (!ReadNumber(text, pos, parts[i])) break;
  }
  return parts;
}

VersionParts ParseVersion(const std::string& text) { return ParseVersion(plat::Utf8ToWide(text)); }

int CompareVersionParts(const VersionParts& a, const VersionParts& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

int CompareInstalledVersion(const std::wstring& offered, const std::wstring& installed) {
  // With offered as the first argument, the result is positive when offered is higher than
  // installed.
  const int cmp = CompareVersionParts(ParseVersion(offered), ParseVersion(installed));
  Log(3, "[INFO] server_ver=[%s], installed_ver=[%s], cmp=[%d]", plat::WideToUtf8(offered).c_str(),
      plat::WideToUtf8(installed).c_str(), cmp);
  return cmp;
}
