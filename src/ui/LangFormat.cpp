/*
 * A small printf-like formatter for language texts. It handles %%, an optional 0 flag and width,
 * then d, i, u or s, and each conversion takes the next argument in order.
 */
#include "ui/LangFormat.h"

namespace qevwnd {

std::wstring FormatLangText(const std::wstring& format, const std::vector<LangArg>& args) {
  std::wstring out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != L'%') {
      out += format[i];
      continue;
    }
    size_t j = i + 1;
    if (j < format.size() && format[j] == L'%') {
      out += L'%';
      i = j;
      continue;
    }
    bool zero = false;
    if (j < format.size() && format[j] == L'0') {
      zero = true;
      ++j;
    }
    size_t width = 0;
    while (j < format.size() && format[j] >= L'0' && format[j] <= L'9' && width < 64) {
      width = width * 10 + static_cast<size_t>(format[j] - L'0');
      ++j;
    }
    // A '%' with no conversion letter after it ends formatting and is dropped.
    if (j >= format.size()) break;
    const wchar_t kind = format[j];
    i = j;
    std::wstring field;
    const LangArg* arg = next < args.size() ? &args[next] : nullptr;
    // The argument slot is used up even when the letter is unknown or the argument has the wrong
    // type; such a field comes out empty.
    ++next;
    if ((kind == L'd' || kind == L'i' || kind == L'u') && arg && std::holds_alternative<long long>(*arg)) {
      const long long v = std::get<long long>(*arg);
      field = std::to_wstring(v < 0 ? -v : v);
      // The sign counts toward the width: -42 with "%05d" gives "-0042", and with "%6d" gives "
      // -42".
      if (field.size() + (v < 0 ? 1 : 0) < width) {
        const size_t pad = width - field.size() - (v < 0 ? 1 : 0);
        field = zero ? std::wstring(pad, L'0') + field : field;
        if (v < 0) field = L"-" + field;
        if (!zero) field = std::wstring(pad, L' ') + field;
      } else if (v < 0) {
        field = L"-" + field;
      }
    } else if (kind == L's' && arg && std::holds_alternative<std::wstring>(*arg)) {
      field = std::get<std::wstring>(*arg);
      if (field.size() < width) field = std::wstring(width - field.size(), L' ') + field;
    }
    out += field;
  }
  return out;
}

}  // namespace qevwnd
