#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "manager/ManagerFixture.h"
#include "manager/PagePolicy.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/TextConv.h"
#include "support/WaitUntil.h"
#include "system/ClientSign.h"

namespace qevtest {
namespace {

TEST(PagePolicy, AddressValidityAndQueryJoin) {
  struct Case {
    const wchar_t* address;
    bool valid;
  } cases[] = {{L"http://", false},   {L"http://a", true},   {L"https://", false}, {L"https://a", true},
               {L" http://a b", true}, {L"ftp://host/x", false}, {L"", false},       {L"HTTP://a", false}};
  for (const Case& c : cases) EXPECT_EQ(IsValidPageAddress(c.address), c.valid) << plat::WideToUtf8(c.address);
  EXPECT_EQ(WithQuery(L"http://t/x", L"q=1"), L"http://t/x?q=1");
  EXPECT_EQ(WithQuery(L"http://t/x?a=b", L"q=1"), L"http://t/x?a=b&q=1");
  PageQueryInput in{L"{S}", L"5037", 1700000000, L"1.2.3.4", L"4.5.14.9", L"sc"};
  EXPECT_EQ(PageQuery(in), L"client_sign={S}&m_nProductID=5037&installtime=1700000000&product_version=1.2.3.4"
                           L"&qev_version=4.5.14.9&scene_code=sc");
}

class AfterInstallTest : public ManagerTest {
 protected:
  std::vector<std::pair<std::vector<std::string>, std::string>> launched;
  void SetUp() override {
    ManagerTest::SetUp();
    Mgr().SetLauncherForTesting([this](const std::vector<std::string>& argv, const std::string& dir) {
      launched.emplace_back(argv, dir);
      return 42;
    });
    Mgr().m_product.ProductID = L"5037";
    Mgr().m_product.ProductBrand = L"Corvane";
  }
};

TEST_F(AfterInstallTest, JumpAndThankYouPages) {
  Mgr().m_product.Url_Jump = L"http://jump.test/a;;ftp://other.test/b";
  Mgr().m_wstrThanksUrl = L"https://thanks.test/t?x=1";
  EXPECT_TRUE(Mgr().OpenPages());
  ASSERT_EQ(launched.size(), 2u);
  EXPECT_EQ(launched[0].first[0], "xdg-open");  // no browser registered
  EXPECT_EQ(launched[0].first[1].rfind("http://jump.test/a?client_sign=", 0), 0u);
  EXPECT_EQ(launched[1].first[1].rfind("https://thanks.test/t?x=1&client_sign=", 0), 0u);
  EXPECT_TRUE(Logged("[WARN] jump url=[ftp://other.test/b] is invalid."));
  EXPECT_EQ(TrackRecord::Instance().Get("installpageopencode"), std::optional<std::string>("42"));

  launched.clear();
  Mgr().m_server.Url_Jump = L"x";  // the server's list wins, and it has nothing valid
  Mgr().m_wstrThanksUrl = L"thanks.test";
  EXPECT_FALSE(Mgr().OpenPages());
  EXPECT_TRUE(launched.empty());
  EXPECT_TRUE(Logged("[WARN] thanks url=[thanks.test] is invalid."));
}

TEST_F(AfterInstallTest, BrowserFromTheRegistryStore) {
  box.WriteFile("/usr/bin/firefox", "");
  const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
  // Chrome is registered but its file is gone; Firefox is there in the 32-bit view.
  plat::Registry::WriteString(plat::Hive::LocalMachine, plat::RegView::View64, key + L"chrome.exe", L"", L"/gone/chrome");
  plat::Registry::WriteString(plat::Hive::LocalMachine, plat::RegView::View32, key + L"firefox.exe", L"",
                              plat::Utf8ToWide(box.Path("/usr/bin/firefox")));
  EXPECT_TRUE(Mgr().OpenInBrowser(L"http://p.test/", false));
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].first, (std::vector<std::string>{box.Path("/usr/bin/firefox"), "--", "http://p.test/"}));
  EXPECT_TRUE(Logged("[INFO] priority browser open url=[http://p.test/], ret=[42]."));
}

