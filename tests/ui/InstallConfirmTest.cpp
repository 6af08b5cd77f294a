// The install confirmation: its rows from the title's height, its countdown, the folder
// change from inside it, and what the main window does with its answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "PromptFixture.h"
#include "QevWndDialogFixture.h"
#include "manager/DownTask.h"
#include "manager/ManagerFixture.h"
#include "platform/Folders.h"
#include "ui/QevWndMessages.h"
#include "ui/dialogs/InstallConfirmLayout.h"
#include "ui/dialogs/InstallConfirmWnd.h"

namespace {

using ui::Rect;

TEST(InstallConfirmLayoutTest, RowsFollowTheTitleAndTheButtonItsText) {
  struct Case {
    int titleHeight, textWidth;
    int h;
    Rect install;
    int windowHeight;
  } cases[] = {
      {0, 100, 24, {290, 130, 420, 158}, 176},   // not measured: one line of 24
      {21, 40, 21, {328, 127, 420, 155}, 173},   // a short text: 92 at least
      {42, 100, 42, {290, 148, 420, 176}, 194},  // two lines push the rows down
      {10, 600, 10, {30, 116, 420, 144}, 166},   // a long text: 390 at most; never below 166
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.titleHeight);
    const dialogs::InstallConfirmLayout l = dialogs::LayOutInstallConfirm(c.titleHeight, c.textWidth);
    EXPECT_EQ(l.titleHeight, c.h);
    EXPECT_EQ(l.title, (Rect{106, 22, 420, 22 + c.h}));
    EXPECT_EQ(l.icon, (Rect{30, 22, 86, 78}));
    EXPECT_EQ(l.folderFrame, (Rect{106, c.h + 46, 420, c.h + 78}));
    EXPECT_EQ(l.pathField, (Rect{107, c.h + 47, 387, c.h + 77}));
    EXPECT_EQ(l.divider, (Rect{388, c.h + 46, 389, c.h + 78}));
    EXPECT_EQ(l.browse, (Rect{392, c.h + 50, 416, c.h + 74}));
    EXPECT_EQ(l.install, c.install);
    EXPECT_EQ(l.window, (ui::Size{450, c.windowHeight}));
  }
}

TEST(InstallConfirmLayoutTest, DisplayPathTakesOnlySafeFolderNames) {
  struct Case {
    const wchar_t *base, *brand, *product, *display;
  } cases[] = {
      {L"/data/apps", L"Corvane", L"Lumen", L"/data/apps/Corvane/Lumen/"},
      {L"/data/apps/", L"", L"Lumen", L"/data/apps/Lumen/"},
      {L"/data/apps/", L"Corvane", L"", L"/data/apps/Corvane/"},
      {L"/data/apps/", L"..", L"a/b", L"/data/apps/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dialogs::InstallDisplayPath(c.base, c.brand, c.product), c.display) << c.brand << L"|" << c.product;
  }
  EXPECT_EQ(dialogs::CountdownText(L"Install now", 7), L"Install now (7s)");
}

class InstallConfirmWndTest : public uitest::QevWndDialogTest {
 protected:
  void SetUp() override {
    QevWndDialogTest::SetUp();
    ASSERT_TRUE(plat::CreateFolderTree(box.Path("/data/")));
    mgr.m_runConfig.InstallPath = plat::Utf8ToWide(box.Path("/data/"));
  }
  void Tick(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      Advance(1000);
      ui::RunPending(loop);
    }
  }
  static std::wstring InstallText(ui::CWindowUI& dlg) { return dlg.FindControl(L"btn_install")->GetText(); }
};

// Ten ticks confirm the folder by themselves; the button counts down on the way.
TEST_F(InstallConfirmWndTest, CountdownConfirmsAfterTenTicks) {
  QevWnd wnd(context, mgr, lang);
  // Raised at the install phase, when the preparation no longer writes what its check reads.
  ASSERT_TRUE(CreateWithoutPreparation(wnd));
  std::vector<std::wstring> texts;
  bool openAfterNine = false, topmost = false, gateClosed = false;
  ui::AnswerNextModal(backend, [&](ui::CWindowUI& dlg) {
    topmost = ui::CHeadlessBackend::SurfaceOf(dlg)->IsTopmost();
    gateClosed = !mgr.InstallAllowed();
    texts.push_back(InstallText(dlg));
    Tick(1);
    texts.push_back(InstallText(dlg));
    Tick(8);
    texts.push_back(InstallText(dlg));
    openAfterNine = dlg.IsWindowVisible();
    Tick(1);
  });
  mgr.m_product.PrivacyPost = L"1";  // the install gate only closes in this mode
  EXPECT_TRUE(wnd.ShowInstallConfirmationDlg());
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"Install now (10s)", L"Install now (9s)", L"Install now (1s)"}));
  EXPECT_TRUE(openAfterNine);
  EXPECT_TRUE(topmost);
  EXPECT_TRUE(gateClosed);
  EXPECT_TRUE(mgr.InstallAllowed());
  EXPECT_EQ(mgr.m_runConfig.InstallPath, plat::Utf8ToWide(box.Path("/data/")));
  const std::string log = Log();
  EXPECT_NE(log.find("[INFO] ShowInstallConfirmationDlg: begin."), std::string::npos);
  EXPECT_NE(log.find("[INFO] CInstallConfirmWnd: installPath=[" + box.Path("/data/") + "]"), std::string::npos);
  EXPECT_NE(log.find("[INFO] CInstallConfirmWnd::InitWindow: titleH="), std::string::npos);
  EXPECT_NE(log.find("[INFO] ShowInstallConfirmationDlg: confirmed path=[" + box.Path("/data/") + "]."),
            std::string::npos);
  EXPECT_NE(log.find("[INFO] ShowInstallConfirmationDlg: end, confirmed=[1]."), std::string::npos);
}

