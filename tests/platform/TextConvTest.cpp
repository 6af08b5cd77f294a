/*
 * Table-driven checks cover UTF-8 to wide conversion, validity and the offset of the first bad
 * byte, plus the round trip back to UTF-8 for valid input. A second table checks which names are
 * accepted as a single path component. Each row is run against every function in one loop, with
 * the row's label streamed into any failure message so a failing row can be found in the output.
 */
#include "platform/TextConv.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Folders.h"

namespace {

// Every shape of byte sequence the decoder meets: what it reads and whether the bytes are
// well-formed UTF-8. A refused sequence costs one '?' per byte it could not start.
TEST(Utf8, DecodingAndValidityTable) {
  struct Case {
    const char* what;
    std::string bytes;
    std::wstring wide;
    bool valid;
    // Offset of the first byte that cannot start a character, or npos when there is none. For "cut
    // short" it is 2, the lead byte after "ok", not the place where the continuation is missing.
    size_t firstBad;
  } cases[] = {
      {"ascii", "abc/", L"abc/", true, std::string::npos},
      {"empty", "", L"", true, std::string::npos},
      {"two bytes", "\xC3\xA9", L"\u00e9", true, std::string::npos},
      {"three bytes", "\xE5\xAE\x89", L"\u5b89", true, std::string::npos},
      {"four bytes", "\xF0\x9F\x98\x80", L"\U0001F600", true, std::string::npos},
      {"largest code point", "\xF4\x8F\xBF\xBF", L"\U0010FFFF", true, std::string::npos},
      {"overlong slash, two bytes", "a\xC0\xAF" "b", L"a??b", false, 1},
      {"overlong slash, three bytes", "\xE0\x80\xAF", L"???", false, 0},
      {"overlong slash, four bytes", "\xF0\x80\x80\xAF", L"????", false, 0},
      {"overlong dot", "\xC0\xAE\xC0\xAE", L"????", false, 0},
      {"overlong NUL", "\xC0\x80", L"??", false, 0},
      {"overlong at the two-byte edge", "\xC1\xBF", L"??", false, 0},
      {"smallest two-byte form", "\xC2\x80", L"\u0080", true, std::string::npos},
      {"encoded surrogate", "\xED\xA0\x80", L"???", false, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", L"????", false, 0},
      {"stray continuation", "x\x80y", L"x?y", false, 1},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", L"?????", false, 0},
      {"cut short", "ok\xE5\xAE", L"ok??", false, 2},
      {"continuation missing", "\xC3(", L"?(", false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::Utf8ToWide(c.bytes), c.wide) << c.what;
    EXPECT_EQ(plat::IsValidUtf8(c.bytes), c.valid) << c.what;
    EXPECT_EQ(plat::FirstInvalidUtf8(c.bytes), c.firstBad) << c.what;
    // The reverse conversion is checked only for valid rows, because refused bytes decode to '?'
    // and the original bytes cannot be rebuilt from that.
    if (c.valid) {
      EXPECT_EQ(plat::WideToUtf8(c.wide), c.bytes) << c.what;
    }
  }
}

TEST(PathComponent, OnlyNamesThatStayInTheirFolder) {
  // Accepted names may hold spaces, a leading dot or non-ASCII text. Refused are the empty name,
  // dot, dot-dot, either slash, any '..' inside, and an embedded NUL, which is built with an
  // explicit length of 3 so the NUL survives construction.
  struct Case {
    std::wstring name;
    bool safe;
  } cases[] = {
      {L"Corvane", true},        {L"5037", true},       {L"lumen.bin", true},  {L"Corvane v.2", true},
      {L"\u5b89\u88c5", true},   {L".hidden", true},    {L"", false},          {L".", false},
      {L"..", false},            {L"../etc", false},    {L"a/b", false},       {L"/", false},
      {L"a\\b", false},          {L"..\\x", false},     {L"a..b", false},      {L"x/", false},
      {std::wstring(L"a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::IsSafePathComponent(c.name), c.safe) << plat::WideToUtf8(c.name);
}

}  // namespace
