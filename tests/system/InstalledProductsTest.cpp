/*
 * Tests product detection against registrations written under the brand key in a fresh Sandbox,
 * and against the lines that detection writes to detect.log. The fixture starts a new log and
 * clears the relation-id query before and after every test, so each test sets its own family
 * answer. Table cases decide whether product 12 counts as installed and which version it reports.
 * Further tests pin the order of the 64-bit and 32-bit views in the log, the value a caller reads,
 * the id list built from the relation query, the collected versions and the uninstall-record
 * lookup.
 */
#include "system/InstalledProducts.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/Registry.h"
#include "platform/TextConv.h"
#include "shell/simpleLog.h"
#include "support/Sandbox.h"
#include "system/ClientSign.h"
#include "system/ProductFamily.h"

namespace {

using plat::Hive;
using plat::Registry;
using plat::RegView;

const std::wstring kBrand = L"Tessaro";
// Ends in a backslash so that a registration's sub-key is appended directly.
const std::wstring kBrandKey = L"Software\\Tessaro\\";

// A product registration as a setup package writes it. A text pid stores "PID" as REG_SZ.
struct Reg {
  RegView view;
  const wchar_t* subKey;
  std::optional<uint32_t> pid;
  // The defaults let a case list only its leading fields. A null text field is not written at all,
  // which differs from writing an empty text.
  const wchar_t* installInfo = nullptr;
  const wchar_t* installDate = nullptr;
  const wchar_t* version = nullptr;
  const wchar_t* installPath = nullptr;
  const wchar_t* pidText = nullptr;
};

// ASSERT_TRUE inside this void helper only returns from the helper, so after a failed write the
// test runs on and fails at its own checks.
void Write(const Reg& r) {
  const std::wstring key = kBrandKey + r.subKey;
  ASSERT_TRUE(Registry::CreateKey(Hive::LocalMachine, r.view, key));
  auto text = [&](const wchar_t* name, const wchar_t* value) {
    if (value) {
      ASSERT_TRUE(Registry::WriteString(Hive::LocalMachine, r.view, key, name, value));
    }
  };
  if (r.pid) {
    ASSERT_TRUE(Registry::WriteDword(Hive::LocalMachine, r.view, key, L"PID", *r.pid));
  }
  text(L"PID", r.pidText);
  text(L"InstallInfo", r.installInfo);
  text(L"InstallDate", r.installDate);
  text(L"Version", r.version);
  text(L"InstallPath", r.installPath);
}

class InstalledProductsTest : public ::testing::Test {
 protected:
  qevtest::Sandbox box;

