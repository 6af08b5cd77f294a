// The packed installer with the product's own skin on a real screen (a private Xvfb): a whole
// install from the start page through the download and the install to the product's start,
// a run whose installs fail until the failure page shows, and the sample's privacy-postponed
// download page with its install settings and stop-download question. Each page is captured to build/screenshots/,
// must be the window, not a blank screen, and is read back: its texts through OCR, its progress bar's fill
// against the percentage it shows. A capture is taken once the page is there to be seen, not after a pause.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "platform/Folders.h"
#include "platform/Window.h"
#include "support/MakerSim.h"
#include "support/SampleInstall.h"
#include "support/Sandbox.h"
#include "support/WaitUntil.h"
#include "ui/FakeDesktopBus.h"
#include "ui/MainSkinRects.h"
#include "ui/QevWndMessages.h"
#include "ui/ScreenSession.h"
#include "ui/ScreenText.h"

namespace {

using namespace std::chrono_literals;

using uitest::mainskin::kInstallButton;
using uitest::mainskin::kProgressBar;
using uitest::mainskin::kProgressValue;

std::string ShotPath(const std::string& name) {
  const std::string dir = std::string(QEV_BIN_DIR) + "/../screenshots";
  mkdir(dir.c_str(), 0755);
  return dir + "/" + name + ".png";
}

// How many distinct colours a picture has and what share the most common one covers: a
// blank or one-colour screen has one colour covering nearly everything.
bool LooksPainted(const std::string& png, std::string& why) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    why = "not a PNG: " + png;
    return false;
  }
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  std::map<uint32_t, size_t> counts;
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x) ++counts[row[x] & 0xFFFFFFu];
  }
  cairo_surface_destroy(s);
  size_t top = 0;
  for (const auto& [c, n] : counts) top = std::max(top, n);
  const double share = double(top) / (double(w) * h);
  why = png + ": " + std::to_string(counts.size()) + " colours, the commonest covers " + std::to_string(share);
  // The root window is mostly the Xvfb background around a 600x400 window; the window
  // itself brings text, images and anti-aliasing, so hundreds of colours.
  return counts.size() > 50;
}

// The window sits in the middle of the screen: the screen's centre is the window's (never the
// black of the empty X screen), its corner is not.
bool CentredOnScreen(const std::string& png) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  bool ok = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
  if (ok) {
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const auto pixel = [&](int x, int y) {
      const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                          y * cairo_image_surface_get_stride(s));
      return row[x] & 0xFFFFFFu;
    };
    ok = pixel(w / 2, h / 2) != 0 && pixel(2, 2) == 0 && pixel(w - 3, h - 3) == 0;
  }
  cairo_surface_destroy(s);
  return ok;
}

class MainWindowOnScreenTest : public ::testing::Test {
 protected:
  uitest::XvfbServer x;
  qevtest::Sandbox box;
  qevtest::MakerSim sim;
  std::string package;

  void SetUp() override {
    std::string why;
    if (!x.Start(why)) FAIL() << "no screen for this test: " << why;
    if (access("/usr/bin/import", X_OK) != 0) FAIL() << "ImageMagick's import is not installed (scripts/bootstrap installs it)";
    package = qevtest::PackSetupPackage(box);
    ASSERT_FALSE(package.empty());
    qevtest::RecordDesktopOpener(box);
  }

  // The package comes slowly enough (rate, bytes a second) for the download page to be seen.
  void StartSim(int rate = 262144) {
    ASSERT_TRUE(sim.Start(qevtest::SampleScenario(
        package, "[fault]\nmethod = GET\npath = /pkg/product.exe\nrate = " + std::to_string(rate) + "\n")))
        << sim.Error();
    qevtest::PointAnalyticsAt(box, sim);
  }

  // The sample product with the skin it ships with; privacyPost "0": the normal mode's pages.
  std::string Pack(const std::string& privacyPost = "0") {
    const std::string out = qevtest::PackSampleInstaller(box, sim, "data/skin", privacyPost);
    EXPECT_FALSE(out.empty());
    return out;
  }

