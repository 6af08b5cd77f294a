// The test setup program against the command lines the installer builds, with a window
// that receives its messages.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "manager/InstallPara.h"
#include "manager/ManagerFixture.h"
#include "manager/RunExe.h"
#include "platform/Folders.h"
#include "platform/MessageLoopHeadless.h"
#include "platform/Registry.h"
#include "platform/TextConv.h"
#include "platform/Window.h"
#include "platform/WindowMessages.h"
#include "system/InstalledProducts.h"
#include "system/SystemInfo.h"
#include "support/WaitUntil.h"

namespace qevtest {
namespace {

class SetupSimTest : public ManagerTest {
 protected:
  void TearDown() override {
    unsetenv("QEV_SETUP_SIM_SCENARIO");
    ManagerTest::TearDown();
  }
};

TEST_F(SetupSimTest, InstallsRegistersReportsAndExitsAsItsScenarioSays) {
  plat::CHeadlessMessageLoop loop;
  plat::NativeWindow window(loop);
  ASSERT_TRUE(window.Create("QEV", "Lumen"));
  setenv("QEV_SETUP_SIM_SCENARIO", "* delay_ms=50\n5 exit=4\n5 version=1.2.3.45\n44 register=0\n", 1);

  std::vector<DownTask> tasks(2);
  tasks[0].nTaskId = 5;
  tasks[0].nType = PT_PRODUCT;
  tasks[0].bStartupProduct = true;
  tasks[1].nTaskId = 44;
  tasks[1].nType = PT_DEPENDENT;
  InstallParaInput in;
  in.language = L"ENG";
  in.installPath = plat::Utf8ToWide(box.Path("/opt/"));
  in.brand = L"Corvane";
  in.productName = L"Lumen";
  in.productExe = L"product";
  in.window = window.Handle();
  in.tempFolder = plat::Utf8ToWide(plat::UserTempFolder());
  BuildInstallParaFor(tasks, in);

  // As in the installer: the setup programs run on an install thread while the window's
  // thread takes their messages.
  const std::string sim = BinPath("qev-setup-sim");
  std::atomic<bool> done{false};
  int productExit = -100, dependentExit = -100;
  std::thread install([&] {
    productExit = RunExe(sim, tasks[0].wstrInstallCmd, false);
    dependentExit = RunExe(sim, tasks[1].wstrInstallCmd, false);
    done = true;
  });
  std::vector<int> progress;
  std::vector<std::wstring> events;
  plat::Message m;
  const auto take = [&] {
    while (loop.PeekMessage(m)) {
      if (m.message == plat::WM_INSTALL_PROGRESS) progress.push_back(static_cast<int>(m.wParam));
      if (m.message == plat::WM_COPYDATA) events.push_back(plat::DecodeCopyDataText(m.payload));
    }
  };
  while (!done) {
    take();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  install.join();
  WaitUntil([&] {
    take();
    return progress.size() >= 22u;
  }, 2000);
  EXPECT_EQ(productExit, 4);
  EXPECT_EQ(dependentExit, 0);
  ASSERT_EQ(progress.size(), 22u);
  EXPECT_EQ(progress[0], 0);
  EXPECT_EQ(progress[10], 100);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].rfind(L"{\"id\":\"setup5\",\"event\":\"page0\",\"time\":\"", 0), 0u);

  // The product: installed, registered with the scenario's version, its log written.
  const std::string dir = box.Path("/opt/Corvane/Lumen/");
  EXPECT_TRUE(plat::IsRegularFile(dir + "product"));
  EXPECT_TRUE(IsProductInstalled(L"Corvane", 5));
  EXPECT_EQ(GetAllProductInstalledVersions(L"Corvane", 5), std::vector<std::wstring>{L"1.2.3.45"});
  EXPECT_EQ(GetInstalledPath(L"Corvane", 5), plat::Utf8ToWide(dir));
  EXPECT_FALSE(IsProductInstalled(L"Corvane", 44));
  std::string log;
  ASSERT_TRUE(plat::ReadWholeFile(plat::UserTempFolder() + "QEV-5.log", log));
  EXPECT_NE(log.find("arg: /DIR=" + dir + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("exit: 4\n"), std::string::npos);

  // The installed product records who started it and how.
  RunResult r = RunProgram({dir + "product", "--from", "test"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(box.ReadFile("/opt/Corvane/Lumen/started.log"), "uid=" + std::to_string(getuid()) + " args=--from test\n");
}

TEST_F(SetupSimTest, PackedWithAVersionResourceItCarriesItsVersion) {
  const std::string out = box.Path("/p/setup.exe");
  box.WriteFile("/p/.keep", "");
  RunResult r = RunProgram({BinPath("qev-pack"), "--exe", BinPath("qev-setup-sim"), "--out", out, "--version", "3.4.5.6"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::wstring version;
  EXPECT_TRUE(GetFileVersion(out, version));
  EXPECT_EQ(version, L"3.4.5.6");
  setenv("QEV_SETUP_SIM_SCENARIO", "* delay_ms=0\n* exit=7\n", 1);
  EXPECT_EQ(RunExe(out, L"/VERYSILENT /PID=9", false), 7);
}

}  // namespace
}  // namespace qevtest
