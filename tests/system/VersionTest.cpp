/*
 * Checks that ParseVersion turns dotted text into four integer parts, using a table of wide
 * strings and one narrow string, and that CompareInstalledVersion orders an offered version
 * against an installed one and logs each comparison. The comparison fixture builds a sandbox for
 * each case and resets the simpleLog state before creating version.log and again after the case,
 * so no case inherits another's log. Each comparison case then searches the sandboxed log file for
 * the exact info line the call should have written.
 */
#include "system/Version.h"

#include <gtest/gtest.h>

#include <climits>

#include "platform/TextConv.h"
#include "shell/simpleLog.h"
#include "support/Sandbox.h"

namespace {

// One table row: the text given to ParseVersion and the four parts it must give back, with missing
// parts read as zero, so "12.1" gives 12, 1, 0, 0.
struct ParseCase {
  const wchar_t* text;
  VersionParts expected;
};

class ParseVersionTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseVersionTable, ReadsFourNumbers) {
  // The streamed UTF-8 text is printed only on failure, so it tells which row failed.
  EXPECT_EQ(GetParam().expected, ParseVersion(std::wstring(GetParam().text))) << plat::WideToUtf8(GetParam().text);
}

// Numbers too large for an int saturate instead of wrapping: 99999999999 reads as INT_MAX and its
// negative as INT_MIN. Leading zeros stay decimal, so "007.010" gives 7 and 10.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseVersionTable,
    ::testing::Values(ParseCase{L"1.2.3.4", {1, 2, 3, 4}}, ParseCase{L"12.1", {12, 1, 0, 0}},
                      ParseCase{L"7", {7, 0, 0, 0}}, ParseCase{L"", {0, 0, 0, 0}},
                      // Reading stops at the first part that is no number; what came before stays.
                      ParseCase{L"1.x.3.4", {1, 0, 0, 0}}, ParseCase{L"1..3", {1, 0, 0, 0}},
                      ParseCase{L"v1.2", {0, 0, 0, 0}}, ParseCase{L"1.2-beta.3", {1, 2, 0, 0}},
                      ParseCase{L"1.2.3.4.5", {1, 2, 3, 4}}, ParseCase{L"1.2.", {1, 2, 0, 0}},
                      // As "%d" reads: blanks before a number and a sign are taken, blanks before a dot are not.
                      ParseCase{L" 3. 4", {3, 4, 0, 0}}, ParseCase{L"3 .4", {3, 0, 0, 0}},
                      ParseCase{L"-1.+2", {-1, 2, 0, 0}}, ParseCase{L"1.-.2", {1, 0, 0, 0}},
                      ParseCase{L"007.010", {7, 10, 0, 0}},
                      ParseCase{L"99999999999.1", {INT_MAX, 1, 0, 0}},
                      ParseCase{L"-99999999999.1", {INT_MIN, 1, 0, 0}}));

TEST(ParseVersion, NarrowTextReadsTheSame) {
  // The extra parentheses keep the commas of the braced initializer from splitting the macro's
  // arguments.
  EXPECT_EQ((VersionParts{4, 5, 14, 0}), ParseVersion(std::string("4.5.14")));
}

// expected is the sign CompareInstalledVersion must return: 1 when the offered version is newer,
// -1 when it is older, 0 when the two are equal once missing parts count as zero.
struct CompareCase {
  const wchar_t* offered;
  const wchar_t* installed;
  int expected;
};

class CompareInstalledVersionTable : public ::testing::TestWithParam<CompareCase> {
 protected:
  qevtest::Sandbox box;
  void SetUp() override {
    // Resetting before Create drops any log state a previous test left behind, so this case's
    // lines go to a freshly created version.log.
    simpleLog::ResetForTesting();
    simpleLog::Create("version.log");
  }
  // Resetting again keeps the next test from writing into this case's log.
  void TearDown() override { simpleLog::ResetForTesting(); }
};

TEST_P(CompareInstalledVersionTable, TellsWhetherTheOfferIsNewer) {
  const CompareCase& c = GetParam();
  EXPECT_EQ(c.expected, CompareInstalledVersion(c.offered, c.installed));
  const std::string line = plat::Format("[INFO] server_ver=[%s], installed_ver=[%s], cmp=[%d]",
                                        plat::WideToUtf8(c.offered).c_str(), plat::WideToUtf8(c.installed).c_str(),
                                        c.expected);
  // find, not equality, lets other lines in the log surround the one looked for.
  EXPECT_NE(std::string::npos, box.ReadFile("/tmp/Corvane/QEV/version.log").find(line)) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompareInstalledVersionTable,
    ::testing::Values(CompareCase{L"12.1.0.1", L"12.1", 1}, CompareCase{L"12.1", L"12.1.0.1", -1},
                      CompareCase{L"12.1", L"12.1.0.0", 0},
                      // Numbers, not texts: 10 is above 9.
                      CompareCase{L"10.0", L"9.9.9.9", 1}, CompareCase{L"2.0", L"10.0", -1},
                      // The most significant differing part decides.
                      CompareCase{L"2.0.0.0", L"1.9.9.9", 1}, CompareCase{L"1.2.3.4", L"1.2.3.5", -1},
                      // Nothing installed reads as 0.0.0.0.
                      CompareCase{L"1.0", L"", 1}, CompareCase{L"", L"", 0}));

}  // namespace