  std::string Log() const { return qevtest::InstallerLog(box); }
  bool WaitForLog(const std::string& line, int timeoutMs = 60000) {
    return qevtest::WaitForInstallerLog(box, line, timeoutMs);
  }

  plat::HWND Start(const std::string& installer, const std::string& setupScenario,
                   std::future<qevtest::RunResult>& run, const std::string& sessionBus = "") {
    std::map<std::string, std::string> env = qevtest::InstallerEnv(box, x.Environment(), setupScenario);
    if (!sessionBus.empty()) env["DBUS_SESSION_BUS_ADDRESS"] = sessionBus;
    env["QEV_HEADLESS"] = "";  // the sandbox runs installers headless; this one gets the screen
    env["PKEXEC_UID"] = "65534";  // the desktop user the product and the pages start as
    return qevtest::StartInstaller(box, installer, env, 120000, run);
  }

  // A capture of the main window as a person sees it: the picture, the window's rectangle on
  // it and what the window reads as.
  struct Page {
    std::string png;
    ui::Rect window;
    std::string reading;
    bool Shows(const std::string& phrase) const { return uitest::Shows(reading, phrase); }
    // The percentage at the right of the progress row, read as one line; -1 when unreadable.
    double Percent() const {
      std::string why;
      return uitest::PercentIn(uitest::OcrText(png, why, uitest::OnScreen(window, kProgressValue), uitest::OcrMode::kLine));
    }
    double Filled() const { return uitest::FilledShare(uitest::Png(png), uitest::OnScreen(window, kProgressBar)); }
  };

  // Captures build/screenshots/<name>.png again and again until the window titled title (the
  // main window unless said) is shown, ready (a cheap look at the pixels, when given) holds
  // for the capture and the window reads every phrase, within timeoutMs; then checks that the
  // last capture shows a painted window in the middle of the screen and reports what was
  // missing.
  Page ShotShowing(const std::string& name, const std::vector<std::string>& phrases,
                   const std::function<bool(const Page&)>& ready = nullptr, const std::string& title = "^Corvane Lumen$",
                   int timeoutMs = 40000) {
    Page page;
    page.png = ShotPath(name);
    std::string missing, unreadInLast;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
      if (!uitest::ShownWindow(x, title, page.window)) {
        missing = "the window itself";
        continue;
      }
      if (!uitest::CaptureScreen(x, page.png)) {
        missing = "a capture";
        continue;
      }
      if (ready && !ready(page)) {
        missing = "the state it waits for";
        continue;
      }
      std::string why;
      page.reading = uitest::OcrText(page.png, why, page.window);
      const auto unread = [&] {
        std::string out;
        for (const std::string& p : phrases) {
          if (!page.Shows(p)) out += " \"" + p + "\"";
        }
        return out;
      };
      missing = unread();
      if (!missing.empty() && why.empty()) {
        page.reading += "\n" + uitest::OcrText(page.png, why, page.window, uitest::OcrMode::kPageInverted);
        missing = unread();
      }
      unreadInLast = missing;
      if (!why.empty()) {
        ADD_FAILURE() << why;
        break;
      }
    } while (!missing.empty() && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(missing, "") << name << " (window at " << page.window.left << "," << page.window.top << ", "
                           << page.window.Width() << "x" << page.window.Height() << "); the last capture read lacked"
                           << unreadInLast << " and read:\n"
                           << page.reading;
    std::string why;
    EXPECT_TRUE(LooksPainted(page.png, why)) << why;
    EXPECT_TRUE(CentredOnScreen(page.png)) << page.png;
    return page;
  }

  // The progress bar is as full as the percentage beside it says (to a point, for the
  // rounding of the bar's whole percents and of its fill's columns).
  static void ExpectBarMatchesPercent(const Page& page) {
    const double percent = page.Percent();
    ASSERT_GE(percent, 0) << page.png << ": no percentage beside the bar";
    EXPECT_NEAR(page.Filled() * 100, percent, 1.5) << page.png << ": the bar's fill against " << percent << "%";
  }