// Browsing at tick 4 stops the clock; the countdown goes on at 6 with the new folder.
TEST_F(InstallConfirmWndTest, BrowsingPausesTheCountdownAndChangesTheFolder) {
  ASSERT_TRUE(plat::CreateFolderTree(box.Path("/srv/apps/")));
  QevWnd wnd(context, mgr, lang);
  // Raised at the install phase, when the preparation no longer writes what its check reads.
  ASSERT_TRUE(CreateWithoutPreparation(wnd));
  backend.RecordingShell().folderAnswers = {plat::Utf8ToWide(box.Path("/srv/apps"))};
  std::wstring afterBrowse, shownPath;
  int ticksAfterBrowse = 0;
  ui::AnswerNextModal(backend, [&](ui::CWindowUI& dlg) {
    Tick(4);
    Advance(600);  // part of a second passes before the click
    ASSERT_TRUE(ui::ClickControl(dlg, L"btn_browse"));
    afterBrowse = InstallText(dlg);
    shownPath = dlg.FindControl(L"edit_path")->GetText();
    Advance(500);  // a full period starts at the click, so nothing is due here
    ui::RunPending(loop);
    EXPECT_EQ(InstallText(dlg), L"Install now (6s)");
    while (dlg.IsWindowVisible() && ticksAfterBrowse < 20) {
      Tick(1);
      ++ticksAfterBrowse;
    }
  });
  EXPECT_TRUE(wnd.ShowInstallConfirmationDlg());
  EXPECT_EQ(afterBrowse, L"Install now (6s)");
  EXPECT_EQ(shownPath, plat::Utf8ToWide(box.Path("/srv/apps/Corvane/Lumen/")));
  EXPECT_EQ(ticksAfterBrowse, 6);
  EXPECT_EQ(mgr.m_runConfig.InstallPath, plat::Utf8ToWide(box.Path("/srv/apps/")));
  EXPECT_EQ(wnd.FindControl(L"edit_install_dir")->GetText(), plat::Utf8ToWide(box.Path("/srv/apps/Corvane/Lumen/")));
}

// The install button and a close by the system confirm at once.
TEST_F(InstallConfirmWndTest, InstallButtonAndSystemCloseConfirm) {
  QevWnd wnd(context, mgr, lang);
  // Raised at the install phase, when the preparation no longer writes what its check reads.
  ASSERT_TRUE(CreateWithoutPreparation(wnd));
  for (bool systemClose : {false, true}) {
    ui::AnswerNextModal(backend, [&](ui::CWindowUI& dlg) {
      Tick(2);
      if (systemClose) {
        dlg.PostSystemClose();
      } else {
        EXPECT_TRUE(ui::ClickControl(dlg, L"btn_install"));
      }
    });
    EXPECT_TRUE(wnd.ShowInstallConfirmationDlg()) << systemClose;
  }
}

// The confirmation as the install worker raises it, in a window whose workers run: the test
// stands in for the engine (the package's name, its digest matched, its end) and for the
// setup program, which fails once (terminated, retried after a second) and then succeeds.
// The confirmation comes once a run, only in privacy-postponed mode with the confirmation
// switched on, only once the install phase is reached, and the setup program waits for it.
class InstallConfirmationFlowTest : public uitest::PromptTest {
 protected:
  void SetUp() override {
    PromptTest::SetUp();
    ASSERT_TRUE(plat::CreateFolderTree(box.Path("/opt/")));
    mgr.m_strConfigFolder = box.Path("/var/cache/Corvane/");
    ASSERT_TRUE(plat::CreateFolderTree(mgr.m_strConfigFolder));
    // An embedded https address: trusted without a digest, so the preparation makes the
    // product's task and the download worker hands it to the engine.
    mgr.m_product.Url_Down = mgr.m_product.Url_Down_x64 = L"https://127.0.0.1:9/lumen-setup.exe";
    mgr.SetDownloaderManagerForTesting(std::make_unique<qevtest::RecordingDownloader>());
    mgr.SetSetupRunnerForTesting([this](const std::string&, const std::wstring&) { return ++m_setupRuns == 1 ? 6 : 0; });
  }
  void TearDown() override {
    mgr.SetDownloaderManagerForTesting(nullptr);
    PromptTest::TearDown();
  }
  std::atomic<int> m_setupRuns{0};
};

