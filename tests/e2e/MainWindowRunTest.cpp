// The packed installer with its main window, headless, against the simulator: a whole run
// in the sample's privacy-postponed mode, which downloads at once and starts the product with
// its launch address; a whole run of the normal mode started the way a host program starts
// it (WM_DOWNLOAD_START posted to the window), a run
// whose installs fail until the failure page shows, a run killed during its download and
// resumed by the next start, a fork run that installs only its dependent, the desktop
// shortcut to the installer that each closing page leaves, and how a download's end (a
// package already there, a full disk, the last failure) decides the run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include "engine/CResumeTrailer.h"
#include "engine/Md5.h"
#include "manager/DownTask.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/TextConv.h"
#include "platform/Window.h"
#include "platform/WindowRegistry.h"
#include "support/MakerSim.h"
#include "support/PrivateMount.h"
#include "support/SampleInstall.h"
#include "support/Sandbox.h"
#include "support/WaitUntil.h"
#include "manager/PagePolicy.h"
#include "system/ClientSign.h"
#include "system/InstalledProducts.h"
#include "ui/QevWndMessages.h"

namespace {

using namespace std::chrono_literals;

// Bytes a resume trailer still lists as missing.
int64_t Missing(const std::map<int64_t, int64_t>& ranges) {
  int64_t sum = 0;
  for (const auto& [start, end] : ranges) sum += end - start + 1;  // ends are inclusive
  return sum;
}

class MainWindowRunTest : public ::testing::Test {
 protected:
  qevtest::Sandbox box;
  qevtest::MakerSim sim;
  std::string package;
  std::string md5;

  void SetUp() override {
    package = qevtest::PackSetupPackage(box);
    ASSERT_FALSE(package.empty());
    md5 = ns_KDL::Md5OfFile(package);
    qevtest::RecordDesktopOpener(box);
  }

  // The simulator for the sample product; extra: more sections.
  void StartSim(const std::string& extra = "", int port = 0, int securePort = 0) {
    ASSERT_TRUE(sim.Start(qevtest::SampleScenario(package, extra, port, securePort))) << sim.Error();
    ASSERT_TRUE(sim.TrustIn(box.Root()));
    qevtest::PointAnalyticsAt(box, sim);
  }

  // The sample product, its services on the simulator; by default in the normal mode, where
  // the download waits for the install button or a host program.
  std::string Pack(const std::string& privacyPost = "0") {
    const std::string out = qevtest::PackSampleInstaller(box, sim, "tests/skin", privacyPost);
    EXPECT_FALSE(out.empty());
    return out;
  }

  std::map<std::string, std::string> Env(const std::string& setupScenario) const {
    // The product and the pages open as the desktop user, here the one pkexec names.
    return qevtest::InstallerEnv(box, {{"QEV_HEADLESS", "1"}, {"PKEXEC_UID", "65534"}}, setupScenario);
  }

  std::string Log(const std::string& name = "cvQEV.log") const { return qevtest::InstallerLog(box, name); }

  bool WaitForLog(const std::string& line, int timeoutMs = 60000, const std::string& name = "cvQEV.log") {
    return qevtest::WaitForInstallerLog(box, line, timeoutMs, name);
  }

  // Starts the installer in the background; its window once the message loop runs (0 when
  // it did not come up).
  plat::HWND Start(const std::string& installer, const std::string& setupScenario,
                   std::future<qevtest::RunResult>& run) {
    return qevtest::StartInstaller(box, installer, Env(setupScenario), 120000, run);
  }

  static plat::HWND HandleFromLog(const std::string& log) { return qevtest::WindowHandleFromLog(log); }

  void KillDuringTheDownloadThenStartAgain(size_t ballast, int rate);

