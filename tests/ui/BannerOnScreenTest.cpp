// The web banner of the packed installer on a real screen (a private Xvfb) with WebKitGTK:
// the simulator's banner page loads and shows over the download page's picture, a click on
// its button goes through the page bridge to the desktop's opener (a recording fake of
// xdg-open), the installer's CVAppInvoke reaches the page, and a banner whose page fails
// never shows. Screens go to build/screenshots/.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <vector>

#include "platform/Process.h"
#include "platform/Window.h"
#include "support/MakerSim.h"
#include "support/SampleInstall.h"
#include "support/Sandbox.h"
#include "support/WaitUntil.h"
#include "ui/QevWndMessages.h"
#include "ui/ScreenSession.h"
#include "ui/ScreenText.h"

namespace {

constexpr uint32_t kButtonBlue = 0x1398F0;  // the banner page's button, (200, 228)-(400, 272)

// How many pixels of the area of a picture are darker than the given red (text on a white page).
int DarkPixels(const std::string& png, const ui::Rect& area, int below = 128) {
  const uitest::Png picture(png);
  int n = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      uint32_t c = 0xFFFFFF;
      if (picture.Pixel(x, y, c) && int((c >> 16) & 0xFF) < below) ++n;
    }
  }
  return n;
}

std::string Unescape(const std::string& query) {
  std::string out;
  for (size_t i = 0; i < query.size(); ++i) {
    if (query[i] == '%' && i + 2 < query.size()) {
      out += static_cast<char>(std::stoi(query.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += query[i] == '+' ? ' ' : query[i];
    }
  }
  return out;
}

class BannerOnScreenTest : public ::testing::Test {
 protected:
  uitest::XvfbServer x;
  qevtest::Sandbox box;
  qevtest::MakerSim sim;
  std::string package;
  std::future<qevtest::RunResult> run;
  plat::HWND hwnd = 0;
  bool flatpakInfoBefore = access("/.flatpak-info", F_OK) == 0;
  bool sessionBus = true;  // the installer gets the screen session's (unreachable) bus address

  void SetUp() override {
    std::string why;
    if (!x.Start(why)) FAIL() << "no screen for this test: " << why;
    if (access("/usr/bin/import", X_OK) != 0) FAIL() << "ImageMagick's import is not installed (scripts/bootstrap installs it)";
    if (access("/usr/bin/xdotool", X_OK) != 0) FAIL() << "xdotool is not installed (scripts/bootstrap installs it)";
    if (!WebKitPresent()) FAIL() << "WebKitGTK 4.1 is not installed (scripts/bootstrap installs it)";
    package = qevtest::PackSetupPackage(box);
    ASSERT_FALSE(package.empty());
    qevtest::RecordDesktopOpener(box);
  }
  void TearDown() override {
    if (hwnd) plat::PostMessage(hwnd, qevwnd::WM_APP_EXIT);
    if (run.valid()) {
      const qevtest::RunResult result = run.get();
      EXPECT_EQ(result.exitCode, 0) << result.err;
    }
    // The web engine's sandboxes run as root must leave nothing on the machine; this file
    // would make every program here take itself for a Flatpak app.
    if (!flatpakInfoBefore) {
      EXPECT_NE(access("/.flatpak-info", F_OK), 0) << "the installer left /.flatpak-info behind";
    }
  }

  static bool WebKitPresent() {
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
      if (access((std::string(dir) + "/libwebkit2gtk-4.1.so.0").c_str(), R_OK) == 0) return true;
    }
    return false;
  }

  // The sample product, its banner at <sim>/banner.html answered as bannerRoute says; the
  // package comes slowly, so the download page stays up: a few of its ranges crawl, and the
  // listener's other threads stay free for the pages.
  // privacyPost and fields: as PackSampleInstaller takes them ("0" for the start page).
  void StartInstaller(const std::string& bannerRoute, const std::string& privacyPost = "",
                      const std::map<std::string, std::string>& fields = {}) {
    ASSERT_TRUE(sim.Start(qevtest::SampleScenario(package, bannerRoute +
                                                               "[route GET /banner/*]\ntext = ok\n"
                                                               "[route GET /lumen/whats-new]\ntext = ok\n"
                                                               "[fault]\nmethod = GET\npath = /pkg/product.exe\nrange = yes\ntimes = 6\nrate = 2048\n")))
        << sim.Error();
    qevtest::PointAnalyticsAt(box, sim);
    const std::string installer = qevtest::PackSampleInstaller(box, sim, "data/skin", privacyPost, fields);
    ASSERT_FALSE(installer.empty());
    std::map<std::string, std::string> env = qevtest::InstallerEnv(box, x.Environment(), "* delay_ms=800\n5037 exe=lumen\n");
    env["PKEXEC_UID"] = "65534";  // the desktop user the pages open as
    for (const auto& [key, value] : extraEnv) env[key] = value;
    if (!sessionBus) {
      env.erase("DBUS_SESSION_BUS_ADDRESS");
      // Without an address a bus client would start a bus of its own; this one cannot.
      box.WriteFile("/bin/dbus-launch", "#!/bin/sh\nexit 1\n");
      chmod(box.Path("/bin/dbus-launch").c_str(), 0755);
    }
    env["QEV_HEADLESS"] = "";
    hwnd = qevtest::StartInstaller(box, installer, env, 180000, run);
    loopStarted = std::chrono::steady_clock::now();
    ASSERT_NE(hwnd, 0u) << Log();
  }

  // The banner is asked for as privacy-postponed mode asks for it: WM_BANNER_LOAD, then the
  // download page.
  void LoadBanner() {
    ASSERT_TRUE(plat::PostMessage(hwnd, qevwnd::WM_BANNER_LOAD));
    ASSERT_TRUE(plat::PostMessage(hwnd, qevwnd::WM_DOWNLOAD_START));
    loadPosted = std::chrono::steady_clock::now();
  }

  std::string Log() const { return qevtest::InstallerLog(box); }
  bool WaitForLog(const std::string& line, int timeoutMs) { return qevtest::WaitForInstallerLog(box, line, timeoutMs); }
  std::vector<std::string> Reports(const std::string& path) const {
    std::vector<std::string> texts;
    for (const qevtest::RecordedRequest& r : sim.Requests()) {
      if (r.path == path && r.query.rfind("text=", 0) == 0) texts.push_back(Unescape(r.query.substr(5)));
    }
    return texts;
  }

  // The window's top-left corner on the screen.
  bool WindowOrigin(int& left, int& top) {
    ui::Rect window;
    if (!uitest::ShownWindow(x, "^Corvane Lumen$", window)) return false;
    left = window.left;
    top = window.top;
    return true;
  }
  // Captures build/screenshots/<name>.png until done holds for the capture, within timeoutMs;
  // whether it did.
  bool ShotUntil(const std::string& name, const std::function<bool(const std::string& png)>& done,
                 int timeoutMs = 15000) {
    return qevtest::WaitUntil([&] { return done(Shot(name)); }, timeoutMs);
  }
  std::string Shot(const std::string& name) {
    const std::string png = uitest::ScreenshotFile(name);
    EXPECT_TRUE(uitest::CaptureScreen(x, png)) << name;
    return png;
  }

  std::chrono::steady_clock::time_point loopStarted, loadPosted;
  std::map<std::string, std::string> extraEnv;  // more environment for the installer
};

// Every file below folder, as paths relative to it.
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    out.push_back(e.path().string().substr(folder.size()));
  }
  return out;
}