  // The download page's progress has moved off zero: its bar has a fill.
  static bool ProgressShown(const Page& page) { return page.Filled() > 0.01; }
};

TEST_F(MainWindowOnScreenTest, AWholeInstallShowsTheStartDownloadAndInstallPages) {
  StartSim();
  const std::string installer = Pack();
  std::future<qevtest::RunResult> run;
  const plat::HWND hwnd = Start(installer, "* delay_ms=800\n5037 exe=lumen\n5037 version=1.2.3.9\n", run);
  ASSERT_NE(hwnd, 0u) << Log();
  const Page start = ShotShowing("main-start", {"Corvane Lumen", "Light, fast and ready in a minute",
                                                "have read and agree to the", "Privacy Policy", "License Agreement",
                                                "Settings"});
  std::string why;
  EXPECT_TRUE(uitest::Shows(uitest::OcrText(start.png, why, uitest::OnScreen(start.window, kInstallButton),
                                            uitest::OcrMode::kLine),
                            "Install now"))
      << start.png << ": the start page's button " << why;
  EXPECT_FALSE(start.Shows("Downloading")) << start.reading;

  ASSERT_TRUE(plat::PostMessage(hwnd, qevwnd::WM_DOWNLOAD_START));
  ASSERT_TRUE(WaitForLog("[INFO] QevWnd Download, create install thread.\n", 30000)) << Log();
  const Page download = ShotShowing("main-download", {"Downloading, about", "left"}, ProgressShown);
  EXPECT_FALSE(download.Shows("Corvane Lumen")) << download.reading;
  EXPECT_FALSE(download.Shows("Installing")) << download.reading;
  ExpectBarMatchesPercent(download);

  // The setup program's first report: from its next tick the page shows the install.
  ASSERT_TRUE(WaitForLog("[INFO] receive install progress = ", 60000)) << Log();
  const Page install = ShotShowing("main-install", {"Installing, about", "left"});
  EXPECT_FALSE(install.Shows("Downloading")) << install.reading;
  // The install phase fills the last part of the bar; the setup program's share may run ahead
  // of the percentage, never behind it.
  const double percent = install.Percent();
  EXPECT_GE(percent, 90) << install.png;
  EXPECT_GE(install.Filled() * 100, percent - 1.5) << install.png;
  EXPECT_GT(install.Filled(), download.Filled()) << install.png;

  // On success the finished page gives way at once to the product: the window hides, the
  // product starts and the installer ends.
  ASSERT_TRUE(WaitForLog("[INFO] QevWnd Install success.\n", 90000)) << Log();

  const qevtest::RunResult result = run.get();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(Log().find("[INFO] QevWnd CloseQEV, page_visible=[0][0][1][0][0].\n"), std::string::npos) << Log();
}

TEST_F(MainWindowOnScreenTest, FailedInstallsEndOnTheFailurePage) {
  StartSim();
  const std::string installer = Pack();
  std::future<qevtest::RunResult> run;
  const plat::HWND hwnd = Start(installer, "* delay_ms=20\n5037 exit=6\n5037 register=0\n", run);
  ASSERT_NE(hwnd, 0u) << Log();
  ASSERT_TRUE(plat::PostMessage(hwnd, qevwnd::WM_DOWNLOAD_START));
  ASSERT_TRUE(WaitForLog("[WARN] QevWnd OnInstall, last retry failed!", 90000)) << Log();
  const Page failed = ShotShowing(
      "main-failed", {"Installation failed", "If the installation failed, please try the following",
                      "Check your network connection", "Make sure there is enough free disk space",
                      "Run the installer again", "Download the full package",
                      "Leave your contact details and Corvane support will get back to you", "Get help", "Send report"});
  EXPECT_FALSE(failed.Shows("Downloading")) << failed.reading;
  ASSERT_TRUE(plat::PostMessage(hwnd, qevwnd::WM_APP_EXIT));
  const qevtest::RunResult result = run.get();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(Log().find("[INFO] QevWnd CloseQEV, page_visible=[0][0][0][1][0].\n"), std::string::npos) << Log();
}