TEST_F(AfterInstallTest, StartupProductAsTheDesktopUserWithPrivacyParameters) {
  DownTask product = MakeTask(5037, PT_PRODUCT);
  product.wstrProductExePath = L"/opt/Corvane/Lumen/lumen";
  product.wstrInstallFolder = L"/opt/Corvane/Lumen/";
  Mgr().m_vecTasks = {product};
  Mgr().m_product.StartupProduct = L"5037";
  Mgr().m_product.PrivacyPost = L"1";
  Mgr().m_runConfig.Status = L"1";
  EXPECT_TRUE(Mgr().StartupProduct());
  ASSERT_EQ(launched.size(), 1u);
  const std::wstring expected = PrivacyModeParams(GetClientSign(L"Corvane"), L"5037");
  EXPECT_EQ(launched[0].first, (std::vector<std::string>{"/opt/Corvane/Lumen/lumen", plat::WideToUtf8(expected)}));
  EXPECT_EQ(launched[0].second, "/opt/Corvane/Lumen/");
  EXPECT_EQ(Mgr().m_runConfig.Status, L"0");
  EXPECT_EQ(TrackRecord::Instance().Get("prodstartcode"), std::optional<std::string>("42"));

  Mgr().m_product.StartupProduct = L"1";
  EXPECT_FALSE(Mgr().StartupProduct());
}

// "StartupProduct" names the task by its number, however the number is written.
TEST_F(AfterInstallTest, StartupTaskIsFoundByItsNumber) {
  const struct Case {
    const wchar_t* startup;
    bool started;
  } cases[] = {{L"5037", true}, {L"05037", true}, {L"+5037", true}, {L"5037 ", true},
               {L"50370", false}, {L"503", false}, {L"", false},     {L"x5037", false}};
  DownTask product = MakeTask(5037, PT_PRODUCT, L"http://cdn.test/cbs_down/x.exe");
  product.wstrProductExePath = L"/opt/Corvane/Lumen/lumen";
  Mgr().m_vecTasks = {product};
  for (const Case& c : cases) {
    launched.clear();
    Mgr().m_product.StartupProduct = c.startup;
    EXPECT_EQ(Mgr().StartupProduct(), c.started) << plat::WideToUtf8(c.startup);
    EXPECT_EQ(launched.size(), c.started ? 1u : 0u) << plat::WideToUtf8(c.startup);
    // The browser fall-back looks for the same task; without one there is nothing to open.
    launched.clear();
    EXPECT_TRUE(Mgr().BrowserDownload());
    EXPECT_EQ(launched.size(), c.started ? 1u : 0u) << plat::WideToUtf8(c.startup);
  }
}

TEST_F(AfterInstallTest, OnlyInstalledPackagesAreDeleted) {
  box.WriteFile("/p/a.exe", "a");
  box.WriteFile("/p/b.exe", "b");
  DownTask a = MakeTask(1, PT_PRODUCT), b = MakeTask(2, PT_DEPENDENT);
  a.wstrFullPath = plat::Utf8ToWide(box.Path("/p/a.exe"));
  a.nInstallState = 3;
  b.wstrFullPath = plat::Utf8ToWide(box.Path("/p/b.exe"));
  b.nInstallState = 2;
  Mgr().m_vecTasks = {a, b};
  Mgr().DeleteInstalledPackages();
  EXPECT_FALSE(plat::PathExists(box.Path("/p/a.exe")));
  EXPECT_TRUE(plat::PathExists(box.Path("/p/b.exe")));
  EXPECT_TRUE(Logged("[INFO] Deleted package successfully: pid=[1], type=[2], path=[" + box.Path("/p/a.exe") + "]"));
}

TEST_F(AfterInstallTest, BrowserDownloadAndHostInformation) {
  DownTask product = MakeTask(5037, PT_PRODUCT, L"http://cdn.test/cbs_down/x.exe?from=cbs_down");
  Mgr().m_vecTasks = {product};
  Mgr().m_product.StartupProduct = L"5037";
  EXPECT_TRUE(Mgr().BrowserDownload());
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].first[1], "http://cdn.test/retry/x.exe?from=retry");
  EXPECT_EQ(TrackRecord::Instance().Get("browserdown"), std::optional<std::string>("1"));

  Mgr().m_wstrHostVersion = L"2.0.0.1";
  Mgr().m_runConfig.SelectLang = L"English";
  const std::string path = plat::WideToUtf8(Mgr().WriteHostInfoFile());
  std::string text;
  ASSERT_TRUE(plat::ReadWholeFile(path, text));
  EXPECT_EQ(text.rfind("{\"product_id\":\"5037\",\"prodcutver\":\"2.0.0.1\",\"qevversion\":\"", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 23), "\"selectlang\":\"English\"}");
}

