// The keyboard alone on a real screen (a private Xvfb): the packed sample installer installed
// with key presses only, the stop-download question answered with Escape, and the focus ring
// on each page and dialog photographed into build/screenshots/keys-*.png. The screen has no
// window manager, so the test gives the keyboard to a window as a window manager would
// (xdotool windowfocus); everything after that is keys.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/Window.h"
#include "support/MakerSim.h"
#include "support/SampleInstall.h"
#include "support/Sandbox.h"
#include "ui/QevWndMessages.h"
#include "ui/ScreenSession.h"

namespace {

using namespace std::chrono_literals;

class KeyboardOnScreenTest : public ::testing::Test {
 protected:
  uitest::XvfbServer x;
  qevtest::Sandbox box;
  qevtest::MakerSim sim;
  std::string package;

  void SetUp() override {
    std::string why;
    if (!x.Start(why)) FAIL() << "no screen for this test: " << why;
    if (!uitest::XdoTool(x, {"version"})) FAIL() << "xdotool does not run on the screen (scripts/bootstrap installs it)";
    package = qevtest::PackSetupPackage(box);
    ASSERT_FALSE(package.empty());
    qevtest::RecordDesktopOpener(box);
  }

  void StartSim(int rate) {
    ASSERT_TRUE(sim.Start(qevtest::SampleScenario(
        package, "[fault]\nmethod = GET\npath = /pkg/product.exe\nrate = " + std::to_string(rate) + "\n")))
        << sim.Error();
    qevtest::PointAnalyticsAt(box, sim);
  }

  plat::HWND Start(const std::string& privacyPost, const std::string& setupScenario, std::future<qevtest::RunResult>& run) {
    const std::string installer = qevtest::PackSampleInstaller(box, sim, "data/skin", privacyPost);
    EXPECT_FALSE(installer.empty());
    std::map<std::string, std::string> env = qevtest::InstallerEnv(box, x.Environment(), setupScenario);
    env["QEV_HEADLESS"] = "";
    env["PKEXEC_UID"] = "65534";
    return qevtest::StartInstaller(box, installer, env, 120000, run);
  }

  std::string Log() const { return qevtest::InstallerLog(box); }
  bool WaitForLog(const std::string& line, int timeoutMs = 60000) {
    return qevtest::WaitForInstallerLog(box, line, timeoutMs);
  }