// A page of another site in a frame of the banner asks the bridge as a page can: the
// request made up without and with a guessed token, and the top page's function. None of it
// gets an answer and nothing is opened.
TEST_F(BannerOnScreenTest, AFrameOfAnotherSiteGetsNoBridgeAnswer) {
  const std::string probe =
      "<html><body><script>"
      "var q = encodeURIComponent('{\"action\":\"CV_APP_OPEN_BROWSER\",\"mode\":\"h5_to_app\",\"url\":\"http://127.0.0.1:9/x\"}');"
      "function ask(u) { try { var x = new XMLHttpRequest(); x.open('GET', u, false); x.send();"
      " return 'status ' + x.status + ' ' + x.responseText; } catch (e) { return 'error ' + e.name; } }"
      "var r = ask('qev-bridge://call/?' + q) + ' | ' + ask('qev-bridge://call/?t=0&a=' + q);"
      "try { r += ' | ' + window.top.external.CVClientFunction(decodeURIComponent(q)); } catch (e) { r += ' | error ' + e.name; }"
      "new Image().src = '/probe/answered?text=' + encodeURIComponent(r);"
      "</script></body></html>";
  ASSERT_NO_FATAL_FAILURE(StartInstaller(
      "[listener other]\naddress = 127.0.0.2\n"
      "[route GET /banner.html]\ncontent_type = text/html\n"
      "text = <html><body style=\"margin:0\"><iframe src=\"${url:other}/probe.html\" width=\"600\" height=\"330\"></iframe></body></html>\n"
      "[route GET /probe.html]\nlisteners = other\ncontent_type = text/html\ntext = " + probe + "\n"
      "[route GET /probe/*]\nlisteners = other\ntext = ok\n"));
  LoadBanner();
  ASSERT_TRUE(WaitForLog("[INFO] DocumentComplete, show banner immediately.\n", 60000)) << Log();
  ASSERT_TRUE(qevtest::WaitUntil([&] { return !Reports("/probe/answered").empty(); }, 30000)) << Log();
  Shot("banner-foreign-frame");
  const std::string answered = Reports("/probe/answered")[0];
  EXPECT_EQ(answered.find("sesssion_id"), std::string::npos) << answered;
  EXPECT_EQ(answered.find("status 200"), std::string::npos) << answered;
  EXPECT_NE(Log().find("[WARN] page bridge: call refused (no token of this view)"), std::string::npos) << Log();
  // The probe reports once its calls have returned, and an opening is decided and logged
  // inside the call: by now one would be in the log.
  EXPECT_EQ(Log().find("CVClientFunction, open url="), std::string::npos) << Log();
  EXPECT_EQ(box.ReadFile("/opened.txt"), "");
}