TEST_F(AfterInstallTest, InstallErrorPagePrefersTheServer) {
  struct Case {
    const wchar_t* server;
    const wchar_t* local;
    int shellResult;
    bool result;
    std::string opened;  // "" : nothing opened
  } cases[] = {
      {L"https://s.test/err", L"https://p.test/err", 42, true, "https://s.test/err"},
      {L"", L"https://p.test/err", 42, true, "https://p.test/err"},
      {L"", L"https://p.test/err", 2, false, "https://p.test/err"},
      {L"", L"", 42, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::WideToUtf8(c.server) + " " + plat::WideToUtf8(c.local));
    launched.clear();
    Mgr().SetLauncherForTesting([&](const std::vector<std::string>& argv, const std::string& dir) {
      launched.emplace_back(argv, dir);
      return c.shellResult;
    });
    Mgr().m_server.install_error_url = c.server;
    Mgr().m_product.InstallErrorUrl = c.local;
    EXPECT_EQ(Mgr().OpenInstallErrorPage(), c.result);
    if (c.opened.empty()) {
      EXPECT_TRUE(launched.empty());
    } else {
      ASSERT_EQ(launched.size(), 1u);
      EXPECT_EQ(launched[0].first, (std::vector<std::string>{"xdg-open", c.opened}));
      EXPECT_TRUE(Logged("[INFO] browser open url=[" + c.opened + "], ret=[" + std::to_string(c.shellResult) + "]."));
    }
  }
}

// Addresses from the configurations or the servers reach the desktop's opener or a browser
// only as web pages: the install-error page and the package address are checked like the rest.
TEST_F(AfterInstallTest, OnlyWebAddressesReachTheOpener) {
  const char* refused[] = {"file:///etc/passwd", "smb://share.test/x", "-x", "--new-window=file:///", "http://",
                           "https://", "http:///etc", "https://:443/", "https://-x.test/", "javascript:alert(1)",
                           "ftp://h.test/"};
  for (const char* address : refused) {
    SCOPED_TRACE(address);
    launched.clear();
    Mgr().m_server.install_error_url = plat::Utf8ToWide(address);
    EXPECT_FALSE(Mgr().OpenInstallErrorPage());
    Mgr().m_vecTasks = {MakeTask(5037, PT_PRODUCT, plat::Utf8ToWide(address))};
    Mgr().m_product.StartupProduct = L"5037";
    EXPECT_FALSE(Mgr().BrowserDownload());
    EXPECT_TRUE(launched.empty());
    EXPECT_TRUE(Logged(std::string("[WARN] browser open url=[") + address +
                       "] refused: not an http(s) address with a host."));
  }
  for (const char* address : {"HTTPS://Err.test:8443/p?q=1", "http://127.0.0.1/x", "http://[::1]:80/"}) {
    SCOPED_TRACE(address);
    launched.clear();
    Mgr().m_server.install_error_url = plat::Utf8ToWide(address);
    EXPECT_TRUE(Mgr().OpenInstallErrorPage());
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].first, (std::vector<std::string>{"xdg-open", address}));
  }
}

