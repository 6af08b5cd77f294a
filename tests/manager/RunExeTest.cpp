#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <thread>

#include "engine/Sha256.h"
#include "manager/ManagerFixture.h"
#include "manager/RunExe.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/TextConv.h"
#include "support/WaitUntil.h"

namespace qevtest {
namespace {

class RunExeTest : public ManagerTest {
 protected:
  std::string Script(const std::string& name, const std::string& body) {
    box.WriteFile("/p/" + name, "#!/bin/sh\n" + body);
    const std::string path = box.Path("/p/" + name);
    chmod(path.c_str(), 0755);
    return path;
  }
};

TEST_F(RunExeTest, ExitCodeArgumentsAndTheHeldPackage) {
  const std::string out = box.Path("/p/out");
  // The program tries to take the package exclusively: it must not get it while it runs.
  const std::string setup = Script("setup.sh", "for a in \"$@\"; do echo \"$a\" >> " + out +
                                                   "; done\nflock -n -x \"$0\" true && echo unlocked >> " + out +
                                                   "\nexit 4\n");
  EXPECT_EQ(RunExe(setup, L"/VERYSILENT /DIR=\"/opt/A B/\" /PID=5", false), 4);
  EXPECT_EQ(box.ReadFile("/p/out"), "/VERYSILENT\n/DIR=/opt/A B/\n/PID=5\n");
  EXPECT_TRUE(Logged("[INFO] RunExe ret=[4]."));
  EXPECT_TRUE(Logged("[INFO] RunExe: \n path=[" + setup + "] \n param=[/VERYSILENT /DIR=\"/opt/A B/\" /PID=5] \n hide=[0], block=[1]."));

  std::remove(out.c_str());
  EXPECT_EQ(RunExe(setup, L"", true), 4);  // skip lock: nothing holds it
  EXPECT_EQ(box.ReadFile("/p/out"), "unlocked\n");

  EXPECT_EQ(RunExe(box.Path("/p/missing.exe"), L"", false), -1);
  EXPECT_TRUE(Logged("[ERROR] RunExe failed! err=[2]"));
}

// The setup program runs until the test lets it go, so only the stop can end the wait while
// it runs. How late the stop may be noticed is bounded by the program's own clock: it gives
// up after about five seconds of its own, and a wait that missed the stop returns its exit
// code instead.
TEST_F(RunExeTest, StopEndsTheWaitButNeverTheSetupProgram) {
  const std::string started = box.Path("/p/started"), release = box.Path("/p/release");
  const std::string finished = box.Path("/p/finished");
  const std::string setup =
      Script("held.sh", "touch " + started + "\nend='gave up'\nfor i in $(seq 100); do\n  if [ -e " + release +
                            " ]; then end=released; break; fi\n  sleep 0.05\ndone\necho \"$end\" > " + finished +
                            "\nexit 3\n");
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    WaitUntil([&] { return plat::PathExists(started); }, 20000);
    stop = true;
  });
  EXPECT_EQ(RunExe(setup, L"", false, &stop), kRunExeInterrupted);
  stopper.join();
  EXPECT_TRUE(plat::PathExists(started));
  EXPECT_FALSE(plat::PathExists(finished)) << "the wait outlasted the program";
  EXPECT_NE(LogText().find("[WARN] RunExe, stop requested; setup pid=["), std::string::npos) << LogText();
  // Still running: it ends once let go, not before.
  box.WriteFile("/p/release", "");
  ASSERT_TRUE(WaitUntil([&] { return plat::PathExists(finished); }, 10000));
  EXPECT_TRUE(WaitUntil([&] { return box.ReadFile("/p/finished") == "released\n"; }, 2000)) << box.ReadFile("/p/finished");
}