// Hiding to the tray during the download: on a desktop without a session bus (so without a
// tray host) the window stays, as nothing would bring it back; with a host it hides, its
// balloon (with the product's icon) reaches the desktop's notifications, and a click on the
// balloon brings the window back.
class TrayOnScreenTest : public MainWindowOnScreenTest {
 protected:
  void HideDuringTheDownload(bool host) {
    uitest::PrivateSessionBus bus;
    uitest::FakeDesktop desktop;
    std::string why;
    if (host) {
      ASSERT_TRUE(bus.Start(why)) << why;
      ASSERT_TRUE(desktop.Start(bus.Address(), {true, true, true}, why)) << why;
    }
    StartSim(65536);
    const std::string installer = Pack();
    std::future<qevtest::RunResult> run;
    const plat::HWND hwnd =
        Start(installer, "* delay_ms=300\n5037 exe=lumen\n5037 version=1.2.3.9\n", run, host ? bus.Address() : "");
    ASSERT_NE(hwnd, 0u) << Log();
    ASSERT_TRUE(plat::PostMessage(hwnd, qevwnd::WM_DOWNLOAD_START));
    ASSERT_TRUE(WaitForLog("[INFO] QevWnd Download, create install thread.\n", 30000)) << Log();
    ASSERT_TRUE(plat::PostMessage(hwnd, qevwnd::WM_HIDE_TO_TRAY));
    if (!host) {
      // The request was turned down: the window goes on showing the download.
      ASSERT_TRUE(WaitForLog("[WARN] no session bus:", 5000)) << Log();
      ShotShowing("main-download-without-tray", {"Downloading, about"}, ProgressShown);
    } else {
      ASSERT_TRUE(qevtest::WaitUntil([&] { return !desktop.Notifications().empty(); }, 10000)) << Log();
      EXPECT_TRUE(qevtest::WaitUntil([&] { return !desktop.Items().empty(); }, 5000));
      const uitest::FakeDesktop::Notification n = desktop.Notifications()[0];
      EXPECT_EQ(n.imageWidth, 64);  // the product's icon, resource 101
      EXPECT_EQ(n.timeout, 1000);
      ui::Rect shown;
      EXPECT_TRUE(qevtest::WaitUntil([&] { return !uitest::ShownWindow(x, "^Corvane Lumen$", shown); }, 10000))
          << "the window is still mapped";
      const std::string hidden = ShotPath("main-download-in-tray");
      ASSERT_TRUE(uitest::CaptureScreen(x, hidden));
      EXPECT_FALSE(LooksPainted(hidden, why)) << why;
      desktop.Click(n.id);
      ASSERT_TRUE(qevtest::WaitUntil([&] { return !desktop.Closed().empty(); }, 10000)) << Log();
      ShotShowing("main-download-back-from-tray", {"Downloading, about"}, ProgressShown);
    }
    ASSERT_TRUE(plat::PostMessage(hwnd, qevwnd::WM_APP_EXIT));
    const qevtest::RunResult result = run.get();
    EXPECT_EQ(result.exitCode, 0) << result.err;
  }
};

TEST_F(TrayOnScreenTest, WithoutATrayHostTheWindowStays) { HideDuringTheDownload(false); }

TEST_F(TrayOnScreenTest, WithATrayHostTheWindowHidesAndItsBalloonBringsItBack) { HideDuringTheDownload(true); }

