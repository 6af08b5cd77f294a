/*
 * Runs FormatLangText over format strings with typed arguments. Each field is filled from the
 * value in the same position, and any field that lacks a value or has one of the wrong kind
 * becomes empty.
 */
#include "ui/LangFormat.h"

#include <gtest/gtest.h>

using namespace qevwnd;

namespace {

TEST(LangFormat, FillsFieldsAndRefusesWhatDoesNotFit) {
  struct Case {
    const wchar_t* format;
    // Integers are given as long long literals and strings as std::wstring.
    std::vector<LangArg> args;
    const wchar_t* want;
  } cases[] = {
      {L"Downloading, about %02d:%02d:%02d left", {0LL, 3LL, 7LL}, L"Downloading, about 00:03:07 left"},
      {L"%s: %d%s done", {std::wstring(L"Lumen"), 42LL, std::wstring(L"%")}, L"Lumen: 42% done"},
      {L"100%% sure", {}, L"100% sure"},
      {L"%s and %s", {std::wstring(L"one")}, L"one and "},       // a field without a value
      {L"%d items", {std::wstring(L"x")}, L" items"},            // a value of the wrong kind
      {L"%n%p%x", {1LL, 2LL, 3LL}, L""},                         // no pointer or write fields
      {L"%3d|", {-4LL}, L" -4|"},
      {L"trailing %", {}, L"trailing "},
      {L"%03d", {-4LL}, L"-04"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatLangText(c.format, c.args), c.want) << c.format;
}

}  // namespace