// The install of one task: launch, judgement, reports, the kept or deleted package.
TEST_F(RunExeTest, InstallTaskRunsJudgesAndKeepsOnlyVerifiedPackages) {
  struct Case {
    const char* name;
    int exitCode;
    bool verified;
    int state;
    int notified;
    bool packageKept;
  } cases[] = {
      {"success", 0, false, 3, 0, true},
      {"failure, unverified package deleted", 4, false, 2, 4, false},
      {"failure, verified package kept", 4, true, 2, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    box.WriteFile("/p/pkg.exe", "x");
    DownTask task = MakeTask(5, PT_PRODUCT);
    task.wstrFullPath = plat::Utf8ToWide(box.Path("/p/pkg.exe"));
    task.wstrInstallCmd = L"/VERYSILENT /PID=5";
    task.wstrCompatLayer = L"~ RUNASADMIN";
    task.nDownState = 3;
    Mgr().m_vecTasks = {task};
    if (c.verified) Mgr().OnMd5Matched(5);
    std::vector<std::pair<std::string, std::wstring>> runs;
    Mgr().SetSetupRunnerForTesting([&](const std::string& file, const std::wstring& params) {
      runs.emplace_back(file, params);
      return c.exitCode;
    });
    window.installed.clear();
    EXPECT_EQ(Mgr().InstallTask(PT_PRODUCT), std::make_pair(c.state == 3, 1));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].second, L"/VERYSILENT /PID=5");
    const DownTask& t = Mgr().m_vecTasks[0];
    EXPECT_EQ(t.nInstallState, c.state);
    EXPECT_EQ(t.nInstallResult, c.exitCode);
    EXPECT_GT(t.tInstallEnd, 0);
    ASSERT_EQ(window.installed.size(), 1u);
    EXPECT_EQ(window.installed[0].second, c.notified);
    EXPECT_EQ(plat::PathExists(box.Path("/p/pkg.exe")), c.packageKept);
    // The compatibility layer went in before the run, in both views.
    for (plat::RegView view : {plat::RegView::View64, plat::RegView::View32}) {
      EXPECT_EQ(plat::Registry::ReadString(plat::Hive::LocalMachine, view,
                                           L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers",
                                           plat::Utf8ToWide(box.Path("/p/pkg.exe"))),
                std::optional<std::wstring>(L"~ RUNASADMIN"));
    }
    EXPECT_TRUE(Logged("[INFO] QevMgr InstallTask: 1, 2, 1, 3, " + std::to_string(c.state)));
    // Installed once: a second call runs nothing.
    Mgr().InstallTask(PT_PRODUCT);
    EXPECT_EQ(runs.size(), 1u);
    Mgr().ResetForTesting();
    Mgr().m_pNotify = &window;
    Mgr().SetErrorReportSinkForTesting([this](const std::string& p, const std::string& r) { errorReports.emplace_back(p, r); });
  }
  ASSERT_EQ(errorReports.size(), 2u);
  EXPECT_EQ(errorReports[0].second, "pid=5, install err=4");
}

// The package verified is the package run: swapped after the check by a rename, rewritten in
// place, replaced by a link or given a second name, it is refused, and what was put there
// never runs. The same file again, unchanged, still runs (a retry checks it anew).
TEST_F(RunExeTest, APackageChangedSinceItWasVerifiedIsNotRun) {
  const std::string ran = box.Path("/p/ran");
  const std::string setup = Script("setup.sh", "echo setup >> " + ran + "\nexit 0\n");
  const std::string sha = ns_KDL::Sha256OfFile(setup);
  ASSERT_EQ(sha.size(), 64u);
  EXPECT_EQ(RunExe(setup, L"", false, nullptr, sha), 0);
  EXPECT_EQ(box.ReadFile("/p/ran"), "setup\n");
  const std::string evil = "#!/bin/sh\necho evil >> " + ran + "\n";
  const struct {
    const char* name;
    std::function<void()> swap;
    const char* why;
  } cases[] = {
      {"renamed over", [&] { box.WriteFile("/p/other.sh", evil); ::chmod(box.Path("/p/other.sh").c_str(), 0755);
                             ::rename(box.Path("/p/other.sh").c_str(), setup.c_str()); }, "bytes changed"},
      {"written in place", [&] { box.WriteFile("/p/setup.sh", evil); }, "bytes changed"},
      {"a link", [&] { box.WriteFile("/p/other.sh", evil); ::unlink(setup.c_str());
                       ::symlink(box.Path("/p/other.sh").c_str(), setup.c_str()); }, "RunExe failed! err=[40]"},
      {"a second name", [&] { ::link(setup.c_str(), box.Path("/p/second.sh").c_str()); }, "it has 2 links"},
      {"another user's", [&] { ::chown(setup.c_str(), 65534, 65534); }, "owned by user 65534"},
      {"writable by all", [&] { ::chmod(setup.c_str(), 0777); }, "writable by others"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(box.Path("/p/second.sh").c_str());
    ::unlink(box.Path("/p/other.sh").c_str());
    ::unlink(setup.c_str());
    Script("setup.sh", "echo setup >> " + ran + "\nexit 0\n");
    ASSERT_EQ(ns_KDL::Sha256OfFile(setup), sha);
    std::remove(ran.c_str());
    c.swap();
    EXPECT_EQ(RunExe(setup, L"", false, nullptr, sha), -1);
    EXPECT_FALSE(plat::PathExists(ran)) << box.ReadFile("/p/ran");
    EXPECT_NE(LogText().find(c.why), std::string::npos) << LogText();
  }
}

}  // namespace
}  // namespace qevtest