// The sample as it ships, in privacy-postponed mode: the download page at once, folded, then
// with its install settings unfolded by a click on "Settings", then the stop-download
// question that closes itself when the install phase begins.
TEST_F(MainWindowOnScreenTest, PrivacyPostponedDownloadPageFoldedAndUnfolded) {
  if (!uitest::XdoTool(x, {"version"})) FAIL() << "xdotool does not run on the screen (scripts/bootstrap installs it)";
  StartSim(24576);  // the settings are unfolded and the question asked while the download runs
  const std::string installer = Pack("");
  std::future<qevtest::RunResult> run;
  const plat::HWND hwnd = Start(installer, "* delay_ms=300\n5037 exe=lumen\n5037 version=1.2.3.9\n", run);
  ASSERT_NE(hwnd, 0u) << Log();
  ASSERT_TRUE(WaitForLog("[INFO] QevWnd Download, create install thread.\n", 30000)) << Log();
  const Page folded = ShotShowing("privacy-download-folded", {"Downloading, about", "Settings"}, ProgressShown);
  EXPECT_FALSE(folded.Shows("Install to")) << folded.reading;
  // The overlay's caption buttons lie on the main window's picture, not on white squares,
  // even without a compositor: a corner of the minimise button's square (536, 4)..(566, 34).
  uint32_t corner = 0;
  ASSERT_TRUE(uitest::Png(folded.png).Pixel(folded.window.left + 537, folded.window.top + 5, corner));
  EXPECT_NE(corner & 0xffffffu, 0xffffffu) << "the overlay's button sits on a white square";

  // "Settings" sits at (472..562, 372..394) of the window.
  ASSERT_TRUE(uitest::XdoTool(x, {"mousemove", "--sync", std::to_string(folded.window.left + 517),
                                  std::to_string(folded.window.top + 383), "click", "1"}));
  ASSERT_TRUE(WaitForLog("[INFO] showInstallArea_PrivacyMode, completed, new state=[1], new height=[456].\n", 5000))
      << Log();
  const Page unfolded = ShotShowing("privacy-download-unfolded",
                                    {"Downloading, about", "Settings", "Install to:", "opt Corvane Corvane Lumen",
                                     "Change", "Space needed", "Space available"},
                                    [](const Page& p) { return p.window.Height() == 456 && ProgressShown(p); });
  EXPECT_EQ(unfolded.window.Height(), 456);

  // The overlay's close asks before the download is lost; left open, the question goes away
  // by itself once the install phase begins, and the run goes on to the product's start.
  ASSERT_TRUE(plat::PostMessage(hwnd, qevwnd::WM_PRIVACY_CLOSE));
  ASSERT_TRUE(WaitForLog("[INFO] OnClose_PrivacyMode_Download, no redeem dialog, show confirm dialog.\n", 5000))
      << Log();
  // The question is a window of its own, titled with it.
  const Page prompt = ShotShowing("privacy-stop-prompt",
                                  {"Quit the installation?", "The download is",
                                   "complete. If you quit now, the installation stops. Do you really want to quit?",
                                   "Quit Continue installing"},
                                  nullptr, "^Quit the installation\\?$");
  EXPECT_LT(prompt.window.Width(), unfolded.window.Width());
  // The captures are read closer once the question is up, as the download goes on meanwhile.
  ExpectBarMatchesPercent(folded);
  ExpectBarMatchesPercent(unfolded);
  // The question's percentage is the page's when it was asked: not below the unfolded shot's,
  // not above what the page shows behind the question.
  std::string why;
  const double asked = uitest::PercentIn(prompt.reading);
  const double behind = uitest::PercentIn(
      uitest::OcrText(prompt.png, why, uitest::OnScreen(unfolded.window, kProgressValue), uitest::OcrMode::kLine));
  EXPECT_GE(asked, unfolded.Percent()) << prompt.reading;
  EXPECT_LE(asked, behind) << prompt.png;
  ASSERT_TRUE(WaitForLog("[INFO] ProgressCheckTimerProc, sent WM_CLOSE to message box", 60000)) << Log();
  ASSERT_TRUE(WaitForLog("[INFO] OnClose_PrivacyMode_Download, user cancelled exit (no redeem).\n", 5000)) << Log();

  const qevtest::RunResult result = run.get();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(Log().find("[INFO] privacy mode auto run, open product page.\n"), std::string::npos) << Log();
}

}  // namespace
