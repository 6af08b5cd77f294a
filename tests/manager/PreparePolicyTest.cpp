/*
 * Tests the preparation rules in PreparePolicy directly, with no manager, server or log file. The
 * rules covered are the install-time range, the thank-you address, joining dependent MD5s, and
 * which package address and digest list a machine gets. ChooseProductPackage returns its log lines
 * instead of writing them, so the tests compare those lines. In every case here, the first line
 * names the chosen bitness.
 */
#include <gtest/gtest.h>

#include <functional>

#include "manager/PreparePolicy.h"
#include "platform/TextConv.h"

namespace {

TEST(PreparePolicy, InstallTime) {
  struct Case {
    const wchar_t* text;
    int32_t seconds;
  } cases[] = {{L"90", 240}, {L"900", 240}, {L"300", 300}, {L"120", 120}, {L"600", 600}, {L"", 240}, {L"abc", 240}};
  for (const Case& c : cases) EXPECT_EQ(InstallTimeSeconds(c.text), c.seconds) << plat::WideToUtf8(c.text);
}

TEST(PreparePolicy, ThankYouAddress) {
  struct Case {
    const wchar_t* onlyLocal;
    const wchar_t* server;
    const wchar_t* expected;
  } cases[] = {
      {L"1", L"", L"http://l/t"},
      {L"0", L"http://s/t", L"http://s/t"},
      {L"1", L"http://s/t", L"http://l/t"},
      {L"", L"http://s/t", L"http://l/t"},
      {L"1", L"http://s/t?back_url=zzz", L"http://s/t?back_url=http://l/t"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThankYouAddress(L"http://l/t", c.onlyLocal, c.server), c.expected) << plat::WideToUtf8(c.server);
  }
}

TEST(PreparePolicy, DependentMd5List) {
  // Empty parts are dropped, so no stray comma appears at either end.
  EXPECT_EQ(DependentMd5List(L"a", L"b"), L"a,b");
  EXPECT_EQ(DependentMd5List(L"a", L""), L"a");
  EXPECT_EQ(DependentMd5List(L"", L"b"), L"b");
}

TEST(PreparePolicy, ProductPackageByMachineAndAddresses) {
  ServerConfig server;
  server.download_url = L"s86";
  server.md5 = L"m86";
  server.history_md5_32 = L"h86";
  server.filesize = L"77";
  server.download_url_x64 = L"s64";
  server.md5_64 = L"m64";
  server.history_md5_64 = L"h64";
  server.download_url_arm64 = L"sarm";
  server.md5_arm64 = L"marm";
  ProductConfig product;
  product.Url_Down = L"l86";
  product.Url_Down_x64 = L"l64";
  DependentItem withX64, withoutX64;
  withX64.Url_Downx64 = L"d64";

  struct Case {
    const char* name;
    std::function<void(ProductConfig&, ServerConfig&)> change;
    bool is64System, isArm64;
    bool is64;
    std::wstring url, md5List;
    std::vector<std::string> lines;
  } cases[] = {
      {"32-bit system", nullptr, false, false, false, L"s86", L"m86,h86", {}},
      {"64-bit system", nullptr, true, false, true, L"s64", L"m64,h64", {}},
      {"a dependent without x64 address", [&](ProductConfig& p, ServerConfig&) { p.Dependents = {withX64, withoutX64}; },
       true, false, false, L"s86", L"m86,h86", {}},
      {"local x64 forced", [](ProductConfig& p, ServerConfig&) { p.OnlyUseLocalUrl_x64 = L"1"; }, true, false, true,
       L"l64", L"m64,h64", {"[INFO] BuildProductAndDepentTask, use local x64 down url."}},
      {"local x86 forced", [](ProductConfig& p, ServerConfig&) { p.OnlyUseLocalUrl = L"1"; }, false, false, false,
       L"l86", L"m86,h86", {"[INFO] BuildProductAndDepentTask, use local x86 down url."}},
      {"Arm64", nullptr, true, true, true, L"sarm", L"marm,", {}},
      {"no x64 address at all: back to x86",
       [](ProductConfig& p, ServerConfig& s) {
         p.Url_Down_x64.clear();
         s.download_url_x64.clear();
         p.Url_Down_arm64 = L"larm";  // exists, but this is not an Arm64 machine
       },
       true, false, false, L"s86", L"m86,h86", {}},
      {"x64 only on Arm64 hardware without a url",
       [](ProductConfig& p, ServerConfig& s) {
         p.Url_Down_x64.clear();
         s.download_url_x64.clear();
         s.download_url_arm64.clear();
         p.Url_Down_arm64 = L"";
         p.Url_Down_arm64.clear();
       },
       true, true, false, L"s86", L"m86,h86", {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductConfig p = product;
    ServerConfig s = server;
    if (c.change) c.change(p, s);
    const ProductPackage got = ChooseProductPackage(p, s, c.is64System, c.isArm64);
    EXPECT_EQ(got.is64, c.is64);
    EXPECT_EQ(got.url, c.url);
    EXPECT_EQ(got.md5List, c.md5List);
    // The first line is checked on its own because every case has it; the rest must equal the
    // case's lines exactly and in order.
    std::vector<std::string> lines(got.logLines.begin() + 1, got.logLines.end());
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(got.logLines[0], std::string("[INFO] BuildProductAndDepentTask, bit=[") + (c.is64 ? "64" : "32") +
                                   "] package.");
  }
}

TEST(PreparePolicy, X64FallbackToX86TakesThe32BitChecksumsFirst) {
  // The local x64 address is forced but empty: the x86 addresses stand in, with the x86
  // checksums in front.
  ProductConfig p;
  p.Url_Down = L"l86";
  p.OnlyUseLocalUrl_x64 = L"1";
  ServerConfig s;
  s.download_url_x64 = L"s64";
  s.md5 = L"m86";
  s.history_md5_32 = L"h86";
  s.history_md5_64 = L"h64";
  // With the forced local x64 address empty, the result stays marked 64-bit but takes local l86,
  // and the list puts m86,h86 ahead of h64.
  ProductPackage got = ChooseProductPackage(p, s, true, false);
  EXPECT_TRUE(got.is64);
  EXPECT_EQ(got.url, L"l86");
  EXPECT_EQ(got.md5List, L"m86,h86,h64");
  EXPECT_EQ(got.logLines, (std::vector<std::string>{"[INFO] BuildProductAndDepentTask, bit=[64] package.",
                                                    "[INFO] BuildProductAndDepentTask, use local x64 down url.",
                                                    "[WARN] BuildProductAndDepentTask, x64 url empty, back to x86.",
                                                    "[WARN] BuildProductAndDepentTask, use local x86 down url."}));
  s.download_url = L"s86";
  // Once the server's x86 address s86 is set, it is taken instead of the local one, and only three
  // log lines remain.
  got = ChooseProductPackage(p, s, true, false);
  EXPECT_EQ(got.url, L"s86");
  EXPECT_EQ(got.logLines.size(), 3u);
}

}  // namespace
