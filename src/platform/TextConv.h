#pragma once
// Text conversion between the program's wide strings and UTF-8, the narrow form used for
// files, logs and every "ANSI" text on this platform.
#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

// UTF-8 to wide. 1- to 4-byte sequences are decoded; a byte that does not start a
// well-formed sequence (a lead byte 11111xxx, a stray continuation byte, a missing
// continuation byte, an overlong form, a surrogate, a value above U+10FFFF) becomes one '?'
// and decoding goes on at the next byte.
std::wstring Utf8ToWide(std::string_view utf8);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most
// U+10FFFF).
bool IsValidUtf8(std::string_view bytes);
// Offset of the first byte that does not start a well-formed sequence; npos when none.
size_t FirstInvalidUtf8(std::string_view bytes);

// Appends one code point (at most U+10FFFF, not a surrogate) as UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);

// Wide to UTF-8. A UTF-16 surrogate pair held in two wide characters is combined into one
// 4-byte sequence; a lone surrogate, or a value above U+10FFFF, becomes '?'.
std::string WideToUtf8(std::wstring_view wide);

// The "ANSI code page" is UTF-8 here.
inline std::string WideToAnsi(std::wstring_view wide) { return WideToUtf8(wide); }
inline std::wstring AnsiToWide(std::string_view ansi) { return Utf8ToWide(ansi); }

// ASCII-only case mapping, as the configuration comparisons need.
std::wstring ToLowerAscii(std::wstring_view text);
std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
// text begins with prefix, ASCII letters in either case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// Without leading and trailing spaces, tabs, carriage returns and line feeds.
std::string TrimAscii(std::string_view text);

// Letters, digits and "-._~" stay; every other byte becomes "%" and two upper-case hex
// digits. For query values and form bodies.
std::string PercentEncode(std::string_view bytes);

// printf into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace plat