// Pages cannot write files into root's home: a scripted <a download>, an attachment and an
// answer the view cannot show are refused or cancelled, with nobody's action needed.
TEST_F(BannerOnScreenTest, PagesCannotSaveFiles) {
  const std::string home = box.Path("/home-of-root");
  std::filesystem::create_directories(home);
  extraEnv = {{"HOME", home},
              {"XDG_CACHE_HOME", box.Path("/xdg/cache")},
              {"XDG_DATA_HOME", box.Path("/xdg/data")},
              {"XDG_CONFIG_HOME", box.Path("/xdg/config")}};
  ASSERT_NO_FATAL_FAILURE(StartInstaller(
      "[route GET /banner.html]\ncontent_type = text/html\n"
      "text = <html><body><a id=\"d\" href=\"/files/scripted.txt\" download=\"scripted.txt\">get</a>"
      "<iframe src=\"/files/attached.html\" width=\"20\" height=\"20\"></iframe>"
      "<iframe src=\"/files/binary.bin\" width=\"20\" height=\"20\"></iframe>"
      "<script>document.getElementById('d').click();</script></body></html>\n"
      "[route GET /files/scripted.txt]\ncontent_type = text/plain\ntext = scripted\n"
      "[route GET /files/attached.html]\ncontent_type = text/html\n"
      "header = Content-Disposition: attachment; filename=attached.html\ntext = <p>attached</p>\n"
      "[route GET /files/binary.bin]\ncontent_type = application/octet-stream\ntext = binary\n"));
  LoadBanner();
  ASSERT_TRUE(WaitForLog("[INFO] DocumentComplete, show banner immediately.\n", 60000)) << Log();
  // The scripted download may be cancelled before it asks anything of the server.
  EXPECT_TRUE(WaitForLog("[WARN] web view: download cancelled, url=[" + sim.BaseUrl("cdn") + "/files/scripted.txt].", 20000))
      << Log();
  for (const char* path : {"/files/attached.html", "/files/binary.bin"}) {
    EXPECT_TRUE(qevtest::WaitUntil([&] {
      for (const qevtest::RecordedRequest& r : sim.Requests()) {
        if (r.path == path) return true;
      }
      return false;
    }, 20000)) << path;
  }
  // Both answers were turned away before a byte was written; only then is the home looked at.
  for (const char* path : {"/files/attached.html", "/files/binary.bin"}) {
    EXPECT_TRUE(WaitForLog("[WARN] web view: answer not shown and not saved, url=[" + sim.BaseUrl("cdn") + path + "].",
                           20000))
        << Log();
  }
  Shot("banner-downloads");
  EXPECT_EQ(FilesBelow(home), std::vector<std::string>{});
}

