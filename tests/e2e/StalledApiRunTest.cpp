// Whole runs of the packed sample installer while the maker's API (both hosts) holds every
// answer, as a firewall that drops its packets does; the configuration and download hosts
// answer. The window must come at once, the product be installed with the failed requests
// in the log, a second start find the window, and the process end at once after its window.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <string>

#include "engine/Md5.h"
#include "platform/Folders.h"
#include "platform/TextConv.h"
#include "platform/Window.h"
#include "platform/WindowMessages.h"
#include "support/MakerSim.h"
#include "support/SampleInstall.h"
#include "support/Sandbox.h"
#include "support/WaitUntil.h"
#include "system/InstalledProducts.h"

namespace {

using Clock = std::chrono::steady_clock;

// Longer than any run here: nothing of the API ever answers.
constexpr char kStalledApi[] =
    "[listener api]\naddress = 127.0.0.1\ntls = trusted\n"
    "[listener backup]\naddress = 127.0.0.2\ntls = trusted\n"
    "[fault]\nlisteners = api backup\nstall = 120\n";

constexpr char kSetup[] = "* delay_ms=50\n5037 exe=lumen\n5037 version=1.2.3.9\n";

class StalledApiRunTest : public ::testing::Test {
 protected:
  qevtest::Sandbox box;
  qevtest::MakerSim sim;
  std::string package;

  void SetUp() override {
    package = qevtest::PackSetupPackage(box);
    ASSERT_FALSE(package.empty());
    qevtest::RecordDesktopOpener(box);
    ASSERT_TRUE(sim.Start(qevtest::SampleScenario(package, kStalledApi))) << sim.Error();
    ASSERT_TRUE(sim.TrustIn(box.Root()));
    box.WriteFile("/etc/qev/endpoints", "api = " + sim.HttpsUrl("api") + "\napi_fallback = " + sim.HttpsUrl("backup") +
                                            "\nproduct_web = " + sim.HttpsUrl("api") + "\nanalytics = " +
                                            sim.BaseUrl("cdn") + "\nanalytics_fallback = " + sim.BaseUrl("cdn") + "\n");
  }

  std::map<std::string, std::string> Env() const {
    return qevtest::InstallerEnv(box, {{"QEV_HEADLESS", "1"}, {"PKEXEC_UID", "65534"}}, kSetup);
  }
  std::string Log() const { return qevtest::InstallerLog(box); }
  static size_t Find(const std::string& log, const std::string& line) { return log.find(line); }
};

TEST_F(StalledApiRunTest, WindowComesAtOnceAndTheProductIsInstalled) {
  const std::string installer = qevtest::PackSampleInstaller(box, sim, "tests/skin");
  ASSERT_FALSE(installer.empty());
  std::future<qevtest::RunResult> run;
  const Clock::time_point started = Clock::now();
  const plat::HWND hwnd = qevtest::StartInstaller(box, installer, Env(), 120000, run);
  const auto toWindow = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  ASSERT_NE(hwnd, 0u) << Log();
  // Before, the relation query and its token held the window back for 30 s.
  EXPECT_LT(toWindow.count(), 2000) << Log();

  const qevtest::RunResult result = run.get();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string log = Log();
  // The window's loop ran before any answer of the API was given up on.
  const size_t loop = Find(log, "[INFO] MessageLoop\n");
  const size_t firstFailure = Find(log, "[ERROR] get token failed! result=[].\n");
  ASSERT_NE(loop, std::string::npos) << log;
  ASSERT_NE(firstFailure, std::string::npos) << log;
  EXPECT_LT(loop, firstFailure);
  // Each failed request keeps its line; the relation query is asked once in the run.
  for (const char* line : {"[WARN] GetRelationProductIds, api error, product_id=[5037], response=[]\n",
                           "[WARN] GetPreheatConfig, timeout (5s), skip. product_id=[5037], package_size_mb=[",
                           "[INFO] GetRelationProductIds, failed before in this run, product_id=[5037]\n",
                           "[INFO] generate local tid: pid=[5037]", "[INFO] QevWnd Install success.\n",
                           "[INFO] exit!\n"}) {
    EXPECT_NE(Find(log, line), std::string::npos) << line << log;
  }
  size_t relationQueries = 0;
  for (size_t at = log.find("[INFO] GetRelationProductIds, url=["); at != std::string::npos;
       at = log.find("[INFO] GetRelationProductIds, url=[", at + 1)) {
    ++relationQueries;
  }
  EXPECT_EQ(relationQueries, 1u);
  const std::string folder = plat::WideToUtf8(GetInstalledPath(L"Corvane", 5037));
  EXPECT_TRUE(qevtest::WaitUntil([&] { return plat::PathExists(folder + "started.log"); }, 5000)) << folder;
}

TEST_F(StalledApiRunTest, SecondStartFindsTheWindowAndTheFirstEndsAtOnceWhenClosed) {
  // The normal mode waits on its start page: the API's requests are still in flight.
  const std::string installer = qevtest::PackSampleInstaller(box, sim, "tests/skin", "0");
  ASSERT_FALSE(installer.empty());
  std::future<qevtest::RunResult> run;
  const plat::HWND hwnd = qevtest::StartInstaller(box, installer, Env(), 120000, run);
  ASSERT_NE(hwnd, 0u) << Log();

  const qevtest::RunResult second = qevtest::RunProgram({installer}, Env(), 20000);
  EXPECT_EQ(second.exitCode, -1) << second.err;
  ASSERT_TRUE(qevtest::WaitUntil([&] { return Log().find("[INFO] QevWnd restore, brought to the front.") !=
                                              std::string::npos; }, 5000)) << Log();

  // Close while the preparation waits for the strategy's token and the series post for its
  // own: the requests are cut, not waited for (each would hold the process for seconds).
  ASSERT_TRUE(qevtest::WaitUntil([&] { return Log().find("[INFO] GetPreheatConfig, url=") != std::string::npos; },
                                 20000)) << Log();
  ASSERT_TRUE(plat::PostMessage(hwnd, plat::WM_APP_EXIT));
  const Clock::time_point closed = Clock::now();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto toExit = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed);
  EXPECT_EQ(run.get().exitCode, 0);
  EXPECT_LT(toExit.count(), 3000) << Log();
  EXPECT_NE(Log().find("[WARN] post info stopped at exit.\n"), std::string::npos) << Log();
}

}  // namespace
