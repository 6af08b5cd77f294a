// The install confirmation: its rows from the title's height, its countdown, the folder
// change from inside it, and what the main window does with its answer.
#include <gtest/gtest.h>

#include "QevWndDialogFixture.h"
#include "platform/Folders.h"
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

}  // namespace