  // The log is reset and created before any detection runs, so it holds only this test's lines.
  // The member box already points QEV_SYSROOT at the sandbox, so detect.log lands in the sandbox's
  // log folder.
  void SetUp() override {
    simpleLog::ResetForTesting();
    simpleLog::Create("detect.log");
    SetRelationIdsQuery(nullptr);
  }
  // Clearing the query again keeps a callback that captures a test's locals from outliving that
  // test.
  void TearDown() override {
    SetRelationIdsQuery(nullptr);
    simpleLog::ResetForTesting();
  }
  std::string LogText() const { return box.ReadFile("/tmp/Corvane/QEV/detect.log"); }
  // Returns npos when the line is absent; positions let a test check the order of lines.
  size_t LogPos(const std::string& line) const { return LogText().find(line); }
  bool Logged(const std::string& line) const { return LogPos(line) != std::string::npos; }
};

// Whether product 12 counts as installed, and the version it reports.
struct FoundCase {
  const char* what;
  std::vector<Reg> regs;
  bool found;
  const wchar_t* version;
};

class InstalledProductsTable : public InstalledProductsTest, public ::testing::WithParamInterface<FoundCase> {};

// When a case is not found, the warning that neither view matched must also be logged.
TEST_P(InstalledProductsTable, FindsCompletedRegistrationsOnly) {
  for (const Reg& r : GetParam().regs) Write(r);
  EXPECT_EQ(GetParam().found, IsProductInstalled(kBrand, 12));
  EXPECT_EQ(std::wstring(GetParam().version), GetInstalledVersion(kBrand, 12));
  if (!GetParam().found) {
    EXPECT_TRUE(Logged("[WARN] GetProductInstalledWithKey, not found in both views, product_id=[12]\n")) << LogText();
  }
}

constexpr RegView k64 = RegView::View64;
constexpr RegView k32 = RegView::View32;

// For example, BothEmpty writes InstallInfo and InstallDate as empty texts, which does not
// complete the registration, so 12 is not found and the version is empty. The last argument names
// each case after its what field, so every what must be unique.
INSTANTIATE_TEST_SUITE_P(
    Table, InstalledProductsTable,
    ::testing::Values(
        FoundCase{"NoBrandKey", {}, false, L""},
        FoundCase{"InstallInfo", {{k64, L"Lumen", 12u, L"ok", nullptr, L"3.1"}}, true, L"3.1"},
        FoundCase{"InstallDate", {{k64, L"Lumen", 12u, nullptr, L"20240101", L"3.1"}}, true, L"3.1"},
        FoundCase{"BothEmpty", {{k64, L"Lumen", 12u, L"", L"", L"3.1"}}, false, L""},
        FoundCase{"NeitherWritten", {{k64, L"Lumen", 12u, nullptr, nullptr, L"3.1"}}, false, L""},
        FoundCase{"OtherProduct", {{k64, L"Lumen", 13u, L"ok", L"x", L"3.1"}}, false, L""},
        // Values of the other type count as missing.
        FoundCase{"PidAsText", {{k64, L"Lumen", std::nullopt, L"ok", L"x", L"3.1", nullptr, L"12"}}, false, L""},
        // Found even without a version; the text is then empty.
        FoundCase{"NoVersion", {{k64, L"Lumen", 12u, L"ok"}}, true, L""},
        FoundCase{"EmptyVersion", {{k64, L"Lumen", 12u, L"ok", nullptr, L""}}, true, L""},
        // The 64-bit view is asked first.
        FoundCase{"BothViews", {{k32, L"Lumen", 12u, L"ok", nullptr, L"1.0"}, {k64, L"Lumen", 12u, L"ok", nullptr, L"2.0"}},
                  true, L"2.0"},
        // The first completed match in sub-key order ends the scan.
        FoundCase{"FirstCompleted", {{k64, L"A", 12u, L"ok", nullptr, L"1.0"}, {k64, L"B", 12u, L"ok", nullptr, L"2.0"}},
                  true, L"1.0"}),
    [](const auto& info) { return std::string(info.param.what); });

// A-stopped matches pid 12 but is incomplete, so the scan logs the match and goes on. The pid 40
// of B-other is never logged as a match. C-done completes through InstallDate alone and supplies
// 2.0. Because the 64-bit view succeeded, the 32-bit view is never tried.
TEST_F(InstalledProductsTest, IncompleteRegistrationIsSkippedForALaterOne) {
  Write({k64, L"A-stopped", 12u, L"", L"", L"1.0"});
  Write({k64, L"B-other", 40u, L"ok", nullptr, L"9.9"});
  Write({k64, L"C-done", 12u, nullptr, L"20240101", L"2.0"});
  EXPECT_EQ(L"2.0", GetInstalledVersion(kBrand, 12));
  EXPECT_TRUE(Logged("[INFO] GetProductInstalledWithKeyEx, found matched pid=[12], subkey=[A-stopped], view=[64bit].\n"))
      << LogText();
  EXPECT_TRUE(Logged("[INFO] GetProductInstalledWithKeyEx, found matched pid=[12], subkey=[C-done], view=[64bit].\n"))
      << LogText();
  EXPECT_FALSE(Logged("pid=[40]")) << LogText();
  EXPECT_TRUE(Logged("[INFO] GetProductInstalledWithKey, found in 64-bit view, product_id=[12]\n")) << LogText();
  EXPECT_FALSE(Logged("try 32-bit")) << LogText();
}

TEST_F(InstalledProductsTest, OnlyIn32BitViewIsFoundAfterTrying64Bit) {
  Write({k32, L"Lumen", 12u, L"ok", nullptr, L"5.0", L"/opt/Lumen/"});
  EXPECT_EQ(L"/opt/Lumen/", GetInstalledPath(kBrand, 12));
  // A missing line gives npos, the largest size_t, so at least one of the EXPECT_LT comparisons
  // that involve it fails. Only the first and last lines need asserting.
  const size_t try64 = LogPos("[INFO] GetProductInstalledWithKey, try 64-bit registry view first, product_id=[12]\n");
  const size_t try32 = LogPos("[INFO] GetProductInstalledWithKey, try 32-bit registry view, product_id=[12]\n");
  const size_t match = LogPos("[INFO] GetProductInstalledWithKeyEx, found matched pid=[12], subkey=[Lumen], view=[32bit].\n");
  const size_t found = LogPos("[INFO] GetProductInstalledWithKey, found in 32-bit view, product_id=[12]\n");
  ASSERT_NE(std::string::npos, try64) << LogText();
  ASSERT_NE(std::string::npos, found) << LogText();
  EXPECT_LT(try64, try32);
  EXPECT_LT(try32, match);
  EXPECT_LT(match, found);
  EXPECT_FALSE(Logged("[WARN]")) << LogText();
}

// InstallPath is stored as a number and InstallName as empty text, so neither is usable text. The
// Get helpers then report empty strings.
TEST_F(InstalledProductsTest, RequestedValueMustBeNonEmptyText) {
  Write({k64, L"Lumen", 12u, L"ok", nullptr, L"5.0"});
  const std::wstring key = kBrandKey + L"Lumen";
  ASSERT_TRUE(Registry::WriteDword(Hive::LocalMachine, k64, key, L"InstallPath", 1));
  ASSERT_TRUE(Registry::WriteString(Hive::LocalMachine, k64, key, L"InstallName", L""));
  // The product is there all the same; the caller's value is left as it was.
  std::wstring value = L"before";
  EXPECT_TRUE(GetProductInstalledWithKey(Hive::LocalMachine, 12, kBrand, L"InstallPath", value));
  EXPECT_EQ(L"before", value);
  EXPECT_TRUE(GetProductInstalledWithKey(Hive::LocalMachine, 12, kBrand, L"InstallName", value));
  EXPECT_EQ(L"before", value);
  EXPECT_EQ(L"", GetInstalledPath(kBrand, 12));
  EXPECT_EQ(L"", GetInstalledName(kBrand, 12));
}

// Only text values complete a registration. A number in InstallInfo or InstallDate counts as
// missing, just as a text PID does in the PidAsText case.
TEST_F(InstalledProductsTest, InstallInfoOfTheWrongTypeDoesNotComplete) {
  Write({k64, L"Lumen", 12u, nullptr, nullptr, L"5.0"});
  ASSERT_TRUE(Registry::WriteDword(Hive::LocalMachine, k64, kBrandKey + L"Lumen", L"InstallInfo", 1));
  ASSERT_TRUE(Registry::WriteDword(Hive::LocalMachine, k64, kBrandKey + L"Lumen", L"InstallDate", 1));
  EXPECT_FALSE(IsProductInstalled(kBrand, 12));
}

// Ex searches only the hive, view and id list it is given. The registration is under CurrentUser,
// so LocalMachine finds nothing even for id 8. The list {3, 9} misses it, while {3, 8} matches
// through its second id.
TEST_F(InstalledProductsTest, ExLooksInTheGivenRootAndViewForAnyIdOfTheList) {
  ASSERT_TRUE(Registry::WriteDword(Hive::CurrentUser, RegView::Default, kBrandKey + L"Mine", L"PID", 8));
  ASSERT_TRUE(Registry::WriteString(Hive::CurrentUser, RegView::Default, kBrandKey + L"Mine", L"InstallInfo", L"ok"));
  ASSERT_TRUE(Registry::WriteString(Hive::CurrentUser, RegView::Default, kBrandKey + L"Mine", L"InstallName", L"m"));
  std::wstring value;
  EXPECT_FALSE(GetProductInstalledWithKeyEx(kBrand, L"InstallName", k64, {8}, Hive::LocalMachine, value));
  EXPECT_FALSE(GetProductInstalledWithKeyEx(kBrand, L"InstallName", k64, {3, 9}, Hive::CurrentUser, value));
  EXPECT_TRUE(GetProductInstalledWithKeyEx(kBrand, L"InstallName", k64, {3, 8}, Hive::CurrentUser, value));
  EXPECT_EQ(L"m", value);
}

// Product 12 itself has no registration. The query is asked once, with id 12 and the brand's
// client sign text (39 bytes here). Its answer {12, 7} lets the sibling's registration supply 4.0.
TEST_F(InstalledProductsTest, FamilyIdsFromTheRelationQueryCount) {
  Write({k64, L"Sibling", 7u, L"ok", nullptr, L"4.0"});
  std::vector<std::pair<int32_t, std::string>> asked;
  SetRelationIdsQuery([&](int32_t id, const std::string& sign) {
    asked.emplace_back(id, sign);
    return std::vector<int32_t>{12, 7};
  });
  EXPECT_EQ(L"4.0", GetInstalledVersion(kBrand, 12));
  ASSERT_EQ(1u, asked.size());
  EXPECT_EQ(12, asked[0].first);
  EXPECT_EQ(plat::WideToUtf8(ReadClientSign(kBrand)), asked[0].second);
  EXPECT_EQ(39u, asked[0].second.size());
  EXPECT_TRUE(Logged("found matched pid=[7], subkey=[Sibling], view=[64bit].")) << LogText();
}

// An empty answer, a throwing query and no query at all each leave the list as {12}. A non-empty
// answer replaces the list whole, so {7} drops 12, and the version then comes from Sibling (4.0)
// instead of Self (5.0).
TEST_F(InstalledProductsTest, NoFamilyAnswerLeavesTheProductIdAlone) {
  Write({k64, L"Sibling", 7u, L"ok", nullptr, L"4.0"});
  Write({k64, L"Self", 12u, L"ok", nullptr, L"5.0"});
  const std::vector<int32_t> alone = {12};

  EXPECT_EQ(alone, BuildProductIdList(12, kBrand));  // no query set
  SetRelationIdsQuery([](int32_t, const std::string&) { return std::vector<int32_t>{}; });
  EXPECT_EQ(alone, BuildProductIdList(12, kBrand));
  EXPECT_EQ(L"5.0", GetInstalledVersion(kBrand, 12));
  SetRelationIdsQuery([](int32_t, const std::string&) -> std::vector<int32_t> { throw std::runtime_error("down"); });
  EXPECT_EQ(alone, BuildProductIdList(12, kBrand));

  SetRelationIdsQuery([](int32_t, const std::string&) { return std::vector<int32_t>{7}; });
  EXPECT_EQ(std::vector<int32_t>{7}, BuildProductIdList(12, kBrand));
  EXPECT_EQ(L"4.0", GetInstalledVersion(kBrand, 12));
  SetRelationIdsQuery(nullptr);
  EXPECT_EQ(alone, BuildProductIdList(12, kBrand));
}

// Without a query nothing asks for the client sign, and the brand is left with none.
TEST_F(InstalledProductsTest, WithoutAQueryNoClientSignIsCreated) {
  BuildProductIdList(12, kBrand);
  EXPECT_EQ(L"", ReadClientSign(kBrand));
}

// Traced with ids {12, 7}: A gives 2.0.1 in both views and it is kept once, counted even though
// A's 64-bit record is incomplete. B gives 10.0.0. C's empty version is skipped, D's pid 40 is
// outside the list, and E's text PID does not match. The order compares text, so 10.0.0 sorts
// before 2.0.1 because 1 precedes 2.
TEST_F(InstalledProductsTest, AllVersionsInTextOrderEachOnce) {
  SetRelationIdsQuery([](int32_t, const std::string&) { return std::vector<int32_t>{12, 7}; });
  Write({k64, L"A", 12u, nullptr, nullptr, L"2.0.1"});  // not completed: counted all the same
  Write({k64, L"B", 7u, L"ok", nullptr, L"10.0.0"});
  Write({k32, L"A", 12u, L"ok", nullptr, L"2.0.1"});
  Write({k64, L"C", 12u, L"ok", nullptr, L""});
  Write({k64, L"D", 40u, L"ok", nullptr, L"1.0"});
  Write({k32, L"E", std::nullopt, L"ok", nullptr, L"0.9", nullptr, L"12"});
  EXPECT_EQ((std::vector<std::wstring>{L"10.0.0", L"2.0.1"}), GetAllProductInstalledVersions(kBrand, 12));
  EXPECT_TRUE(Logged("[INFO] CollectProductVersionsEx, found version=[2.0.1] in subkey=[A], view=[64bit].\n"))
      << LogText();
  EXPECT_TRUE(Logged("[INFO] CollectProductVersionsEx, found version=[2.0.1] in subkey=[A], view=[32bit].\n"))
      << LogText();
  EXPECT_TRUE(Logged("[INFO] GetAllProductInstalledVersions, product_id=[12], found [2] unique version(s).\n"))
      << LogText();
}

// The list is appended to and never cleared. x stays first, the 64-bit call adds 1.0, and the
// 32-bit call finds nothing because A exists only in the 64-bit view.
TEST_F(InstalledProductsTest, CollectAppendsToWhatTheListHolds) {
  Write({k64, L"A", 12u, nullptr, nullptr, L"1.0"});
  std::vector<std::wstring> out = {L"x"};
  CollectProductVersionsEx(kBrand, k64, {12}, Hive::LocalMachine, out);
  CollectProductVersionsEx(kBrand, k32, {12}, Hive::LocalMachine, out);
  EXPECT_EQ((std::vector<std::wstring>{L"x", L"1.0"}), out);
}

// An uninstall record: which key (64-bit or WOW6432Node), its PID (text or number) and Version.
struct Uninstall {
  RegView view;
  const wchar_t* subKey;
  const wchar_t* pidText;
  std::optional<uint32_t> pidNumber;
  const wchar_t* version;
};

struct UninstallCase {
  const char* what;
  std::vector<Uninstall> records;
  const wchar_t* productId;
  const wchar_t* expected;
};

class UninstallVersionTable : public InstalledProductsTest, public ::testing::WithParamInterface<UninstallCase> {};

// 32-bit records go under the WOW6432Node path and are written through the 32-bit view; the others
// go under SOFTWARE in the 64-bit view.
TEST_P(UninstallVersionTable, FindsTheFirstTextPid) {
  for (const Uninstall& u : GetParam().records) {
    const std::wstring key = std::wstring(u.view == k32 ? L"SOFTWARE\\WOW6432Node\\" : L"SOFTWARE\\") +
                             L"Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + u.subKey;
    ASSERT_TRUE(Registry::CreateKey(Hive::LocalMachine, u.view, key));
    if (u.pidText) {
      ASSERT_TRUE(Registry::WriteString(Hive::LocalMachine, u.view, key, L"PID", u.pidText));
    }
    if (u.pidNumber) {
      ASSERT_TRUE(Registry::WriteDword(Hive::LocalMachine, u.view, key, L"PID", *u.pidNumber));
    }
    if (u.version) {
      ASSERT_TRUE(Registry::WriteString(Hive::LocalMachine, u.view, key, L"Version", u.version));
    }
  }
  EXPECT_EQ(std::wstring(GetParam().expected), GetUninstallVersion(GetParam().productId));
}

// Only a text PID equal to the whole id matches. NumberPidIgnored skips A's numeric 12 and takes
// B's text 12, and WholeTextCompared rejects 120. SixtyFourBitFirst shows the 64-bit key is
// searched before the 32-bit one even though A sorts before Z.
INSTANTIATE_TEST_SUITE_P(
    Table, UninstallVersionTable,
    ::testing::Values(
        UninstallCase{"None", {}, L"12", L""},
        UninstallCase{"TextPid", {{k64, L"Lumen", L"12", std::nullopt, L"3.0"}}, L"12", L"3.0"},
        UninstallCase{"NumberPidIgnored",
                      {{k64, L"A", nullptr, 12u, L"1.0"}, {k64, L"B", L"12", std::nullopt, L"2.0"}}, L"12", L"2.0"},
        UninstallCase{"OnlyNumberPid", {{k64, L"A", nullptr, 12u, L"1.0"}}, L"12", L""},
        UninstallCase{"WholeTextCompared", {{k64, L"A", L"120", std::nullopt, L"1.0"}}, L"12", L""},
        UninstallCase{"SixtyFourBitFirst",
                      {{k32, L"A", L"12", std::nullopt, L"32.0"}, {k64, L"Z", L"12", std::nullopt, L"64.0"}}, L"12",
                      L"64.0"},
        UninstallCase{"ThirtyTwoBitKey", {{k32, L"A", L"12", std::nullopt, L"32.0"}}, L"12", L"32.0"},
        UninstallCase{"EmptyIdMatchesNothing", {{k64, L"A", L"", std::nullopt, L"1.0"}}, L"", L""}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