TEST_F(AfterInstallTest, CompanionStartsFromItsRegistration) {
  box.WriteFile("/opt/Corvane/Orbix/orbix64", "");
  box.WriteFile("/opt/Corvane/Orbix/orbix32", "");
  const std::wstring key = L"Software\\Corvane\\Corvane Orbix";
  const std::string exe64 = box.Path("/opt/Corvane/Orbix/orbix64"), exe32 = box.Path("/opt/Corvane/Orbix/orbix32");
  struct Case {
    const char* name;
    std::string view64, view32;  // "InstallName" in each view; "" : not written
    std::string started;         // "" : nothing started
    int code;
  } cases[] = {
      {"64-bit view first", exe64, exe32, exe64, 42},
      {"64-bit view names a missing file", box.Path("/gone"), exe32, exe32, 42},
      {"only the 32-bit view", "", exe32, exe32, 42},
      {"not installed", "", box.Path("/gone"), "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launched.clear();
    TrackRecord::Instance().ResetForTesting();
    for (plat::RegView view : {plat::RegView::View64, plat::RegView::View32}) {
      plat::Registry::DeleteKey(plat::Hive::LocalMachine, view, key);
      const std::string& value = view == plat::RegView::View64 ? c.view64 : c.view32;
      if (!value.empty()) {
        plat::Registry::WriteString(plat::Hive::LocalMachine, view, key, L"InstallName", plat::Utf8ToWide(value));
      }
    }
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    Mgr().StartCompanion();
    if (c.started.empty()) {
      EXPECT_TRUE(launched.empty());
    } else {
      ASSERT_EQ(launched.size(), 1u);
      EXPECT_EQ(launched[0].first, (std::vector<std::string>{c.started, "-startmodel:floatmode"}));
    }
    EXPECT_TRUE(Logged(plat::Format("[INFO] startup obx ret=[%d]:\n product=[%s] \n arg=[-startmodel:floatmode]", c.code,
                                    c.started.c_str())));
    EXPECT_EQ(TrackRecord::Instance().Get("prodstartcode"), std::optional<std::string>(std::to_string(c.code)));
    EXPECT_GE(std::stoll(TrackRecord::Instance().Get("prodstarttime").value_or("0")), before);
  }
}

// Without the seam: the desktop's opener and the companion are real programs, recording
// fakes in the sandbox that run as detached processes.
class AfterInstallProgramsTest : public ManagerTest {
 protected:
  std::string savedPath;
  void SetUp() override {
    ManagerTest::SetUp();
    const char* path = std::getenv("PATH");
    savedPath = path ? path : "";
    Recorder("/bin/xdg-open", "opened");
    setenv("PATH", (box.Path("/bin") + ":" + savedPath).c_str(), 1);
    // Root starts these only as a desktop user, here the one pkexec names.
    setenv("PKEXEC_UID", "65534", 1);
  }
  void TearDown() override {
    unsetenv("PKEXEC_UID");
    setenv("PATH", savedPath.c_str(), 1);
    ManagerTest::TearDown();
  }
  // A program that writes its arguments, one a line, to record beside it.
  void Recorder(const std::string& program, const std::string& record) {
    box.WriteFile(program, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/" + record +
                               ".tmp\"\nmv \"$(dirname \"$0\")/" + record + ".tmp\" \"$(dirname \"$0\")/" + record + "\"\n");
    ASSERT_EQ(chmod(box.Path(program).c_str(), 0755), 0);
    // The desktop user writes the record.
    const std::string path = box.Path(program);
    ASSERT_EQ(chmod(path.substr(0, path.rfind('/')).c_str(), 0777), 0);
  }
  std::string WaitForRecord(const std::string& record) {
    WaitUntil([&] { return plat::PathExists(box.Path(record)); }, 10000);
    return plat::PathExists(box.Path(record)) ? box.ReadFile(record) : std::string("(none)");
  }
};

TEST_F(AfterInstallProgramsTest, InstallErrorPageThroughTheDesktopOpener) {
  Mgr().m_product.InstallErrorUrl = L"https://p.test/help?code=1";
  EXPECT_TRUE(Mgr().OpenInstallErrorPage());
  EXPECT_EQ(WaitForRecord("/bin/opened"), "https://p.test/help?code=1\n");
  EXPECT_TRUE(Logged("[INFO] browser open url=[https://p.test/help?code=1], ret=[42]."));
}

TEST_F(AfterInstallProgramsTest, CompanionStartedWithFloatMode) {
  Recorder("/opt/Corvane/Orbix/orbix", "started");
  plat::Registry::WriteString(plat::Hive::LocalMachine, plat::RegView::View32, L"Software\\Corvane\\Corvane Orbix",
                              L"InstallName", plat::Utf8ToWide(box.Path("/opt/Corvane/Orbix/orbix")));
  Mgr().StartCompanion();
  EXPECT_EQ(WaitForRecord("/opt/Corvane/Orbix/started"), "-startmodel:floatmode\n");
  EXPECT_EQ(TrackRecord::Instance().Get("prodstartcode"), std::optional<std::string>("42"));
}

}  // namespace
}  // namespace qevtest
