/*
 * Converts between UTF-8 and wide strings around one strict decoder, DecodeOne, and one encoder,
 * AppendUtf8. Utf8ToWide, FirstInvalidUtf8 and IsValidUtf8 all use DecodeOne, while WideToUtf8
 * uses AppendUtf8. The file also provides ASCII-only case mapping, trimming, percent-encoding and
 * printf-style formatting into std::string.
 */
#include "platform/TextConv.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace plat {

namespace {

// Decodes the sequence at in[i]. False for anything that is not the shortest form of one
// code point up to U+10FFFF outside the surrogates: an overlong form ("\xC0\xAF" for '/')
// would let a '/' or '.' slip past every check made on the text before decoding.
bool DecodeOne(std::string_view in, size_t i, char32_t& cp, size_t& length) {
  const unsigned char c = static_cast<unsigned char>(in[i]);
  if (c < 0x80) {
    cp = c;
    length = 1;
    return true;
  }
  size_t extra;
  char32_t min;
  // The lead byte gives the number of continuation bytes, its own payload bits, and the smallest
  // code point that form may hold.
  if ((c & 0xE0) == 0xC0) {
    extra = 1, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, cp = c & 0x07, min = 0x10000;
  } else {
    return false;  // 10xxxxxx without a lead byte, or 11111xxx
  }
  // All continuation bytes must lie inside in; a lone trailing 0xC3, for example, fails here.
  if (i + extra >= in.size()) return false;
  for (size_t k = 1; k <= extra; ++k) {
    const unsigned char cc = static_cast<unsigned char>(in[i + k]);
    if ((cc & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // min rejects overlong forms: a 3-byte form that builds 0x2F is below 0x800 and fails.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  length = extra + 1;
  return true;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view in) {
  std::wstring out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    char32_t cp;
    size_t length;
    if (DecodeOne(in, i, cp, length)) {
      out.push_back(static_cast<wchar_t>(cp));
      i += length;
    } else {
      // Only one byte is skipped, so each following byte still gets its own chance to start a
      // sequence.
      out.push_back(L'?');
      ++i;
    }
  }
  return out;
}

size_t FirstInvalidUtf8(std::string_view in) {
  size_t i = 0;
  while (i < in.size()) {
    char32_t cp;
    size_t length;
    if (!DecodeOne(in, i, cp, length)) return i;
    i += length;
  }
  return std::string_view::npos;
}

bool IsValidUtf8(std::string_view in) { return FirstInvalidUtf8(in) == std::string_view::npos; }

// No range check is done here: callers must pass at most U+10FFFF and no surrogate, as WideToUtf8
// ensures.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string WideToUtf8(std::wstring_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char32_t c = static_cast<char32_t>(in[i]);
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < in.size()) {
        const char32_t lo = static_cast<char32_t>(in[i + 1]);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          // A high and a low surrogate combine: 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D <<
          // 10) + 0x200 = 0x1F600, which is four bytes.
          AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00));
          ++i;
          continue;
        }
      }
      // A high surrogate at the end, or one followed by anything but a low surrogate, becomes one
      // '?', and the next character is handled on its own.
      out.push_back('?');
    } else if ((c >= 0xDC00 && c <= 0xDFFF) || c > 0x10FFFF) {
      out.push_back('?');
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::wstring ToLowerAscii(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return out;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // Compares only the first prefix.size() bytes, after lowering both sides.
  return text.size() >= prefix.size() && ToLowerAscii(text.substr(0, prefix.size())) == ToLowerAscii(prefix);
}

std::string TrimAscii(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::string PercentEncode(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Only a guess at the output size; each encoded byte takes three characters.
  out.reserve(bytes.size() * 3 / 2);
  for (const char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // High nibble, then low nibble; a space (0x20) becomes "%20".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && ToLowerAscii(a) == ToLowerAscii(b);
}

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The first vsnprintf consumes ap, so a copy is kept for the second pass that does the writing.
  va_copy(ap2, ap);
  const int len = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  // A zero or negative length (empty output or a format error) gives an empty string.
  if (len > 0) {
    // One extra byte for the terminator that vsnprintf writes, trimmed off afterwards.
    out.resize(static_cast<size_t>(len) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<size_t>(len));
  }
  va_end(ap2);
  return out;
}

}  // namespace plat