TEST_F(InstallConfirmationFlowTest, RaisedOnceAtTheInstallPhaseInPrivacyModeWithTheSetupHeld) {
  using namespace std::chrono_literals;
  const struct Case {
    const char* what;
    const wchar_t* privacyPost;
    const wchar_t* confirmation;
    bool asked;
  } cases[] = {
      {"privacy-postponed, confirmation on", L"1", L"1", true},
      {"privacy-postponed, confirmation off", L"1", L"0", false},
      {"normal mode, confirmation on", L"0", L"1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    simpleLog::ResetForTesting();
    simpleLog::Create("cvQEV.log");
    m_setupRuns = 0;
    mgr.m_vecTasks.clear();  // the preparation makes them anew
    mgr.m_product.PrivacyPost = c.privacyPost;
    mgr.m_product.InstallationConfirmation = c.confirmation;
    // Each confirmation shown: whether the setup program had run by then and after it was
    // left open for longer than one round of the install worker; then it is confirmed.
    std::vector<std::string> shown;
    std::vector<int> runsAtOpen, runsAfterHold;
    for (int i = 0; i < 2; ++i) {
      ui::AnswerNextModal(backend, [&](ui::CWindowUI& dlg) {
        shown.push_back(dlg.GetWindowClassName());
        runsAtOpen.push_back(m_setupRuns);
        std::this_thread::sleep_for(1500ms);
        runsAfterHold.push_back(m_setupRuns);
        EXPECT_TRUE(ui::ClickControl(dlg, L"btn_install"));
      });
    }
    QevWnd wnd(context, mgr, lang);
    CreatePrepared(wnd);
    if (c.privacyPost == std::wstring(L"0")) plat::PostMessage(wnd.GetHWND(), qevwnd::WM_DOWNLOAD_START);
    bool prepare = false, download = false, install = false;
    ASSERT_TRUE(PumpUntil([&] { return wnd.WorkersStarted(prepare, download, install) && install; }, 20s)) << Log();
    ASSERT_EQ(mgr.m_vecTasks.size(), 1u);
    const int32_t id = mgr.m_vecTasks[0].nTaskId;

    // 39 % of the bytes (progress 78 in privacy-postponed mode, 27 in the normal one): short
    // of the install phase. Rounds of the install worker go by without a confirmation.
    wnd.OnDownloadProgress(100, 39, 1, 1);
    EXPECT_FALSE(PumpUntil([&] { return !shown.empty(); }, 1500ms));

    // Every byte there (90 and 70): the install phase; the package named, matched, finished.
    wnd.OnDownloadProgress(100, 100, 1, 1);
    mgr.OnFileName(id, L"lumen-setup.exe");
    box.WriteFile("/var/cache/Corvane/lumen-setup.exe", "setup");
    mgr.OnMd5Matched(id);
    mgr.OnFinished(id, 0);
    // Installed after one retry of the terminated setup program.
    ASSERT_TRUE(PumpUntil([&] { return Logged("[INFO] QevWnd Install success."); }, 30s)) << Log();
    EXPECT_EQ(m_setupRuns, 2);
    EXPECT_TRUE(Logged("[INFO] QevWnd OnInstall, retry=[1/2], total_retry=[1].")) << Log();
    ASSERT_EQ(shown.size(), c.asked ? 1u : 0u);
    EXPECT_EQ(Logged("[INFO] Install: showing installation confirmation dialog."), c.asked);
    if (c.asked) {
      EXPECT_EQ(shown[0], "qev_installconfirm");
      EXPECT_EQ(runsAtOpen[0], 0);
      EXPECT_EQ(runsAfterHold[0], 0);  // held while the confirmation was open
      const std::string log = Log();
      EXPECT_LT(log.find("[INFO] Install: installation confirmation dialog closed."),
                log.find("[INFO] QevMgr InstallTask pid: "));
    }
    backend.DropModalAnswers();
    plat::PostMessage(wnd.GetHWND(), plat::WM_APP_EXIT);
    ui::RunPending(loop);
  }
}

}  // namespace