TEST_F(BannerOnScreenTest, BannerPageShowsAndItsButtonOpensTheAddressThroughTheBridge) {
  ASSERT_NO_FATAL_FAILURE(StartInstaller("[route GET /banner.html]\npage = banner\n"));
  LoadBanner();
  // WebKit's first page under Xvfb and the sanitizers takes seconds, not minutes.
  ASSERT_TRUE(WaitForLog("[INFO] DocumentComplete, show banner immediately.\n", 60000)) << Log();
  const auto shown = std::chrono::steady_clock::now();
  ASSERT_TRUE(qevtest::WaitUntil([&] { return !Reports("/banner/invoked").empty(); }, 15000));
  std::printf("banner shown %lld ms after WM_BANNER_LOAD, %lld ms after the message loop started\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(shown - loadPosted).count()),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(shown - loopStarted).count()));
  EXPECT_EQ(Reports("/banner/invoked")[0],
            R"({"action":"CV_APP_SHOW_CONTENT","mode":"app_no_resp","session_id":"1234567","version":"1.0","params":{}})");

  int left = 0, top = 0;
  ASSERT_TRUE(WindowOrigin(left, top));
  // The page painted: its button over the picture, and the page as it was on the capture
  // before (its text and fonts have come).
  const ui::Rect page{left, top, left + 600, top + 330};
  const std::string previous = uitest::ScreenshotFile("banner-shown-previous");
  const auto settled = [&](const std::string& shot) {
    uint32_t button = 0;
    const bool done = uitest::Png(shot).Pixel(left + 212, top + 250, button) && button == kButtonBlue &&
                      uitest::DifferingPixels(previous, shot, page) == 0;
    std::filesystem::copy_file(shot, previous, std::filesystem::copy_options::overwrite_existing);
    return done;
  };
  EXPECT_TRUE(ShotUntil("banner-shown", settled)) << "the banner page's button, not the picture behind it";
  const std::string png = uitest::ScreenshotFile("banner-shown");

  // A right click on the banner opens no menu. A menu would take the pointer, so the left
  // click that follows reaching the page says none was open; the screen below the pointer
  // stays as it was.
  ASSERT_TRUE(uitest::XdoTool(x, {"mousemove", "--sync", std::to_string(left + 60), std::to_string(top + 40), "click", "3"}));
  ASSERT_TRUE(uitest::XdoTool(x, {"mousemove", "--sync", std::to_string(left + 300), std::to_string(top + 250), "click", "1"}));
  ASSERT_TRUE(qevtest::WaitUntil([&] { return !Reports("/banner/answered").empty(); }, 15000))
      << "the click after the right click did not reach the page";
  const std::string menu = Shot("banner-right-click");
  EXPECT_EQ(uitest::DifferingPixels(png, menu, {left + 60, top + 40, left + 260, top + 220}), 0);
  EXPECT_EQ(Reports("/banner/answered")[0],
            R"({"status":200,"msg":"","sesssion_id":"1234567","action":"CV_APP_OPEN_BROWSER","result":"ok"})");
  ASSERT_TRUE(qevtest::WaitUntil([&] { return !box.ReadFile("/opened.txt").empty(); }, 10000));
  EXPECT_TRUE(std::regex_match(box.ReadFile("/opened.txt"),
                               std::regex(sim.BaseUrl("cdn") + "/lumen/whats-new\\?_t=[0-9]+\\n")))
      << box.ReadFile("/opened.txt");

  // The download flow leaves the page alone once it is loaded. A call of the test's own, posted
  // after the flow's banner step, runs after any call of the window's through the same view:
  // once it has arrived, the page had been called only at its show.
  ASSERT_TRUE(WaitForLog("[INFO] QevWnd Download, banner url=[", 30000)) << Log();
  const size_t before = Reports("/banner/invoked").size();
  ASSERT_TRUE(plat::PostMessage(hwnd, qevwnd::WM_BANNER_SHOW));
  ASSERT_TRUE(qevtest::WaitUntil([&] { return Reports("/banner/invoked").size() > before; }, 15000));
  EXPECT_EQ(before, 1u);
  EXPECT_EQ(Reports("/banner/invoked").size(), 2u);
  Shot("banner-after-click");
  // Root with a session bus: the engine's sandbox would leave /.flatpak-info on the system.
  EXPECT_NE(Log().find("[INFO] web views, sandbox=[0].\n"), std::string::npos) << Log();
}

// Without a session bus the web engine's sandbox is on wherever bubblewrap runs.
TEST_F(BannerOnScreenTest, BannerWhosePageFailsNeverShows) {
  sessionBus = false;
  ASSERT_NO_FATAL_FAILURE(StartInstaller("[route GET /banner.html]\nstatus = 404\npage = banner\n"));
  LoadBanner();
  ASSERT_TRUE(WaitForLog("[WARN] banner navigation error, url=[", 60000)) << Log();
  ASSERT_TRUE(WaitForLog("[INFO] QevWnd Download, banner url=[", 30000)) << Log();
  // Whatever the view reports after the failure comes to the window's loop with it; once the
  // progress row has moved on a tick, the loop is past it.
  int left = 0, top = 0;
  ASSERT_TRUE(WindowOrigin(left, top));
  const ui::Rect progressRow{left + 24, top + 338, left + 576, top + 358};
  const std::string before = Shot("banner-failed-before-tick");
  EXPECT_TRUE(ShotUntil("banner-failed", [&](const std::string& shot) {
    return uitest::DifferingPixels(before, shot, progressRow) > 0;
  }, 10000)) << "the progress row did not tick";
  EXPECT_EQ(Log().find("[INFO] DocumentComplete, show banner immediately."), std::string::npos) << Log();
  EXPECT_TRUE(Reports("/banner/invoked").empty());
  const std::string png = uitest::ScreenshotFile("banner-failed");
  uint32_t pixel = 0;
  ASSERT_TRUE(uitest::Png(png).Pixel(left + 212, top + 250, pixel));
  EXPECT_NE(pixel, kButtonBlue) << "the picture stays";
  const std::string bwrap = plat::FindProgram("bwrap");
  const bool bwrapRuns = !bwrap.empty() &&
      qevtest::RunProgram({bwrap, "--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", "true"}).exitCode == 0;
  EXPECT_NE(Log().find(bwrapRuns ? "[INFO] web views, sandbox=[1].\n" : "[INFO] web views, sandbox=[0].\n"), std::string::npos)
      << Log();
}

// The licence view under the start page: the simulator's licence page (navigated and
// refreshed at once, as the window does), with the engine's own context menu. Without an
// agreement address of its own the link unfolds the view instead of opening a browser.
TEST_F(BannerOnScreenTest, LicenceViewShowsItsPageAndKeepsTheEnginesMenu) {
  ASSERT_NO_FATAL_FAILURE(
      StartInstaller("[route GET /license.html]\npage = licence\n", "0", {{"UserAgreementUrl", ""}}));
  int left = 0, top = 0;
  ASSERT_TRUE(qevtest::WaitUntil([&] { return WindowOrigin(left, top); }, 15000));
  // "License Agreement" in the agreement line, clicked once its text is painted under the point.
  const auto linkShown = [&](const std::string& shot) {
    return DarkPixels(shot, {left + 395, top + 332, left + 440, top + 348}, 200) > 20;  // grey text
  };
  ASSERT_TRUE(ShotUntil("licence-start", linkShown)) << "the start page's licence link is not painted";
  // The view asks for its page right after the window came up.
  ASSERT_TRUE(qevtest::WaitUntil([&] {
    for (const qevtest::RecordedRequest& r : sim.Requests()) {
      if (r.path == "/license.html") return true;
    }
    return false;
  }, 15000)) << "the licence view asked for no page";
  ASSERT_TRUE(uitest::XdoTool(x, {"mousemove", "--sync", std::to_string(left + 410), std::to_string(top + 340), "click", "1"}));
  ASSERT_TRUE(WaitForLog("[INFO] ShowExtendAera, flag=[2].", 10000)) << "the click missed the licence link";
  // Text of the page in the view (16,401)-(584,533), not an empty white view, once loaded.
  EXPECT_TRUE(ShotUntil("licence-view", [&](const std::string& shot) {
    return DarkPixels(shot, {left + 20, top + 405, left + 580, top + 530}) > 500;
  }))
      << "the licence page's text did not show";
  const std::string png = uitest::ScreenshotFile("licence-view");
  ASSERT_TRUE(uitest::XdoTool(x, {"mousemove", "--sync", std::to_string(left + 300), std::to_string(top + 470), "click", "3"}));
  const ui::Rect below{left + 300, top + 470, left + 400, top + 530};
  EXPECT_TRUE(ShotUntil("licence-view-menu",
                        [&](const std::string& shot) { return uitest::DifferingPixels(png, shot, below) > 500; }, 10000))
      << "no menu under the pointer";
  ASSERT_TRUE(uitest::XdoTool(x, {"key", "Escape"}));
}

}  // namespace