  // Gives the keyboard to the shown window of that title.
  bool FocusWindow(const std::string& title) {
    return uitest::XdoTool(x, {"search", "--sync", "--onlyvisible", "--name", "^" + title + "$", "windowfocus", "--sync"});
  }
  bool Keys(std::initializer_list<const char*> keys) {
    std::vector<std::string> args{"key", "--delay", "120"};
    for (const char* k : keys) args.emplace_back(k);
    const bool ok = uitest::XdoTool(x, args);
    std::this_thread::sleep_for(400ms);  // painted
    return ok;
  }
  void Shot(const std::string& name) { ASSERT_TRUE(uitest::CaptureScreen(x, uitest::ScreenshotFile(name))) << name; }
};

// Tab to the agreement, Space, back to "Install now", Enter: the product installs and starts
// as after a click.
TEST_F(KeyboardOnScreenTest, TabSpaceAndEnterInstall) {
  StartSim(262144);
  std::future<qevtest::RunResult> run;
  const plat::HWND hwnd = Start("0", "* delay_ms=800\n5037 exe=lumen\n5037 version=1.2.3.9\n", run);
  ASSERT_NE(hwnd, 0u) << Log();
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(FocusWindow("Corvane Lumen"));
  ASSERT_TRUE(Keys({"Tab"}));
  Shot("keys-start-install-button");
  ASSERT_TRUE(Keys({"Tab", "space"}));
  Shot("keys-start-agreement");
  ASSERT_TRUE(Keys({"Tab"}));
  Shot("keys-start-privacy-link");
  ASSERT_TRUE(Keys({"shift+Tab", "shift+Tab"}));
  ASSERT_TRUE(Keys({"Return"}));
  ASSERT_TRUE(WaitForLog("[INFO] QevWnd Download, create install thread.\n", 30000)) << Log();
  // Agreed by the check box: no privacy question came first.
  EXPECT_EQ(Log().find("[INFO] OnClick install. user not agree"), std::string::npos) << Log();
  // The download page's caption buttons are the overlay's, the topmost window of that title.
  std::this_thread::sleep_for(1000ms);
  ASSERT_TRUE(uitest::XdoTool(x, {"search", "--onlyvisible", "--name", "^Corvane Lumen$", "windowfocus", "%@"}));
  ASSERT_TRUE(Keys({"Tab"}));
  Shot("keys-download");

  ASSERT_TRUE(WaitForLog("[INFO] QevWnd Install success.\n", 90000)) << Log();
  const qevtest::RunResult result = run.get();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(Log().find("[INFO] QevWnd CloseQEV, page_visible=[0][0][1][0][0].\n"), std::string::npos) << Log();
}

// The stop-download question of the privacy-postponed download: Escape takes the way of its
// close button, and the download goes on.
TEST_F(KeyboardOnScreenTest, EscapeInTheStopPromptContinuesTheDownload) {
  StartSim(16384);
  std::future<qevtest::RunResult> run;
  const plat::HWND hwnd = Start("", "* delay_ms=300\n5037 exe=lumen\n5037 version=1.2.3.9\n", run);
  ASSERT_NE(hwnd, 0u) << Log();
  ASSERT_TRUE(WaitForLog("[INFO] QevWnd Download, create install thread.\n", 30000)) << Log();
  ASSERT_TRUE(plat::PostMessage(hwnd, qevwnd::WM_PRIVACY_CLOSE));
  ASSERT_TRUE(WaitForLog("[INFO] OnClose_PrivacyMode_Download, no redeem dialog, show confirm dialog.\n", 5000)) << Log();
  std::this_thread::sleep_for(800ms);
  ASSERT_TRUE(FocusWindow("Quit the installation\\?"));
  ASSERT_TRUE(Keys({"Tab"}));
  Shot("keys-stop-prompt");
  ASSERT_TRUE(Keys({"Escape"}));
  ASSERT_TRUE(WaitForLog("[INFO] OnClose_PrivacyMode_Download, user cancelled exit (no redeem).\n", 5000)) << Log();
  // Escape answered, not the prompt's own closing at the install phase; nothing was cancelled.
  EXPECT_EQ(Log().find("ProgressCheckTimerProc, sent WM_CLOSE"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("cancelling download task"), std::string::npos) << Log();
  ASSERT_TRUE(plat::PostMessage(hwnd, qevwnd::WM_APP_EXIT));
  const qevtest::RunResult result = run.get();
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

// The failure page by keys: the contact field takes typed text once Tab reaches it, which
// enables "Send report", the next stops after it.
TEST_F(KeyboardOnScreenTest, FailurePageFieldsByKeys) {
  StartSim(262144);
  std::future<qevtest::RunResult> run;
  const plat::HWND hwnd = Start("0", "* delay_ms=20\n5037 exit=6\n5037 register=0\n", run);
  ASSERT_NE(hwnd, 0u) << Log();
  ASSERT_TRUE(plat::PostMessage(hwnd, qevwnd::WM_DOWNLOAD_START));
  ASSERT_TRUE(WaitForLog("[WARN] QevWnd OnInstall, last retry failed!", 90000)) << Log();
  std::this_thread::sleep_for(800ms);
  ASSERT_TRUE(FocusWindow("Corvane Lumen"));
  ASSERT_TRUE(Keys({"Tab", "Tab"}));
  Shot("keys-failed-contact");
  ASSERT_TRUE(uitest::XdoTool(x, {"type", "--delay", "40", "lea"}));
  ASSERT_TRUE(Keys({"Tab", "Tab", "Tab"}));
  Shot("keys-failed-send");
  // "Send report" (436..576, 346..382 of the window centred at 340, 200) took its enabled colour.
  uint32_t fill = 0;
  ASSERT_TRUE(uitest::Png(uitest::ScreenshotFile("keys-failed-send")).Pixel(340 + 446, 200 + 352, fill));
  EXPECT_EQ(fill & 0xFFFFFFu, 0x0E74B6u) << std::hex << fill;
  ASSERT_TRUE(plat::PostMessage(hwnd, qevwnd::WM_APP_EXIT));
  const qevtest::RunResult result = run.get();
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

// The ring on each dialog, the keyboard moved into it by Tab.
TEST_F(KeyboardOnScreenTest, FocusRingOnEachDialog) {
  struct Case {
    const char* shot;
    std::vector<std::string> argv;
    int tabs;
    ui::Point pointer;  // where the pointer gives the dialog the keyboard: over no control
  } cases[] = {
      {"keys-privacybox", {"qev-skinview", "privacybox"}, 1, {3, 100}},
      {"keys-redeembox", {"qev-skinview", "redeembox"}, 2, {3, 100}},
      // The overlay is only where it paints: the pointer on its caption button.
      {"keys-mask", {"qev-skinview", "mask"}, 2, {551, 19}},
      {"keys-messagebox-stop", {"qev-boxview", "stop"}, 1, {3, 100}},
      {"keys-messagebox-running", {"qev-boxview", "running"}, 2, {3, 100}},
      {"keys-installconfirm", {"qev-boxview", "confirm"}, 1, {3, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    uitest::SkinViewer viewer;
    std::string why;
    const bool started =
        c.argv[0] == "qev-skinview"
            ? viewer.StartWindow(x, c.argv[1], why)
            : viewer.StartProgram(x,
                                  {qevtest::BinPath("qev-boxview"), "--skin-dir", qevtest::SourcePath("data/skin"), "--lang",
                                   qevtest::SourcePath("data/lang.xml"), "--box", c.argv[1]},
                                  c.argv[1], why);
    ASSERT_TRUE(started) << why;
    // Not --sync: the pointer may be there already from the dialog before, and then no motion comes.
    ASSERT_TRUE(uitest::XdoTool(x, {"mousemove", std::to_string(viewer.window.left + c.pointer.x),
                                    std::to_string(viewer.window.top + c.pointer.y)}));
    std::this_thread::sleep_for(200ms);
    for (int i = 0; i < c.tabs; ++i) ASSERT_TRUE(Keys({"Tab"}));
    const std::string path = uitest::ScreenshotFile(c.shot);
    if (c.argv[1] == "mask") {
      // The overlay is photographed with the window below it, as the user sees them.
      EXPECT_TRUE(uitest::CaptureScreen(x, path));
    } else {
      viewer.Send("shot " + path);
      EXPECT_EQ(viewer.WaitFor("shot "), "shot " + path + " ok");
    }
    viewer.Quit();
  }
}

}  // namespace