  std::vector<std::string> Events() const {
    std::vector<std::string> out;
    for (const auto& r : sim.Requests()) out.insert(out.end(), r.events.begin(), r.events.end());
    return out;
  }
  bool HasEvent(const std::string& a, const std::string& b = "") const {
    for (const std::string& e : Events()) {
      if (e.find(a) != std::string::npos && e.find(b) != std::string::npos) return true;
    }
    return false;
  }
  std::string TrackReport() const {
    std::string body;
    for (const auto& r : sim.Requests()) {
      if (r.path == "/rest/v2/downloader/track") body += r.body;
    }
    return body;
  }
};

// The sample as it ships: nobody presses or posts anything.
TEST_F(MainWindowRunTest, PrivacyPostponedRunDownloadsAtOnceAndStartsTheProductWithItsLaunchAddress) {
  StartSim();
  const std::string installer = Pack("");
  std::future<qevtest::RunResult> run;
  ASSERT_NE(Start(installer, "* delay_ms=50\n5037 exe=lumen\n5037 version=1.2.3.9\n", run), 0u) << Log();
  const qevtest::RunResult result = run.get();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string log = Log();
  for (const char* line : {"[INFO] InitWindow, PRIVACYMode\n", "[INFO] InitWindow_PrivacyMode, post WM_DOWNLOAD_START.\n",
                           "[INFO] QevWnd Download, create install thread.\n", "[INFO] Prepare_PrivacyMode\n",
                           "[INFO] receive install progress = 100.\n", "[INFO] QevWnd Install success.\n",
                           "[INFO] StartupProduct, privacymode, params=[cvapplaunch://",
                           "[INFO] privacy mode auto run, open product page.\n",
                           "[INFO] QevWnd CloseQEV, page_visible=[0][1][0][0][1].\n", "[INFO] exit!\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
  EXPECT_EQ(log.find("OnClick install"), std::string::npos);
  // The product got exactly its launch address: the goto action for this machine's sign.
  const std::string folder = plat::WideToUtf8(GetInstalledPath(L"Corvane", 5037));
  ASSERT_TRUE(qevtest::WaitUntil([&] { return plat::PathExists(folder + "started.log"); }, 5000)) << folder;
  const std::string address = plat::WideToUtf8(PrivacyModeParams(GetClientSign(L"Corvane"), L"5037"));
  EXPECT_NE(box.ReadFile(folder.substr(box.Root().size()) + "started.log").find("args=" + address + "\n"),
            std::string::npos);
  EXPECT_TRUE(HasEvent("\"pop_name\":\"downloading\""));
  EXPECT_FALSE(HasEvent("\"pop_name\":\"install_init\""));
  const std::string track = TrackReport();
  EXPECT_NE(track.find("isjoinexp"), std::string::npos) << track;
}

// As a host program starts it: qev-post WM_DOWNLOAD_START to the window of class "QEV".
TEST_F(MainWindowRunTest, NormalRunStartedByThePostedDownloadStartInstallsAndStartsTheProduct) {
  StartSim();
  const std::string installer = Pack();
  std::future<qevtest::RunResult> run;
  const plat::HWND hwnd = Start(installer, "* delay_ms=50\n5037 exe=lumen\n5037 version=1.2.3.9\n", run);
  ASSERT_NE(hwnd, 0u) << Log();
  const qevtest::RunResult posted = qevtest::RunProgram(
      {qevtest::BinPath("qev-post"), std::to_string(hwnd), std::to_string(qevwnd::WM_DOWNLOAD_START)});
  ASSERT_EQ(posted.exitCode, 0) << posted.err;

  const qevtest::RunResult result = run.get();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string log = Log();
  for (const char* line : {"[INFO] QevWnd Download\n", "[INFO] QevWnd Download, call qev mgr.\n",
                           "[INFO] lang_name=[English], lang_code=[ENG]\n",
                           "[INFO] QevWnd Download, create install thread.\n", "[INFO] QevWnd OnFinished, result=[0].\n",
                           "[INFO] receive install progress = 100.\n", "[INFO] QevWnd OnInstall, code=[0].\n",
                           "[INFO] QevWnd Install success.\n", "[INFO] Install success: delete\n",
                           "[INFO] ExecuteRunProduct: starting product execution.\n",
                           "[INFO] OnClick run, open product page.\n",
                           "[INFO] QevWnd CloseQEV, page_visible=[0][0][1][0][0].\n", "[INFO] exit!\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
  EXPECT_EQ(log.find("QevWnd OnFinished, retry"), std::string::npos);
  EXPECT_EQ(log.find("QevWnd OnInstall, retry"), std::string::npos);
  // Registered, started as the desktop user, the thank-you page opened, packages gone.
  EXPECT_EQ(GetAllProductInstalledVersions(L"Corvane", 5037), std::vector<std::wstring>{L"1.2.3.9"});
  const std::string folder = plat::WideToUtf8(GetInstalledPath(L"Corvane", 5037));
  EXPECT_TRUE(qevtest::WaitUntil([&] { return plat::PathExists(folder + "started.log"); }, 5000)) << folder;
  EXPECT_TRUE(qevtest::WaitUntil([&] { return box.ReadFile("/opened.txt").find("thanks") != std::string::npos; }, 5000));
  EXPECT_FALSE(plat::PathExists(box.Path("/var/cache/Corvane/product.exe")));
  EXPECT_FALSE(plat::PathExists(box.Path("/var/cache/Corvane/QEV_DOWNTASK_5037.xml")));
  // The setup program's page events and the close type reached the platform report.
  const std::string track = TrackReport();
  EXPECT_NE(track.find("closetype"), std::string::npos) << track;
  EXPECT_TRUE(HasEvent("\"pop_name\":\"install_init\""));
  EXPECT_TRUE(HasEvent("\"pop_name\":\"downloading\""));
  EXPECT_TRUE(HasEvent("\"event\":\"downloader_click\"", "start_product"));
}

TEST_F(MainWindowRunTest, FailedInstallsRetryByCategoryThenShowTheFailurePage) {
  StartSim();
  const std::string installer = Pack();
  std::future<qevtest::RunResult> run;
  const plat::HWND hwnd = Start(installer, "* delay_ms=20\n5037 exit=6\n5037 register=0\n", run);
  ASSERT_NE(hwnd, 0u) << Log();
  ASSERT_TRUE(plat::PostMessage(hwnd, qevwnd::WM_DOWNLOAD_START));
  ASSERT_TRUE(WaitForLog("[WARN] QevWnd OnInstall, last retry failed! category=[3], code=[6]", 60000)) << Log();
  // The failure page stays until the user closes the window.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(plat::PostMessage(hwnd, qevwnd::WM_APP_EXIT));
  const qevtest::RunResult result = run.get();
  EXPECT_EQ(result.exitCode, 0) << result.err;

  const std::string log = Log();
  // Terminated (6): two retries, after 1000 and 2000 ms; then the failure page.
  for (const char* line : {"[INFO] QevWnd OnInstall, before retry: category=[3], code=[6], delay=[1000]ms\n",
                           "[INFO] QevWnd OnInstall, retry=[1/2], total_retry=[1].\n",
                           "[WARN] QevWnd Install, retry down task, task_id=[5037]\n",
                           "[INFO] QevWnd OnInstall, before retry: category=[3], code=[6], delay=[2000]ms\n",
                           "[INFO] QevWnd OnInstall, retry=[2/2], total_retry=[2].\n",
                           "[INFO] QevWnd CloseQEV, page_visible=[0][0][0][1][0].\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
  EXPECT_EQ(log.find("retry=[3/2]"), std::string::npos);
  EXPECT_EQ(log.find("[INFO] QevWnd Install success."), std::string::npos);
  EXPECT_TRUE(HasEvent("\"pop_name\":\"error_installation\""));
  EXPECT_TRUE(HasEvent("\"event\":\"downloader_install\"", "\"state\":\"finish\""));
  // The next start resumes: the run configuration and the verified package stay.
  EXPECT_TRUE(plat::PathExists(box.Path("/var/cache/Corvane/QEV_DOWNTASK_5037.xml")));
}

// A run whose package (the setup program with ballast bytes of its own) comes in at rate bytes
// per second on each connection is killed (SIGKILL) once its temporary file has a resume trailer
// that keeps some of the package; the next start, served at full speed, resumes from exactly
// what that trailer kept and installs.
void MainWindowRunTest::KillDuringTheDownloadThenStartAgain(size_t ballast, int rate) {
  box.WriteFile("/srv/ballast", std::string(ballast, 'q'));
  const qevtest::RunResult packed =
      qevtest::RunProgram({qevtest::BinPath("qev-pack"), "--exe", qevtest::BinPath("qev-setup-sim"), "--out", package,
                           "--version", "1.2.3.9", "--resource", "BIN:7=" + box.Path("/srv/ballast")});
  ASSERT_EQ(packed.exitCode, 0) << packed.err;
  md5 = ns_KDL::Md5OfFile(package);
  StartSim("[fault]\npath = /pkg/product.exe\nmethod = GET\nrate = " + std::to_string(rate) + "\n");
  const int port = sim.Port("cdn");
  const int securePort = sim.Port("secure");
  const std::string installer = Pack();
  const auto env = Env("* delay_ms=20\n5037 exe=lumen\n5037 version=1.2.3.9\n");
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  const pid_t first = plat::Spawn({installer});
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitForLog("[INFO] MessageLoop\n", 30000)) << Log();
  ASSERT_TRUE(plat::PostMessage(HandleFromLog(Log()), qevwnd::WM_DOWNLOAD_START));
  const std::string partial = box.Path("/var/cache/Corvane/product.exe.~P2S");
  const int64_t size = static_cast<int64_t>(plat::FileSize(package));
  const bool started = qevtest::WaitUntil(
      [&] {
        // Part of the package and its resume trailer on disk.
        std::map<int64_t, int64_t> ranges;
        return box.ReadFile("/var/cache/Corvane/QEV_DOWNTASK_5037.xml").find("<Status>1</Status>") != std::string::npos &&
               static_cast<int64_t>(plat::FileSize(partial)) > size &&
               ns_KDL::CResumeTrailer::ReadTrailer(plat::Utf8ToWide(partial), size, ranges) && Missing(ranges) < size;
      },
      60000);
  plat::Terminate(first);
  ASSERT_TRUE(started) << Log();
  std::map<int64_t, int64_t> left;
  ASSERT_TRUE(ns_KDL::CResumeTrailer::ReadTrailer(plat::Utf8ToWide(partial), size, left));
  std::filesystem::rename(box.Path("/tmp/Corvane/QEV/cvQEV.log"), box.Path("/first.log"));

  // The next start, with the package served at full speed on the same address.
  sim.Stop();
  StartSim("", port, securePort);
  const qevtest::RunResult second = qevtest::RunProgram({installer}, {}, 120000);
  for (const auto& [k, v] : env) unsetenv(k.c_str());
  EXPECT_EQ(second.exitCode, 0) << second.err;
  const std::string log = Log();
  EXPECT_NE(log.find("[INFO] QevWnd Download\n"), std::string::npos) << log;  // without a post
  EXPECT_NE(log.find("[INFO] QevWnd Install success.\n"), std::string::npos) << log;
  const size_t cached = log.find("], cached=[");
  ASSERT_NE(cached, std::string::npos) << log;
  EXPECT_EQ(std::stoll(log.substr(cached + 11)), size - Missing(left)) << "not what the killed run kept";
  EXPECT_EQ(GetAllProductInstalledVersions(L"Corvane", 5037), std::vector<std::wstring>{L"1.2.3.9"});
  EXPECT_NE(TrackReport().find("resumedown"), std::string::npos);
}

// The page the window closes on decides the desktop shortcut to the installer: left on the
// start or the failure page, the user may want to start it again later, so it is made; once
// finished, during the download (the next start resumes by itself) or in privacy-postponed
// mode, an older one is removed.
struct ClosingPageCase {
  const char* name;
  const char* privacyPost;  // "0": the normal mode; "": the sample's privacy-postponed mode
  const char* faults;       // more simulator sections
  const char* setup;        // the test setup program's scenario
  bool postDownloadStart;   // as a host program does
  const char* exitAfter;    // WM_APP_EXIT once this log line shows ("" at once); nullptr: the run ends itself
  const char* page;         // the closing line's page flags
  bool shortcut;            // on the desktop afterwards
};

void PrintTo(const ClosingPageCase& c, std::ostream* os) { *os << c.name; }

const char kInstalls[] = "* delay_ms=20\n5037 exe=lumen\n5037 version=1.2.3.9\n";

class ClosingPageShortcutTest : public MainWindowRunTest, public ::testing::WithParamInterface<ClosingPageCase> {};

TEST_P(ClosingPageShortcutTest, ShortcutToTheInstaller) {
  const ClosingPageCase& c = GetParam();
  // The desktop of the user pkexec names (65534, "nobody"), with a shortcut an earlier run left.
  const std::string shortcut = "/home/nobody/Desktop/lumen_setup.desktop";
  box.WriteFile(shortcut, "[Desktop Entry]\nType=Application\nName=old\n");
  if (c.shortcut) ::unlink(box.Path(shortcut).c_str());
  StartSim(c.faults);
  const std::string installer = Pack(c.privacyPost);
  std::future<qevtest::RunResult> run;
  const plat::HWND hwnd = Start(installer, c.setup, run);
  ASSERT_NE(hwnd, 0u) << Log();
  if (c.postDownloadStart) {
    ASSERT_TRUE(plat::PostMessage(hwnd, qevwnd::WM_DOWNLOAD_START));
  }
  if (c.exitAfter) {
    ASSERT_TRUE(WaitForLog(c.exitAfter, 60000)) << Log();
    ASSERT_TRUE(plat::PostMessage(hwnd, qevwnd::WM_APP_EXIT));
  }
  const qevtest::RunResult result = run.get();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string log = Log();
  ASSERT_NE(log.find(std::string("[INFO] QevWnd CloseQEV, page_visible=") + c.page + ".\n"), std::string::npos) << log;
  EXPECT_EQ(plat::PathExists(box.Path(shortcut)), c.shortcut);
  if (c.shortcut) {
    // A launcher of the installer itself, where it lies.
    const std::string text = box.ReadFile(shortcut);
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nExec=\"" + installer + "\"\n"), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ClosingPageShortcutTest,
    ::testing::Values(
        ClosingPageCase{"StartPage", "0", "", kInstalls, false, "", "[1][0][0][0][0]", true},
        ClosingPageCase{"FailurePage", "0", "", "* delay_ms=20\n5037 exit=6\n5037 register=0\n", true,
                        "[WARN] QevWnd OnInstall, last retry failed!", "[0][0][0][1][0]", true},
        // The package comes slowly enough to be closed during its download.
        ClosingPageCase{"DownloadPage", "0", "[fault]\npath = /pkg/product.exe\nmethod = GET\nrate = 16384\n", kInstalls,
                        true, "[INFO] QevWnd Download, create install thread.\n", "[0][1][0][0][0]", false},
        ClosingPageCase{"FinishedPage", "0", "", kInstalls, true, nullptr, "[0][0][1][0][0]", false},
        ClosingPageCase{"PrivacyPostponed", "", "", kInstalls, false, nullptr, "[0][1][0][0][1]", false}),
    [](const ::testing::TestParamInfo<ClosingPageCase>& info) { return std::string(info.param.name); });

// How a download's end decides the run, whole runs against the simulator: the package found
// complete waits 5 s before it is taken (and the wait ends with the window); a disk too full
// for the package moves it to the disk with the most room; when every retry is spent, a run
// whose window the user left through the tray ends with close type 1, and a fork run with 8.
struct DownloadEndCase {
  const char* name;
  const char* privacyPost;      // "0": the normal mode; "": the sample's privacy-postponed mode
  bool fork;                    // started the way a host program starts the companion's install
  const char* disk;             // "": as it is; "cache full": the package folder's disk holds less than
                                // the package; "second drive": the package folder sits on a second
                                // drive that fills up once the preparation chose it
  bool packageThere;            // the complete package lies in the package folder from an earlier run
  bool trayExit;                // the tray's exit is chosen as soon as the window is up
  const char* exitAfter;        // WM_APP_EXIT once this log line shows; nullptr: the run ends itself
  const char* closetype;        // in the platform report; nullptr: none
  const char* page;             // the closing line's page flags
  std::vector<const char*> lines;   // in the log, in this order
  std::vector<const char*> absent;  // nowhere in the log
  bool failureReport;           // a download report "finish" with the disk's error 10
  bool fetched;                 // the package's bytes were asked for (a GET)
  const char* waitEnd;          // the line that ends the 5 s wait for a complete package ...
  int waitMin, waitMax;         // ... so many seconds after it began (log times, whole seconds)
};

// The time of the log line that contains needle, in seconds; -1 when there is none.
int64_t LineSeconds(const std::string& log, const std::string& needle) {
  const size_t at = log.find(needle);
  if (at == std::string::npos) return -1;
  const size_t begin = log.rfind('\n', at);
  std::tm tm{};
  if (std::sscanf(log.c_str() + (begin == std::string::npos ? 0 : begin + 1), "[%d-%d-%d %d:%d:%d]", &tm.tm_year,
                  &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6) {
    return -1;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<int64_t>(timegm(&tm));
}

void PrintTo(const DownloadEndCase& c, std::ostream* os) { *os << c.name; }

class DownloadEndTest : public MainWindowRunTest, public ::testing::WithParamInterface<DownloadEndCase> {};

TEST_P(DownloadEndTest, RunEndsAsTheDownloadEnded) {
  const DownloadEndCase& c = GetParam();
  StartSim();
  // The companion a host program asks for is required there: its failure is the run's.
  const std::string installer =
      qevtest::PackSampleInstaller(box, sim, "tests/skin", c.privacyPost,
                                   c.fork ? std::map<std::string, std::string>{{"ForceInstall", "true"}}
                                          : std::map<std::string, std::string>{});
  ASSERT_FALSE(installer.empty());
  const int64_t size = static_cast<int64_t>(plat::FileSize(package));
  // The mounts live in this thread's own namespace; the installer, started after them, shares it.
  std::unique_ptr<qevtest::PrivateMount> mount;
  const std::string disk = c.disk;
  if (disk == "cache full") {
    mount = std::make_unique<qevtest::PrivateMount>(box.Path("/var/cache"), 0, "size=2m,mode=755");
  } else if (disk == "second drive") {
    mount = std::make_unique<qevtest::PrivateMount>(box.Path("/mnt/small"), 0,
                                                    ("size=" + std::to_string(2 * size) + ",mode=755").c_str());
    box.WriteFile("/etc/drives", box.Path("/mnt/small") + "\n");
  }
  if (mount && !mount->Mounted()) GTEST_SKIP() << "no tmpfs may be mounted here";
  if (disk == "second drive") {
    ASSERT_TRUE(plat::CreateFolderTree(box.Path("/mnt/small/Corvane/Download/")));
  }
  if (c.packageThere) box.WriteFile("/var/cache/Corvane/product.exe", box.ReadFile("/srv/setup.exe"));

  const std::string logName = c.fork ? "cvForkQEV.log" : "cvQEV.log";
  std::vector<std::string> argv = {installer};
  if (c.fork) argv.insert(argv.end(), {"OnlyForkInstallDependent=1", "HostLang=English", "HostVersion=3.1.4.1"});
  const auto env = Env(c.fork ? "* delay_ms=20\n10819 exe=orbix\n10819 version=1.2.3.9\n" : kInstalls);
  std::future<qevtest::RunResult> run =
      std::async(std::launch::async, [argv, env] { return qevtest::RunProgram(argv, env, 60000); });
  ASSERT_TRUE(WaitForLog("[INFO] MessageLoop\n", 30000, logName)) << Log(logName);
  const plat::HWND hwnd = HandleFromLog(Log(logName));
  ASSERT_NE(hwnd, 0u);
  if (c.trayExit) {
    ASSERT_TRUE(plat::PostMessage(hwnd, plat::WM_COMMAND, qevwnd::ID_TRAY_EXIT));
  }
  if (disk == "second drive") {
    // The preparation's end shows the install folder a second time: the package folder is
    // chosen. Then the drive fills up, and the download starts.
    ASSERT_TRUE(qevtest::WaitUntil(
        [&] {
          const std::string log = Log(logName);
          const size_t first = log.find("[INFO] setEditInstallFolder, base=");
          return first != std::string::npos && log.find("[INFO] setEditInstallFolder, base=", first + 1) != std::string::npos;
        },
        60000))
        << Log(logName);
    box.WriteFile("/mnt/small/ballast", std::string(static_cast<size_t>(size + size / 2), 'b'));
  }
  if (c.privacyPost == std::string("0") && !c.fork) {
    ASSERT_TRUE(plat::PostMessage(hwnd, qevwnd::WM_DOWNLOAD_START));
  }
  if (c.exitAfter) {
    ASSERT_TRUE(WaitForLog(c.exitAfter, 60000, logName)) << Log(logName);
    ASSERT_TRUE(plat::PostMessage(hwnd, qevwnd::WM_APP_EXIT));
  }
  const qevtest::RunResult result = run.get();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string log = Log(logName);
  ASSERT_NE(log.find(std::string("[INFO] QevWnd CloseQEV, page_visible=") + c.page + ".\n"), std::string::npos) << log;
  size_t at = 0;
  for (const char* line : c.lines) {
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found + 1;
  }
  for (const char* line : c.absent) EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
  const std::string track = TrackReport();
  if (c.closetype) {
    EXPECT_NE(track.find(std::string("\"closetype\":\"") + c.closetype + "\""), std::string::npos) << track;
  } else {
    EXPECT_EQ(track.find("\"closetype\""), std::string::npos) << track;
  }
  bool failureReport = false;
  for (const std::string& e : Events()) {
    failureReport = failureReport || (e.find("\"event\":\"downloader_download\"") != std::string::npos &&
                                      e.find("\"state\":\"finish\"") != std::string::npos &&
                                      std::regex_search(e, std::regex("\"error_code\":10[,}]")));
  }
  EXPECT_EQ(failureReport, c.failureReport);
  // The roomiest disk always offers a folder: the disk-full prompt never comes.
  EXPECT_FALSE(HasEvent("\"pop_name\":\"error_full_disk\""));
  bool fetched = false;
  for (const auto& r : sim.Requests()) {
    fetched = fetched || (r.method == "GET" && (r.path == "/pkg/product.exe" || r.path == "/pkg/orbix.exe"));
  }
  EXPECT_EQ(fetched, c.fetched);
  if (c.waitEnd) {
    const int64_t begun = LineSeconds(log, "[INFO] File already downloaded, wait 5s.");
    const int64_t ended = LineSeconds(log, c.waitEnd);
    ASSERT_GE(begun, 0);
    ASSERT_GE(ended, 0);
    EXPECT_GE(ended - begun, c.waitMin);
    EXPECT_LE(ended - begun, c.waitMax);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DownloadEndTest,
    ::testing::Values(
        DownloadEndCase{"PackageAlreadyThere", "0", false, "", true, false, nullptr, "0", "[0][0][1][0][0]",
                        {"[INFO] QevWnd OnFinished, result=[1].\n", "[INFO] File already downloaded, wait 5s.\n",
                         "[INFO] File already downloaded Resume wait finished, treat as download success.\n",
                         "[INFO] QevMgr InstallTask pid: 5037\n", "[INFO] QevWnd Install success.\n"},
                        {"[WARN] User cancelled during resume wait."},
                        false, false, "Resume wait finished", 4, 6},
        DownloadEndCase{"ClosedDuringTheWait", "0", false, "", true, false, "[INFO] File already downloaded, wait 5s.\n",
                        nullptr, "[0][1][0][0][0]",
                        {"[INFO] File already downloaded, wait 5s.\n", "[INFO] QevWnd CloseQEV",
                         "[WARN] User cancelled during resume wait.\n"},
                        {"Resume wait finished", "[INFO] QevMgr InstallTask pid:"},
                        false, false, "[WARN] User cancelled during resume wait.", 0, 1},
        DownloadEndCase{"DiskFullMovesToTheRoomiestDisk", "0", false, "second drive", false, false, nullptr, "0",
                        "[0][0][1][0][0]",
                        {"[INFO] QevWnd OnFinished, result=[10].\n", "[INFO] downloading, change save folder=[",
                         "/var/cache/Corvane/].\n", "[INFO] QevWnd OnFinished, retry=[1].\n",
                         "[INFO] QevWnd OnFinished, result=[0].\n", "[INFO] QevWnd Install success.\n"},
                        {"not enough disk space tip"},
                        false, true, nullptr, 0, 0},
        DownloadEndCase{"LastFailureAfterTheTrayExit", "", false, "cache full", false, true, nullptr, "1",
                        "[0][1][0][0][1]",
                        {"[INFO] HandleCustomMessage exit.\n", "[INFO] QevWnd OnFinished, result=[10].\n",
                         "[INFO] QevWnd OnFinished, retry=[8].\n", "[INFO] QevWnd OnFinished, tray exit.\n",
                         "[INFO] QevWnd CloseQEV"},
                        {"last retry failed", "not enough disk space tip", "retry=[9]"},
                        false, false, nullptr, 0, 0},
        DownloadEndCase{"LastFailureOfAForkRun", "", true, "cache full", false, false, nullptr, "8", "[0][1][0][0][1]",
                        {"[INFO] QevWnd OnFinished, result=[10].\n", "[INFO] QevWnd OnFinished, retry=[8].\n",
                         "[WARN] QevWnd OnFinished, last retry failed!\n", "[INFO] QevWnd CloseQEV"},
                        {"tray exit", "not enough disk space tip", "retry=[9]"},
                        true, false, nullptr, 0, 0}),
    [](const ::testing::TestParamInfo<DownloadEndCase>& info) { return std::string(info.param.name); });

TEST_F(MainWindowRunTest, RunKilledDuringTheDownloadIsResumedByTheNextStart) {
  // A package large enough for several periodic trailers, slow enough to be killed before its end.
  KillDuringTheDownloadThenStartAgain(64u << 20, 250000);
}

TEST_F(MainWindowRunTest, RunKilledBeforeAnySegmentBufferFilledKeepsWhatArrived) {
  // Each connection's share is below one segment buffer and the whole is below the 30 MiB of
  // progress that also makes a trailer due: only the buffers written out on the way, with the
  // trailer written on a clock, let the killed run keep anything.
  KillDuringTheDownloadThenStartAgain(16u << 20, 65536);
}

TEST_F(MainWindowRunTest, ForkRunInstallsOnlyItsDependentWithoutShowingAnything) {
  StartSim();
  const std::string installer = Pack("");  // the sample as it ships, privacy-postponed
  const qevtest::RunResult result =
      qevtest::RunProgram({installer, "OnlyForkInstallDependent=1", "HostLang=English", "HostVersion=3.1.4.1"},
                          Env("* delay_ms=20\n10819 exe=orbix\n10819 version=1.2.3.9\n"), 120000);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string log = Log("cvForkQEV.log");
  EXPECT_NE(log.find("[INFO] QevWnd Install success.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] QevWnd CloseQEV"), std::string::npos) << log;
  EXPECT_TRUE(IsProductInstalled(L"Corvane", kCompanionProductId));
  EXPECT_FALSE(IsProductInstalled(L"Corvane", 5037));
  // Nothing was downloaded but the dependent (preparation still asks the product's size).
  bool dependentFetched = false;
  for (const auto& r : sim.Requests()) {
    if (r.method != "GET") continue;
    EXPECT_NE(r.path, "/pkg/product.exe");
    dependentFetched = dependentFetched || r.path == "/pkg/orbix.exe";
  }
  EXPECT_TRUE(dependentFetched);
  EXPECT_NE(TrackReport().find("isjoinexp"), std::string::npos);

  // The companion's setup is pointed at the host's values, written for it before it ran into
  // a folder of root's own: one line, the host's product, version and language.
  const std::string setupLog = box.ReadFile("/var/lib/qev/setup-logs/QEV-10819.log");
  EXPECT_NE(setupLog.find("\narg: /NOTRUN\n"), std::string::npos) << setupLog;
  std::smatch arg;
  ASSERT_TRUE(std::regex_search(setupLog, arg, std::regex("\narg: /HOSTINFOPATH=(.*)\n"))) << setupLog;
  const std::string hostInfo = arg[1];
  const std::string folder = box.Path("/var/lib/qev/host-info/");
  ASSERT_EQ(hostInfo.rfind(folder, 0), 0u) << hostInfo;
  EXPECT_TRUE(std::regex_match(hostInfo.substr(folder.size()), std::regex("qev_fork_obx_[0-9]{14}\\.txt"))) << hostInfo;
  const std::regex content(
      "\\{\"product_id\":\"5037\",\"prodcutver\":\"3\\.1\\.4\\.1\",\"qevversion\":\"[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+\","
      "\"selectlang\":\"English\"\\}");
  std::smatch read;
  ASSERT_TRUE(std::regex_search(setupLog, read, std::regex("\nhostinfo: (.*)\n"))) << setupLog;
  EXPECT_TRUE(std::regex_match(read[1].str(), content)) << read[1];
  std::string written;
  ASSERT_TRUE(plat::ReadWholeFile(hostInfo, written));
  EXPECT_TRUE(std::regex_match(written, content)) << written;  // no line end either
  struct stat st {};
  ASSERT_EQ(::lstat(box.Path("/var/lib/qev/host-info").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_NE(log.find("[INFO] host info path=[" + hostInfo + "]\n"), std::string::npos) << log;
}

}  // namespace
