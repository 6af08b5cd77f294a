#pragma once
// Language texts with printf-style fields ("%s: %d%s done", "%02d:%02d:%02d"), filled
// from a list of values. The texts come from a resource, so the fields are read here, not
// handed to printf: a field without a value, or of the wrong kind, is left out.
#include <string>
#include <variant>
#include <vector>

namespace qevwnd {

using LangArg = std::variant<long long, std::wstring>;
// Knows %d, %i, %u and %s with an optional "0" flag and width, and "%%".
std::wstring FormatLangText(const std::wstring& format, const std::vector<LangArg>& args);

}  // namespace qevwnd
