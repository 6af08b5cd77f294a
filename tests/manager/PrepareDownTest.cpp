/*
 * Drives QevMgr::PrepareDown against a simulated maker server over verified https and checks what
 * it builds. The results checked are the task list, the derived addresses, the install time, track
 * record entries and log lines. Start serves the runtime XML and a generated 300000-byte product
 * package, then fills in the local product settings. It must therefore run after any
 * ResetForTesting and before PrepareDown. Tests that loop over cases reset the manager and install
 * the fork spawner stub again at the top of each round.
 */
#include "manager/ManagerFixture.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/ResourceBundle.h"
#include "platform/TextConv.h"
#include "support/MakerSim.h"

namespace qevtest {
namespace {

class PrepareDownTest : public ManagerTest {
 protected:
  MakerSim sim;

  void Start() {
    const std::string runtime =
        "<cvrp><downloader><runtime><version>2.0.1</version><download_url>${url:web}/pkg/app32.exe</download_url>"
        "<download_url_x64>${url:web}/pkg/app.exe</download_url_x64><md5>a32</md5><md5_64>a64</md5_64>"
        "<history_md5_64>h64</history_md5_64><oiap_url>http://lic.test/</oiap_url>"
        "<install_url>http://s.test/t?back_url=q</install_url></runtime><bind>"
        "<item><ProductID>44</ProductID><ProductName>Tool</ProductName><Url_Down>${url:web}/pkg/t32.exe</Url_Down>"
        "<Url_Downx64>${url:web}/pkg/t.exe</Url_Downx64><md5_64>t64</md5_64><ForceInstall>false</ForceInstall></item>"
        "<item><ProductID>10819</ProductID><ProductName>Orbix</ProductName><Url_Downx64>${url:web}/pkg/o.exe</Url_Downx64>"
        "<ForkInstall>1</ForkInstall></item></bind></downloader></cvrp>";
    // Over verified https: the configuration's addresses are the maker's, so the product is
    // probed (its MD5s here are no digests, but https vouches for its bytes).
    ASSERT_TRUE(sim.Start("[listener web]\naddress = 127.0.0.1\ntls = trusted\n[file /pkg/app.exe]\ngenerate = 300000\nseed = 3\n"
                          "[route GET /rest/v2/downloader/runtime/]\ntext = " + runtime + "\n"))
        << sim.Error();
    // The sandbox must trust the simulator's certificate, or the https fetch of the configuration
    // would not be verified.
    ASSERT_TRUE(sim.TrustIn(box.Root()));
    QevMgr& m = Mgr();
    // A 64-bit machine that is not Arm64, so the x64 address is chosen and its digests md5_64 and
    // history_md5_64 become the list a64,h64.
    m.m_bIs64BitSystem = true;
    m.m_bIsArm64 = false;
    m.m_product.ServerHost = plat::Utf8ToWide(sim.HttpsUrl("web") + "/");
    m.m_product.ProductID = L"5037";
    m.m_product.ProductBrand = L"Corvane";
    m.m_product.ProductName = L"Lumen";
    m.m_product.ProductExe = L"lumen";
    m.m_product.PrivacyPost = L"0";
    m.m_product.Url_Install = L"http://local.test/thanks";
    // 90 lies outside the 120 to 600 seconds that PreparePolicyTest shows being kept, so the
    // manager ends up with 240.
    m.m_product.InstallTime = L"90";
    // An empty value leaves the main product as the startup product, which bStartupProduct and
    // GetStartupProductName confirm.
    m.m_product.StartupProduct = L"";
    m.m_strConfigFolder = box.Path("/var/cache/Corvane/");
  }
};

TEST_F(PrepareDownTest, BuildsTheProductAndDependentTasksFromBothConfigurations) {
  Start();
  Mgr().PrepareDown();
  const auto& tasks = Mgr().m_vecTasks;
  ASSERT_EQ(tasks.size(), 2u);  // the fork-only companion is left to the fork run
  const DownTask& product = tasks[0];
  EXPECT_EQ(product.nType, PT_PRODUCT);
  EXPECT_EQ(product.nTaskId, 5037);
  EXPECT_EQ(plat::WideToUtf8(product.wstrUrl), sim.HttpsUrl("web") + "/pkg/app.exe");
  EXPECT_EQ(product.wstrMd5List, L"a64,h64");
  EXPECT_EQ(product.wstrConfiguredVersion, L"2.0.1");
  EXPECT_TRUE(product.bStartupProduct);
  // The size comes from probing the served file, which the simulator generates with 300000 bytes.
  EXPECT_EQ(Mgr().m_ullPackageSize, 300000u);
  EXPECT_TRUE(Logged("[INFO] query package size=[300000] by domain_url."));
  EXPECT_EQ(plat::WideToUtf8(product.wstrSaveFolder), Mgr().m_strConfigFolder);

  const DownTask& tool = tasks[1];
  EXPECT_EQ(tool.nType, PT_DEPENDENT);
  EXPECT_EQ(tool.nTaskId, 44);
  EXPECT_EQ(plat::WideToUtf8(tool.wstrUrl), sim.HttpsUrl("web") + "/pkg/t.exe");
  EXPECT_EQ(tool.wstrMd5List, L"t64");
  EXPECT_FALSE(tool.bRequired);

  // The server's install_url keeps its address, but its back_url value q is replaced by the local
  // Url_Install, as in the last ThankYouAddress case.
  EXPECT_EQ(Mgr().m_wstrThanksUrl, L"http://s.test/t?back_url=http://local.test/thanks");
  EXPECT_EQ(Mgr().m_wstrLicenseUrl, L"http://lic.test/");
  EXPECT_EQ(Mgr().m_nInstallTime, 240);
  EXPECT_EQ(TrackRecord::Instance().Get("startupproduct"), std::optional<std::string>("5037"));
  EXPECT_EQ(TrackRecord::Instance().Get("downpackagebits"), std::optional<std::string>("64"));
  EXPECT_EQ(Mgr().GetStartupProductName(), L"Lumen");
  EXPECT_TRUE(Logged("[INFO] GetStartupProductName, found startup PT_PRODUCT, use main product=[Lumen]."));
}

TEST_F(PrepareDownTest, ForkRunHoldsOnlyTheForkDependents) {
  Start();
  Mgr().m_bFork = true;
  Mgr().PrepareDown();
  ASSERT_EQ(Mgr().m_vecTasks.size(), 1u);
  EXPECT_EQ(Mgr().m_vecTasks[0].nTaskId, 10819);
}

TEST_F(PrepareDownTest, StalePartialPackageOfAResumedRun) {
  struct Case {
    size_t size;
    const char* suffix;
    bool kept;
  } cases[] = {{1000, ".~P2S", false}, {300000, ".~P2S", true}, {10, ".txt", true}};
  for (const Case& c : cases) {
    // Each round starts from a fresh manager, so the fork spawner stub is installed again before
    // Start.
    Mgr().ResetForTesting();
    Mgr().SetForkSpawnerForTesting([](const std::vector<std::string>&) {});
    Start();
    const std::string rel = std::string("/var/cache/Corvane/old.exe") + c.suffix;
    box.WriteFile(rel, std::string(c.size, 'x'));
    Mgr().m_runConfig.resumed = true;
    Mgr().m_runConfig.TmpPackagePath = plat::Utf8ToWide(box.Path(rel));
    Mgr().PrepareDown();
    EXPECT_EQ(plat::PathExists(box.Path(rel)), c.kept) << c.size << c.suffix;
  }
}

TEST_F(PrepareDownTest, NotSupportX86PrefersTheServer) {
  struct Case {
    const wchar_t* local;
    const wchar_t* server;
    bool result;
    const char* judge;
  } cases[] = {{L"1", L"", true, "local"}, {L"0", L"1", true, "server"}, {L"1", L"0", false, "server"}, {L"", L"", false, "local"}};
  for (const Case& c : cases) {
    Mgr().m_product.NotSupportWin32 = c.local;
    Mgr().m_server.not_support_win32 = c.server;
    EXPECT_EQ(Mgr().IsNotSupportX86(), c.result);
    EXPECT_TRUE(Logged(std::string("[INFO] IsNotSupportX86 use ") + c.judge + " judge"));
  }
}

// For .NET 2.0 the embedded checker's answer replaces the registry's. The installer's
// resources are those qev-pack gives a packed installer.
TEST_F(PrepareDownTest, DotNetTwoIsAskedOfTheEmbeddedChecker) {
  box.WriteFile("/build/.keep", "");
  const std::string installer = box.Path("/build/CorvaneLumen_5037_setup");
  // Builds a real packed installer whose resources carry the checker that PrepareDown extracts as
  // NFWCHK.exe with its config.
  const RunResult packed =
      RunProgram({BinPath("qev-pack"), "--exe", BinPath("qev"), "--out", installer, "--netfx-check",
                  BinPath("qev-netfx-check"), "--netfx-config", SourcePath("data/netfx/NFWCHK.exe.config")});
  ASSERT_EQ(packed.exitCode, 0) << packed.err;
  plat::ResourceBundle packedBundle;
  ASSERT_TRUE(packedBundle.Load(installer));
  const plat::ResourceBundle none;
  struct Case {
    const char* name;
    bool embedded;
    bool frameworkRecorded;  // the policy key and install root a 2.0 setup leaves
    bool taskAdded;
    const char* folder = "/var/cache/Corvane/";
  } cases[] = {
      {"checker finds it", true, true, false},
      {"checker misses it", true, false, true},
      {"no checker: the registry answer stands", false, true, true},
      // The checker's path is one argument, blanks and all.
      {"checker in a folder with a blank", true, true, false, "/var/cache/Corvane Lumen/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mgr().ResetForTesting();
    Mgr().SetForkSpawnerForTesting([](const std::vector<std::string>&) {});
    TrackRecord::Instance().ResetForTesting();
    Start();
    Mgr().m_product.Dotnetminver = L"2.0";
    Mgr().m_product.Dotneturl = L"http://cdn.test/net20.exe";
    Mgr().m_strConfigFolder = box.Path(c.folder);
    box.WriteFile(std::string(c.folder) + ".keep", "");
    const std::wstring framework = L"SOFTWARE\\Microsoft\\.NETFramework";
    // The key is deleted each round so one case's recorded framework does not carry into the next.
    plat::Registry::DeleteKey(plat::Hive::LocalMachine, plat::RegView::Default, framework);
    if (c.frameworkRecorded) {
      plat::Registry::CreateKey(plat::Hive::LocalMachine, plat::RegView::Default, framework + L"\\policy\\v2.0");
      plat::Registry::WriteString(plat::Hive::LocalMachine, plat::RegView::Default, framework, L"InstallRoot", L"/fw/");
    }
    // Set as the manager's own resources for this one PrepareDown and unset right after, so later
    // rounds and tests start without it; with the empty bundle no checker can be extracted.
    plat::ResourceBundle::SetOwnForTesting(c.embedded ? &packedBundle : &none);
    Mgr().PrepareDown();
    plat::ResourceBundle::SetOwnForTesting(nullptr);
    // When the .NET task is added, it comes first in the list, so index 0 is enough to find it.
    const bool added = !Mgr().m_vecTasks.empty() && Mgr().m_vecTasks[0].nTaskId == kDotNetTaskId;
    EXPECT_EQ(added, c.taskAdded);
    if (added) {
      EXPECT_EQ(Mgr().m_vecTasks[0].wstrUrl, L"http://cdn.test/net20.exe");
      EXPECT_EQ(TrackRecord::Instance().Get("dotnetver"), std::optional<std::string>("2.0"));
    }
    // Whatever the verdict, the extracted checker and its config leave no file behind in the
    // config folder, even when its path contains a blank.
    EXPECT_FALSE(plat::PathExists(box.Path(std::string(c.folder) + "NFWCHK.exe")));
    EXPECT_FALSE(plat::PathExists(box.Path(std::string(c.folder) + "NFWCHK.exe.config")));
  }
}

}  // namespace
}  // namespace qevtest
