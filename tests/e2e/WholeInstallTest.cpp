// A whole install without a window: the manager prepares, downloads the .NET, one dependent
// and the product package from the simulator, installs them with the test setup program,
// starts the product and cleans up, while the test thread plays the window's part.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <signal.h>

#include <map>

#include "engine/CResumeTrailer.h"
#include "engine/DownloaderManager.h"
#include "engine/Md5.h"
#include "manager/QevMgr.h"
#include "manager/SaveFolder.h"
#include "platform/Folders.h"
#include "platform/MessageLoopHeadless.h"
#include "platform/Process.h"
#include "platform/TextConv.h"
#include "platform/Window.h"
#include "platform/WindowMessages.h"
#include "engine/CJsonObject.h"
#include "reporting/AnalyticsReporter.h"
#include "reporting/TrackReport.h"
#include "services/ServiceEndpoints.h"
#include "system/ClientSign.h"
#include "reporting/TrackRecord.h"
#include "shell/simpleLog.h"
#include "support/MakerSim.h"
#include "support/Sandbox.h"
#include "support/ScopedEnv.h"
#include "support/WaitUntil.h"
#include "system/InstalledProducts.h"

namespace {

// Counts the manager's callbacks for the checks at the end: finished once per download, installed
// once per install, and failures for any nonzero result from either. The counters are atomic
// because they are polled from other threads (WaitUntil on the driver thread, the test thread
// after the join) while the manager calls in.
class Notes : public QevNotifyHandler {
 public:
  std::atomic<int> finished{0};
  std::atomic<int> installed{0};
  std::atomic<int> failures{0};
  void OnFinished(const DownTask&, int32_t result) override {
    ++finished;
    if (result != 0) ++failures;
  }
  // Progress is ignored here; install progress is followed through the window's messages instead.
  void OnDownloadProgress(int64_t, int64_t, int32_t, int32_t) override {}
  void OnInstall(const DownTask&, int32_t result) override {
    ++installed;
    if (result != 0) ++failures;
  }
};

// Runs the whole worker sequence against the simulator on one thread, then checks task states,
// window progress, the registered version, the run configuration, the started product, the track
// record and the decoded analytics events.
TEST(WholeInstall, PrepareDownloadInstallStartAndCleanUp) {
  qevtest::Sandbox box;
  // Root starts the product as the desktop user only; here the one pkexec names.
  qevtest::ScopedEnv desktopUser("PKEXEC_UID", "65534");
  // QevMgr, TrackRecord and the log are process-wide singletons shared with the other tests in
  // this binary, so each is reset before anything is configured.
  simpleLog::ResetForTesting();
  simpleLog::Create("cvQEV.log");
  QevMgr& mgr = QevMgr::Instance();
  mgr.ResetForTesting();
  TrackRecord::Instance().ResetForTesting();

  // The packages: the test setup program with a version resource.
  box.WriteFile("/srv/.keep", "");
  const std::string package = box.Path("/srv/setup.exe");
  qevtest::RunResult packed = qevtest::RunProgram(
      {qevtest::BinPath("qev-pack"), "--exe", qevtest::BinPath("qev-setup-sim"), "--out", package, "--version", "1.2.3.9"});
  ASSERT_EQ(packed.exitCode, 0) << packed.err;
  // The MD5 and the file size go into the server's configuration below, so the download's size and
  // MD5 checks pass on exactly these bytes.
  const std::string md5 = ns_KDL::Md5OfFile(package);
  setenv("QEV_SETUP_SIM_SCENARIO", "* delay_ms=100\n5037 exit=4\n5037 version=1.2.3.45\n5037 exe=lumen\n44 exe=tool\n", 1);

  // ${url:cdn} and ${url:secure} are placeholders for the simulator's listeners; the configuration
  // event checked below sees them expanded to the cdn listener's base URL. Only the runtime
  // carries an MD5.
  const std::string runtime =
      "<cvrp><downloader><runtime><name>Lumen Pro</name><process_name>lumen</process_name><filesize>" +
      std::to_string(plat::FileSize(package)) +
      "</filesize><version>1.2.3</version><download_url>${url:cdn}/pkg/product.exe</download_url>"
      "<download_url_x64>${url:cdn}/pkg/product.exe</download_url_x64><md5>" + md5 + "</md5><md5_64>" + md5 +
      "</md5_64><netfx_minver>4.8</netfx_minver><netfxlite_url>${url:secure}/pkg/net.exe</netfxlite_url></runtime>"
      "<bind><item><ProductID>44</ProductID><ProductName>Tool</ProductName><ProductExe>tool</ProductExe>"
      "<Url_Down>${url:secure}/pkg/dep.exe</Url_Down><Url_Downx64>${url:secure}/pkg/dep.exe</Url_Downx64></item></bind>"
      "</downloader></cvrp>";
  // The configuration comes over verified https: the product is vouched for by its MD5 (and
  // fetched over plain http), the framework and the dependent, which have none, by https.
  std::string scenario = "[listener cdn]\naddress = 127.0.0.1\n[listener secure]\naddress = 127.0.0.2\ntls = trusted\n"
                         "[route GET /rest/v2/downloader/runtime/]\ntext = " +
                         runtime + "\n[route POST /sa]\ndecode = sensors\ntext = ok\n"
                         "[route POST /rest/v2/downloader/track]\ntext = {\"code\":0}\n";
  // All three package paths serve the same built file, so each task downloads bytes whose size and
  // MD5 fit the runtime entry and whose version is 1.2.3.9.
  for (const char* name : {"product", "net", "dep"}) {
    scenario += std::string("[file /pkg/") + name + ".exe]\nsource = " + package + "\n";
  }
  qevtest::MakerSim sim;
  ASSERT_TRUE(sim.Start(scenario)) << sim.Error();
  // Makes the secure listener's certificate trusted inside the sandbox; without it the https
  // configuration request could not be verified.
  ASSERT_TRUE(sim.TrustIn(box.Root()));

  // The configuration and the platform track report go to the secure listener.
  mgr.m_product.ServerHost = plat::Utf8ToWide(sim.HttpsUrl("secure") + "/");
  mgr.m_product.ProductID = L"5037";
  mgr.m_product.ProductBrand = L"Corvane";
  mgr.m_product.ProductName = L"Lumen";
  mgr.m_product.ProductExe = L"lumen";
  mgr.m_product.ProductArg = L"--welcome";
  mgr.m_product.PrivacyPost = L"0";
  // The run configuration sits in the brand's save folder under a name carrying the product ID;
  // the resume test below reads the same name.
  mgr.m_strConfigFolder = GetSaveFolder(L"Corvane", false);
  mgr.m_runConfig.fileName = mgr.m_strConfigFolder + "QEV_DOWNTASK_5037.xml";
  // Install root: the product's install command is expected to carry /DIR="<root>/Corvane/Lumen/",
  // with brand and name appended.
  mgr.m_runConfig.InstallPath = plat::Utf8ToWide(box.Path("/opt"));
  mgr.SetDownloaderManagerForTesting(std::make_unique<ns_KDL::DownloaderManager>());
  // A spawner that does nothing, so nothing is started through the manager's fork path during the
  // test.
  mgr.SetForkSpawnerForTesting([](const std::vector<std::string>&) {});
  Notes notes;
  mgr.m_pNotify = &notes;
  // Both analytics endpoints go to the cdn listener, whose POST /sa route decodes the events so
  // they can be counted at the end.
  ServiceEndpoints endpoints = GetServiceEndpoints();
  endpoints.analytics = sim.BaseUrl("cdn");
  endpoints.analyticsFallback = sim.BaseUrl("cdn");
  SetServiceEndpointsForTesting(endpoints);
  AnalyticsReporter::Instance().ResetForTesting();
  mgr.InitAnalytics("UA_Qev_Web", "UA-Qev-Web");

  // A headless loop stands in for the desktop's; the manager posts its window messages to this
  // window's handle.
  plat::CHeadlessMessageLoop loop;
  plat::NativeWindow window(loop);
  ASSERT_TRUE(window.Create("QEV", "Lumen"));
  mgr.m_mainHwnd = window.Handle();

  // The window's workers, one after the other on one thread.
  std::atomic<bool> done{false};
  std::string statusWhileDownloading;
  // The driver runs the window's workers in order while the test thread drains the message queue,
  // as the real window's thread would; everything it captures by reference lives until the join.
  std::thread driver([&] {
    mgr.PrepareDown();
    mgr.BuildInstallPara(L"ENG");
    for (int type : {PT_DOTNET, PT_DEPENDENT, PT_PRODUCT}) mgr.StartDownTask(type);
    mgr.WriteRunConfig();
    // A snapshot of the run configuration taken while the downloads are running, checked later for
    // Status 1.
    plat::ReadWholeFile(mgr.m_runConfig.fileName, statusWhileDownloading);
    // Installing starts only after all three finish callbacks have come, waiting up to 60 s.
    qevtest::WaitUntil([&] { return notes.finished.load() >= 3; }, 60000);
    for (int type : {PT_DOTNET, PT_DEPENDENT, PT_PRODUCT}) mgr.InstallTask(type);
    // Deleted after the installs and before the product starts; the check further down expects it
    // gone after a successful run.
    mgr.DeleteRunConfig();
    mgr.StartupProduct();
    mgr.DeleteInstalledPackages();
    done = true;
  });
  // Filled with the wParam of each install-progress message; 0 to 100 in tens is 11 values from
  // each of the two setups that are told the window, 22 in all.
  std::vector<int> progress;
  plat::Message m;
  // Drains the queue every 5 ms until the driver sets done, which it does only after its last
  // step.
  while (!done) {
    while (loop.PeekMessage(m)) {
      if (m.message == plat::WM_INSTALL_PROGRESS) progress.push_back(static_cast<int>(m.wParam));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  driver.join();
  // Unset so later tests in this process run their setups without this scenario.
  unsetenv("QEV_SETUP_SIM_SCENARIO");

  // The task list keeps an order of its own: 5037, the product, second and 44, the dependent,
  // third, not the order StartDownTask was called in.
  ASSERT_EQ(mgr.m_vecTasks.size(), 3u);
  EXPECT_EQ(mgr.m_vecTasks[0].nTaskId, 9876);
  EXPECT_EQ(mgr.m_vecTasks[1].nTaskId, 5037);
  EXPECT_EQ(mgr.m_vecTasks[2].nTaskId, 44);
  for (const DownTask& t : mgr.m_vecTasks) {
    SCOPED_TRACE(t.nTaskId);
    EXPECT_EQ(t.nDownState, 3);
    EXPECT_EQ(t.nInstallState, 3);
    EXPECT_EQ(t.wstrPackageVersion, L"1.2.3.9");
    // DeleteInstalledPackages has removed each downloaded file.
    EXPECT_FALSE(plat::PathExists(plat::WideToUtf8(t.wstrFullPath)));  // cleaned up
  }
  EXPECT_EQ(notes.failures.load(), 0);
  EXPECT_TRUE(mgr.IsVerified(5037));
  // The install root from m_runConfig.InstallPath with brand and product name appended, quoted
  // after /DIR=.
  EXPECT_NE(mgr.m_vecTasks[1].wstrInstallCmd.find(L" /DIR=\"" + plat::Utf8ToWide(box.Path("/opt/Corvane/Lumen/")) + L"\""),
            std::wstring::npos);
  // 0..100 in tens from the dependent's and the product's setup; the .NET setup is not told
  // the window.
  EXPECT_EQ(progress.size(), 22u);

  // Exit code 4 with the expected version registered counts as success.
  EXPECT_EQ(GetAllProductInstalledVersions(L"Corvane", 5037), std::vector<std::wstring>{L"1.2.3.45"});
  std::string log;
  plat::ReadWholeFile(simpleLog::Instance()->ActivePath(), log);
  EXPECT_NE(log.find("[WARN] QevMgr InstallTask, product [5037] found matching version [1.2.3.45] for target [1.2.3] "
                     "despite error code [4]. Treating as success."),
            std::string::npos);

  // The run configuration: "Status" 1 while downloading, gone after success.
  EXPECT_NE(statusWhileDownloading.find("<Status>1</Status>"), std::string::npos) << statusWhileDownloading;
  EXPECT_FALSE(plat::PathExists(mgr.m_runConfig.fileName));

  // The product started, by whom and with what.
  const std::string started = box.Path("/opt/Corvane/Lumen/started.log");
  // The started program writes started.log itself, possibly after the driver has finished, so the
  // test polls for up to 5 s; the uid is the one PKEXEC_UID gave and the arguments are ProductArg.
  EXPECT_TRUE(qevtest::WaitUntil([&] { return plat::PathExists(started); }, 5000));
  EXPECT_EQ(box.ReadFile("/opt/Corvane/Lumen/started.log"), "uid=65534 args=--welcome\n");

  // TrackSummary fills the track record from the finished run: state 3, code 0, the package
  // version and the built file's size.
  EXPECT_TRUE(mgr.TrackSummary());
  TrackRecord& track = TrackRecord::Instance();
  EXPECT_EQ(track.Get("installstatus"), std::optional<std::string>("3"));
  EXPECT_EQ(track.Get("installcode"), std::optional<std::string>("0"));
  EXPECT_EQ(track.Get("prodcutver"), std::optional<std::string>("1.2.3.9"));
  EXPECT_EQ(track.Get("dotnetinstallstate"), std::optional<std::string>("3"));
  EXPECT_EQ(track.Get("packagesize"), std::optional<std::string>(std::to_string(plat::FileSize(package))));

  // The platform track report reaches the platform host.
  track.SetPlatformHost(mgr.m_product.ServerHost);
  track.SetText("client_sign", GetClientSign(L"Corvane"));
  track.SetText("product_id", L"5037");
  track.EnableReport();
  // SendTrackReport is expected to return 1; in the scan below each /track request overwrites
  // reported, so the last one decides whether the body carried the product ID.
  EXPECT_EQ(SendTrackReport(false), 1);
  bool reported = false;
  for (const auto& r : sim.Requests()) {
    if (r.path == "/rest/v2/downloader/track") reported = r.body.find("5037") != std::string::npos;
  }
  EXPECT_TRUE(reported);

  // The analytics the collector decoded: the configuration, each download's begin and
  // finish, each install's begin and finish, the product start.
  AnalyticsReporter::Instance().RequestExit(10000);
  // RequestExit above waits up to 10 s for queued events to be sent, so sim.Requests() holds them
  // all. Events are counted by name and state; those without a state, like the configuration and
  // the product start, land under a key ending in "/".
  std::map<std::string, int> seen;
  neb::CJsonObject config;
  for (const auto& r : sim.Requests()) {
    for (const std::string& e : r.events) {
      neb::CJsonObject event;
      ASSERT_TRUE(event.Parse(e)) << e;
      neb::CJsonObject properties = event["properties"];
      seen[event("event") + "/" + properties("state")]++;
      if (event("event") == "downloader_config") config = properties;
    }
  }
  // The configuration event carries what the server's answer said, each with its JSON kind.
  const std::string cdn = sim.BaseUrl("cdn");
  // number says whether the property must be a JSON integer, compared by its decimal text, or a
  // JSON string.
  struct Property {
    const char* key;
    bool number;
    std::string value;
  } configProperties[] = {
      {"name", false, "Lumen Pro"},
      {"exe_name", false, "lumen"},
      {"pkg_size", true, std::to_string(plat::FileSize(package))},
      {"pkg_url", false, cdn + "/pkg/product.exe"},
      {"pkg_md5", false, md5},
      {"x64_pkg_url", false, cdn + "/pkg/product.exe"},
      {"x64_pkg_md5", false, md5},
      {"arm64_pkg_url", false, ""},
      {"arm64_pkg_md5", false, ""},
      {"error_code", true, "0"},
      {"error_msg", false, ""},
  };
  for (const Property& p : configProperties) {
    std::string text;
    int64_t number = 0;
    if (p.number) {
      EXPECT_TRUE(config.Get(p.key, number)) << p.key << " is not an integer";
      EXPECT_EQ(std::to_string(number), p.value) << p.key;
    } else {
      EXPECT_TRUE(config.Get(p.key, text)) << p.key << " is not a string";
      EXPECT_EQ(text, p.value) << p.key;
    }
  }
  // Three of each per download and install stage, one per task, plus one configuration event and
  // one product start.
  EXPECT_EQ(seen["downloader_config/"], 1);
  EXPECT_EQ(seen["downloader_download/begin"], 3);
  EXPECT_EQ(seen["downloader_download/finish"], 3);
  EXPECT_EQ(seen["downloader_install/begin"], 3);
  EXPECT_EQ(seen["downloader_install/finish"], 3);
  EXPECT_EQ(seen["start_product/"], 1);
  // The real endpoints come back before the singletons are reset.
  ResetServiceEndpoints();

  // Dropping the engine and resetting the singletons lets the next test start from a clean state.
  mgr.SetDownloaderManagerForTesting(nullptr);
  mgr.ResetForTesting();
  AnalyticsReporter::Instance().ResetForTesting();
  simpleLog::ResetForTesting();
}

// --- A run killed while downloading, and the next run --------------------------------------

constexpr int64_t kBig = 48 * 1024 * 1024;
// Carries the simulator's https URL to the child process and is also the switch that lets the
// child test run at all.
constexpr const char* kChildEnv = "QEV_RESUME_CHILD_SERVER";

// What both runs configure before preparing: the product only, two segments.
void ConfigureResumeRun(QevMgr& mgr, const std::string& server, QevNotifyHandler* notify) {
  // Reset first, so the second run in the parent process starts from the same clean manager the
  // child started from.
  mgr.ResetForTesting();
  mgr.m_product.ServerHost = plat::Utf8ToWide(server + "/");
  mgr.m_product.ProductID = L"5037";
  mgr.m_product.ProductBrand = L"Corvane";
  mgr.m_product.ProductName = L"Lumen";
  mgr.m_product.PrivacyPost = L"0";
  mgr.m_strConfigFolder = GetSaveFolder(L"Corvane", false);
  mgr.m_runConfig.fileName = mgr.m_strConfigFolder + "QEV_DOWNTASK_5037.xml";
  mgr.SetDownloaderManagerForTesting(std::make_unique<ns_KDL::DownloaderManager>());
  mgr.SetForkSpawnerForTesting([](const std::vector<std::string>&) {});
  mgr.m_pNotify = notify;
}

// Forces every task to two segments over two connections, so the partial file tracks ranges a
// killed run can resume, then writes the run configuration so it is on disk before any kill.
void StartProductDownload(QevMgr& mgr) {
  for (DownTask& task : mgr.m_vecTasks) {
    task.nStrategyFlags = 1;
    task.nSliceCount = 2;
    task.nConcurrency = 2;
  }
  mgr.StartDownTask(PT_PRODUCT);
  mgr.WriteRunConfig();
}

// The first run, in a process of its own that the test kills: prepares and downloads until
// it is killed. Skipped unless the test below starts it.
TEST(WholeInstall, ResumeChildDownloadsUntilKilled) {
  // Only the parent's Spawn sets this variable; in a normal test run this test skips.
  const char* server = std::getenv(kChildEnv);
  if (!server) GTEST_SKIP() << "only run as the child of KilledDuringDownloadTheNextRunResumes";
  simpleLog::Create("cvQEV.log");
  QevMgr& mgr = QevMgr::Instance();
  Notes notes;
  ConfigureResumeRun(mgr, server, &notes);
  mgr.PrepareDown();
  StartProductDownload(mgr);
  // Keeps the process alive while the engine downloads; the parent kills it long before the 120 s
  // run out.
  std::this_thread::sleep_for(std::chrono::seconds(120));
}

// Kills a downloading child with SIGKILL once its partial file carries a resume trailer, then
// resumes in this process and expects a whole, matching file built partly from the cached bytes.
TEST(WholeInstall, KilledDuringDownloadTheNextRunResumes) {
  qevtest::Sandbox box;
  // Same seed and size as the simulator's generate and seed lines, so this MD5 is the served
  // file's.
  const std::string bytes = qevtest::MakerSim::GeneratedBytes(5, 0, static_cast<size_t>(kBig));
  const std::string md5 = ns_KDL::Md5OfBytes(bytes.data(), bytes.size());
  const std::string runtime = "<cvrp><downloader><runtime><version>1.2.3</version><download_url>${url:cdn}/pkg/big.exe"
                              "</download_url><download_url_x64>${url:cdn}/pkg/big.exe</download_url_x64><md5>" + md5 +
                              "</md5><md5_64>" + md5 + "</md5_64></runtime></downloader></cvrp>";
  // Every answer to a range stalls after 17 MiB until the first run is gone.
  qevtest::MakerSim sim;
  // 17825792 is 17 × 1048576, the 17 MiB named above; the stall keeps the child's download from
  // completing before it is killed.
  ASSERT_TRUE(sim.Start("[listener cdn]\naddress = 127.0.0.1\n[listener secure]\naddress = 127.0.0.2\ntls = trusted\n"
                        "[route GET /rest/v2/downloader/runtime/]\ntext = " +
                        runtime + "\n[file /pkg/big.exe]\ngenerate = " + std::to_string(kBig) +
                        "\nseed = 5\n[fault]\npath = /pkg/big.exe\nmethod = GET\nstall_after = 17825792\nstall = 60\n"
                        "times = 2\n"))
      << sim.Error();

  ASSERT_TRUE(sim.TrustIn(box.Root()));
  // Set only around Spawn, so the child inherits it and this process does not keep it; the child
  // reruns this binary filtered to the child test.
  setenv(kChildEnv, sim.HttpsUrl("secure").c_str(), 1);
  const pid_t child = plat::Spawn({plat::OwnExePath(), "--gtest_filter=WholeInstall.ResumeChildDownloadsUntilKilled"});
  unsetenv(kChildEnv);
  ASSERT_GT(child, 0);
  const std::string folder = GetSaveFolder(L"Corvane", false);
  const std::string partial = folder + "big.exe.~P2S";
  // The partial file is reserved at the full size with the range trailer after it, so a size above
  // kBig together with a readable trailer means the child has saved its ranges.
  const bool trailer = qevtest::WaitUntil(
      [&] {
        std::map<int64_t, int64_t> ranges;
        return plat::FileSize(partial) > kBig &&
               ns_KDL::CResumeTrailer::ReadTrailer(plat::Utf8ToWide(partial), kBig, ranges);
      },
      60000);
  // SIGKILL gives the child no chance to clean up, leaving the partial file and the run
  // configuration as a crash would.
  kill(child, SIGKILL);
  int exitCode = 0;
  ASSERT_TRUE(plat::WaitForExit(child, 20000, exitCode));
  // Checked only after the kill and the wait, so a failed wait for the trailer still ends the
  // child.
  ASSERT_TRUE(trailer);

  // The run configuration the killed run left: started, with its partial package.
  std::string left;
  ASSERT_TRUE(plat::ReadWholeFile(folder + "QEV_DOWNTASK_5037.xml", left));
  EXPECT_NE(left.find("<Status>1</Status>"), std::string::npos) << left;
  EXPECT_NE(left.find("<TmpPackagePath>" + partial + "</TmpPackagePath>"), std::string::npos) << left;

  // The next run.
  simpleLog::ResetForTesting();
  simpleLog::Create("cvQEV.log");
  QevMgr& mgr = QevMgr::Instance();
  TrackRecord::Instance().ResetForTesting();
  Notes notes;
  ConfigureResumeRun(mgr, sim.HttpsUrl("secure"), &notes);
  // Reads the file the killed run left, before PrepareDown, and is expected to mark the run as
  // resumed.
  mgr.ReadRunConfig();
  EXPECT_TRUE(mgr.m_runConfig.resumed);
  mgr.PrepareDown();
  EXPECT_TRUE(plat::PathExists(partial));  // as large as the package: kept
  StartProductDownload(mgr);
  ASSERT_TRUE(qevtest::WaitUntil([&] { return notes.finished.load() >= 1; }, 60000));
  EXPECT_EQ(notes.failures.load(), 0);
  EXPECT_EQ(ns_KDL::Md5OfFile(folder + "big.exe"), md5);
  std::string log;
  plat::ReadWholeFile(simpleLog::Instance()->ActivePath(), log);
  // The engine logs total and cached bytes when the transfer starts; cached above 0 shows the
  // partial bytes were reused. The +8 skips "cached=[" and stoll reads the digits before "]".
  const size_t at = log.find("[INFO] multi, total=[" + std::to_string(kBig) + "], cached=[");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_GT(std::stoll(log.substr(log.find("cached=[", at) + 8)), 0);

  // Clean state for whatever test runs next in this process.
  mgr.SetDownloaderManagerForTesting(nullptr);
  mgr.ResetForTesting();
  AnalyticsReporter::Instance().ResetForTesting();
  simpleLog::ResetForTesting();
}

}  // namespace
