// The main window in privacy-postponed mode, headless: it opens on the download page and
// downloads at once, the install settings fold and unfold, the space line, the folder
// change, the stop-download prompt (and its closing itself when the install phase begins),
// and the running product found and ended before the install.
#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <chrono>
#include <thread>

#include "QevWndDialogFixture.h"
#include "manager/DiskSpace.h"
#include "manager/DownTask.h"
#include "manager/ManagerFixture.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/TextConv.h"
#include "support/SleepingCopy.h"
#include "ui/LangFormat.h"
#include "ui/QevWndMessages.h"
#include "ui/toolkit/headless/HeadlessBackend.h"

namespace {

using namespace std::chrono_literals;

class PrivacyModeTest : public uitest::QevWndDialogTest {
 protected:
  void SetUp() override {
    QevWndDialogTest::SetUp();
    mgr.m_product.PrivacyPost = L"1";
    mgr.m_strConfigFolder = box.Path("/var/cache/Corvane/");
  }
  void TearDown() override {
    SetFreeBytesQueryForTesting(nullptr);
    QevWndDialogTest::TearDown();
  }

  static bool Shown(const QevWnd& w, const wchar_t* name) {
    return w.FindControl(name) && w.FindControl(name)->IsVisible();
  }
  static std::wstring Text(const QevWnd& w, const wchar_t* name) { return w.FindControl(name)->GetText(); }
  bool Logged(const std::string& line) const { return Log().find(line) != std::string::npos; }

  // Real progress from the engine's totals: with the default share of 40, 39 % of the bytes
  // give 78 and 40 % give 80.
  static void Downloaded(QevWnd& w, int percent) { w.OnDownloadProgress(100, percent, 1, 1); }

  static DownTask ProductTask() {
    DownTask task;
    task.nTaskId = 5037;
    task.nType = PT_PRODUCT;
    task.bStartupProduct = true;
    return task;
  }

  // The product registered in the sandbox's registry store as installed at program.
  static void RegisterProduct(const std::string& program) {
    const std::wstring key = L"Software\\Corvane\\5037";
    const auto hive = plat::Hive::LocalMachine;
    const auto view = plat::RegView::View64;
    const std::string folder = program.substr(0, program.rfind('/') + 1);
    plat::Registry::WriteDword(hive, view, key, L"PID", 5037);
    plat::Registry::WriteString(hive, view, key, L"Version", L"1.2.3.9");
    plat::Registry::WriteString(hive, view, key, L"InstallInfo", L"installed");
    plat::Registry::WriteString(hive, view, key, L"InstallPath", plat::Utf8ToWide(folder));
    plat::Registry::WriteString(hive, view, key, L"InstallName", plat::Utf8ToWide(program));
  }
};

TEST_F(PrivacyModeTest, OpensOnTheDownloadPageAndDownloadsAtOnce) {
  mgr.m_product.BannerImg = L"http://127.0.0.1:9/banner.html";
  mgr.m_runConfig.InstallPath = L"/srv/saved-before/";
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  wnd.ShowWindow(true);
  EXPECT_FALSE(Shown(wnd, L"lay_before"));
  EXPECT_TRUE(Shown(wnd, L"lay_download"));
  // The default folder, whatever was saved; shown as the folder the product will occupy.
  EXPECT_EQ(mgr.m_runConfig.InstallPath, plat::Utf8ToWide(box.Path("/opt/")));
  EXPECT_EQ(Text(wnd, L"edit_install_path_download"), plat::Utf8ToWide(box.Path("/opt/Corvane/Lumen/")));
  EXPECT_EQ(Text(wnd, L"btn_settingPrivacy"), lang.GetText(L"Btn_Modify"));
  EXPECT_EQ(Text(wnd, L"lbl_install_path_download"), lang.GetText(L"Lbl_InstallFolder"));
  EXPECT_TRUE(Shown(wnd, L"btn_settingPrivacy"));
  EXPECT_TRUE(Shown(wnd, L"btn_downIconPrivacy"));
  EXPECT_FALSE(Shown(wnd, L"btn_upIconPrivacy"));
  EXPECT_FALSE(Shown(wnd, L"edit_install_path_download"));
  // "Install to:" and its folder read as one row: the field follows the label's text.
  const ui::CControlUI* label = wnd.FindControl(L"lbl_install_path_download");
  const ui::CControlUI* field = wnd.FindControl(L"edit_install_path_download");
  EXPECT_EQ(field->GetFixedXY().x, label->GetFixedXY().x + label->GetFixedWidth() + 8);
  EXPECT_EQ(wnd.FindControl(L"lbl_folder_bk_path_download")->GetFixedXY().x, field->GetFixedXY().x);
  EXPECT_EQ(field->GetFixedXY().x + field->GetFixedWidth(), 436);  // the right edge stays
  EXPECT_EQ(TrackRecord::Instance().Get("isjoinexp"), std::optional<std::string>("1"));
  EXPECT_TRUE(TrackRecord::Instance().reportEnabled);

  ui::RunPending(loop);
  bool prepare = false, download = false, install = false;
  wnd.WorkersStarted(prepare, download, install);
  EXPECT_TRUE(prepare);
  EXPECT_TRUE(download);  // without anybody pressing install
  EXPECT_EQ(wnd.CurrentHeight(), 400);
  EXPECT_FALSE(Shown(wnd, L"lay_caption"));  // folded, the overlay carries the buttons
  for (const char* line : {"[INFO] InitWindow, PRIVACYMode\n", "[INFO] InitWindow_PrivacyMode, hide lay_before.\n",
                           "[INFO] InitWindow_PrivacyMode, post WM_BANNER_LOAD, url=[http://127.0.0.1:9/banner.html].\n",
                           "[INFO] InitWindow_PrivacyMode, post WM_DOWNLOAD_START.\n",
                           "[INFO] InitWindow_PrivacyMode, set default agree privacy.\n"}) {
    EXPECT_TRUE(Logged(line)) << line << Log();
  }
}

TEST_F(PrivacyModeTest, InstallSettingsFoldAndUnfoldUntilTheInstallPhaseLocksThem) {
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  wnd.ShowWindow(true);
  ui::RunPending(loop);
  struct Step {
    const wchar_t* click;
    bool unfolded;
  } steps[] = {
      {L"btn_settingPrivacy", true}, {L"btn_settingPrivacy", false}, {L"btn_downIconPrivacy", true},
      {L"btn_upIconPrivacy", false}, {L"btn_downIconPrivacy", true},
  };
  for (const Step& s : steps) {
    const std::string name = plat::WideToUtf8(s.click);
    ASSERT_TRUE(ui::ClickControl(wnd, s.click)) << name;
    EXPECT_EQ(wnd.PrivacyAreaUnfolded(), s.unfolded) << name;
    EXPECT_EQ(wnd.GetClientSize().cy, s.unfolded ? 456 : 400) << name;
    EXPECT_EQ(wnd.FindControl(L"lay_download")->GetFixedHeight(), s.unfolded ? 456 : 400) << name;
    EXPECT_EQ(Shown(wnd, L"lay_caption"), s.unfolded) << name;
    EXPECT_EQ(Shown(wnd, L"btn_upIconPrivacy"), s.unfolded) << name;
    EXPECT_EQ(Shown(wnd, L"btn_downIconPrivacy"), !s.unfolded) << name;
    for (const wchar_t* area : {L"lbl_install_path_download", L"edit_install_path_download", L"btn_change_path_download",
                                L"lbl_space_info"}) {
      EXPECT_EQ(Shown(wnd, area), s.unfolded) << name << " " << plat::WideToUtf8(area);
    }
    EXPECT_TRUE(wnd.FindControl(L"btn_change_path_download")->IsEnabled()) << name;
    EXPECT_TRUE(Shown(wnd, L"btn_close")) << name;
  }

  // The install phase, as the progress display's next tick sees it: no folder change and
  // no close any more, now or after a fold.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!Logged("[INFO] QevWnd Download, create install thread.") && std::chrono::steady_clock::now() < until) {
    ui::RunPending(loop);
    std::this_thread::sleep_for(5ms);
  }
  Downloaded(wnd, 39);
  Advance(1000);
  ui::RunPending(loop);
  EXPECT_TRUE(wnd.FindControl(L"btn_change_path_download")->IsEnabled());
  Downloaded(wnd, 40);
  Advance(1000);
  ui::RunPending(loop);
  EXPECT_FALSE(wnd.FindControl(L"btn_change_path_download")->IsEnabled());
  EXPECT_FALSE(Shown(wnd, L"btn_close"));
  EXPECT_FALSE(Shown(wnd, L"line_change_path_download"));
  ASSERT_TRUE(ui::ClickControl(wnd, L"btn_upIconPrivacy"));
  ASSERT_TRUE(ui::ClickControl(wnd, L"btn_downIconPrivacy"));
  EXPECT_FALSE(wnd.FindControl(L"btn_change_path_download")->IsEnabled());
  wnd.OnChangePathDownload_PrivacyMode();
  EXPECT_TRUE(backend.RecordingShell().folderRequests.empty());
  EXPECT_TRUE(Logged("[WARN] OnChangePathDownload_PrivacyMode, cannot change path during installation, progress=["));
  wnd.OnClose_PrivacyMode_Download();
  EXPECT_TRUE(Logged("[WARN] OnClose_PrivacyMode_Download, cannot close during installation, progress=["));
  EXPECT_FALSE(Logged("show confirm dialog"));

  // The first window's workers end before a second window's preparation fills the same
  // manager.
  plat::PostMessage(wnd.GetHWND(), plat::WM_APP_EXIT);
  ui::RunPending(loop);

  // A product whose settings start unfolded.
  mgr.m_product.FoldBottom = L"0";
  QevWnd unfolded(context, mgr, lang);
  ASSERT_TRUE(unfolded.CreateMain(L"Lumen"));
  ui::RunPending(loop);
  EXPECT_TRUE(unfolded.PrivacyAreaUnfolded());
  EXPECT_EQ(unfolded.GetClientSize().cy, 456);
}

// Five package sizes on the drive of the configuration folder (the package lies there too),
// four elsewhere; grey while the free space covers it, red one byte short.
TEST_F(PrivacyModeTest, SpaceLineNeedsFourOrFivePackagesAndTurnsRedOneByteShort) {
  box.WriteFile("/etc/drives", box.Path("/mnt/d") + "\n");
  box.WriteFile("/mnt/d/apps/.keep", "");
  std::optional<uint64_t> freeBytes = 0;
  std::vector<std::string> asked;
  SetFreeBytesQueryForTesting([&](const std::string& folder) {
    asked.push_back(folder);
    return freeBytes;
  });
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));  // no messages run: no worker writes the manager
  constexpr uint64_t kMiB = 1 << 20;
  struct Case {
    const char* folder;  // in the sandbox; "" for none
    uint64_t package, free;
    const wchar_t* text;
    uint32_t colour;
  } cases[] = {
      {"/opt/", kMiB, 5 * kMiB, L"Space needed: 5.00 MB    Space available: 5.00 MB", 0xFF747579},
      {"/opt/", kMiB, 5 * kMiB - 1, L"Space needed: 5.00 MB    Space available: 5.00 MB", 0xFFEB0000},
      {"/mnt/d/apps/", kMiB, 4 * kMiB, L"Space needed: 4.00 MB    Space available: 4.00 MB", 0xFF747579},
      {"/mnt/d/apps/", kMiB, 4 * kMiB - 1, L"Space needed: 4.00 MB    Space available: 4.00 MB", 0xFFEB0000},
      {"/mnt/d/apps/", 262'144, 1023, L"Space needed: 1.00 MB    Space available: 1023 B", 0xFFEB0000},
      {"/opt/", 0, 5 * kMiB, L"", 0xFF747579},  // the size is not known yet
      {"", kMiB, 5 * kMiB, L"", 0xFF747579},
  };
  auto* info = wnd.FindControl(L"lbl_space_info");
  for (const Case& c : cases) {
    mgr.m_runConfig.InstallPath = *c.folder ? plat::Utf8ToWide(box.Path(c.folder)) : L"";
    mgr.m_ullPackageSize = c.package;
    freeBytes = c.free;
    info->SetText(L"stale");
    wnd.UpdateSpaceInfo_PrivacyPostpone();
    EXPECT_EQ(info->GetText(), c.text) << c.folder << " " << c.free;
    if (c.package && *c.folder) {
      EXPECT_EQ(info->GetTextColor(), c.colour) << c.folder << " " << c.free;
    }
  }
  // The folder does not exist yet: its volume is asked through the nearest existing parent.
  EXPECT_EQ(asked.front(), box.Root());
  EXPECT_NE(std::find(asked.begin(), asked.end(), box.Path("/mnt/d/apps/")), asked.end());
  // A folder on no file system at all leaves the line as it was.
  mgr.m_runConfig.InstallPath = L"relative/folder/";
  mgr.m_ullPackageSize = kMiB;
  info->SetText(L"stale");
  wnd.UpdateSpaceInfo_PrivacyPostpone();
  EXPECT_EQ(info->GetText(), L"stale");
  EXPECT_TRUE(Logged("[ERROR] UpdateSpaceInfo_PrivacyPostpone, GetDiskFreeSpaceEx failed, path=[relative/folder/]."));
  // A volume that cannot be asked is no full disk: the line stays, in its colour.
  mgr.m_runConfig.InstallPath = plat::Utf8ToWide(box.Path("/opt/"));
  freeBytes = std::nullopt;
  info->SetText(L"stale");
  info->SetTextColor(0xFF747579);
  wnd.UpdateSpaceInfo_PrivacyPostpone();
  EXPECT_EQ(info->GetText(), L"stale");
  EXPECT_EQ(info->GetTextColor(), 0xFF747579u);
  EXPECT_TRUE(Logged("[ERROR] UpdateSpaceInfo_PrivacyPostpone, GetDiskFreeSpaceEx failed, path=[" + box.Path("/opt/") +
                     "]."));
}

TEST_F(PrivacyModeTest, FolderChangedDuringTheDownloadRebuildsTheSetupParameters) {
  mgr.m_vecTasks.assign(1, ProductTask());
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  wnd.showInstallArea_PrivacyMode(true);
  auto& shell = backend.RecordingShell();
  shell.folderAnswers = {std::nullopt, plat::Utf8ToWide(box.Path("/srv/apps"))};

  ASSERT_TRUE(ui::ClickControl(wnd, L"btn_change_path_download"));  // cancelled
  EXPECT_EQ(mgr.m_runConfig.InstallPath, plat::Utf8ToWide(box.Path("/opt/")));
  EXPECT_TRUE(Logged("[INFO] OnChangePathDownload_PrivacyMode, user cancelled.\n"));
  EXPECT_FALSE(mgr.m_bFolderChoice.load());

  ASSERT_TRUE(ui::ClickControl(wnd, L"btn_change_path_download"));
  ASSERT_EQ(shell.folderRequests.size(), 2u);
  EXPECT_EQ(shell.folderRequests[1].title, lang.GetText(L"SelectFolderTip"));
  EXPECT_EQ(shell.folderRequests[1].start, plat::Utf8ToWide(box.Path("/opt/")));
  const std::wstring chosen = plat::Utf8ToWide(box.Path("/srv/apps/"));
  EXPECT_EQ(mgr.m_runConfig.InstallPath, chosen);
  EXPECT_EQ(Text(wnd, L"edit_install_path_download"), chosen + L"Corvane/Lumen/");
  EXPECT_EQ(mgr.m_vecTasks[0].wstrInstallFolder, chosen + L"Corvane/Lumen/");
  EXPECT_FALSE(mgr.m_bFolderChoice.load());
  EXPECT_TRUE(Logged("[INFO] OnChangePathDownload_PrivacyMode, new path=[" + box.Path("/srv/apps/") + "].\n"));
}

// The prompt left open says how far the download is, as the page shows it after each tick of
// the progress display; when the download reaches the install phase it closes by itself at
// the next check, 500 ms later at most, as neither "quit" nor "continue": the run goes on.
TEST_F(PrivacyModeTest, StopDownloadPromptClosesItselfWhenTheInstallPhaseBegins) {
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  wnd.ShowWindow(true);
  // The download worker starts the progress display.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!Logged("[INFO] QevWnd Download, create install thread.") && std::chrono::steady_clock::now() < until) {
    ui::RunPending(loop);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(Logged("[INFO] QevWnd Download, create install thread.")) << Log();
  const auto stopText = [this](const std::wstring& percent) {
    return qevwnd::FormatLangText(lang.GetText(L"cancel_download_in_progress"), {percent});
  };
  Downloaded(wnd, 20);
  Advance(1000);
  ui::RunPending(loop);  // a tick of the display
  const std::wstring shownAtOpen = Text(wnd, L"lbl_progress_value");
  std::wstring content, contentAfterTicks, shownAfterTicks;
  bool openAfterTicks = false;
  ui::AnswerNextModal(backend, [&](ui::CWindowUI& box) {
    auto* text = box.FindControl(L"edit_content");
    content = text->GetText();
    // Short of the install phase: the display ticks, then a check; the prompt stays.
    Downloaded(wnd, 39);
    Advance(1000);
    ui::RunPending(loop);
    Advance(500);
    ui::RunPending(loop);
    openAfterTicks = box.IsWindowVisible();
    contentAfterTicks = text->GetText();
    shownAfterTicks = Text(wnd, L"lbl_progress_value");
    Downloaded(wnd, 40);
    Advance(500);
  });
  wnd.OnClose_PrivacyMode_Download();
  EXPECT_EQ(content, stopText(shownAtOpen));
  EXPECT_TRUE(openAfterTicks);
  EXPECT_NE(shownAfterTicks, shownAtOpen);  // the display moved on
  EXPECT_EQ(contentAfterTicks, stopText(shownAfterTicks));
  for (const char* line :
       {"[INFO] OnClose_PrivacyMode_Download, no redeem dialog, show confirm dialog.\n",
        "[INFO] ProgressCheckTimerProc, progress reached 80%, auto-closing message box, progress=[",
        "[INFO] ProgressCheckTimerProc, sent WM_CLOSE to message box, hwnd=[0x",
        "[INFO] OnClose_PrivacyMode_Download, user cancelled exit (no redeem).\n"}) {
    EXPECT_TRUE(Logged(line)) << line << Log();
  }
  EXPECT_FALSE(TrackRecord::Instance().Get("closetype").has_value());
  // The checks end with the prompt: later ticks close nothing more.
  Advance(1500);
  ui::RunPending(loop);
  const std::string log = Log();
  const std::string closing = "auto-closing message box";
  EXPECT_EQ(log.find(closing), log.rfind(closing));
  EXPECT_TRUE(wnd.IsWindowVisible());
  EXPECT_FALSE(Logged("CloseQEV"));
}

// The engine as the window meets it when it stops a download: the task reports itself
// cancelled (13) on the caller's thread.
class CancellingDownloader : public qevtest::RecordingDownloader {
 public:
  explicit CancellingDownloader(QevMgr& mgr) : m_mgr(mgr) {}
  bool RemoveTask(int32_t taskId) override {
    m_mgr.OnFinished(taskId, 13);
    return true;
  }

 private:
  QevMgr& m_mgr;
};

TEST_F(PrivacyModeTest, StopDownloadPromptAnswers) {
  struct Case {
    const wchar_t* press;
    bool exits;
    const char* line;
  } cases[] = {
      {L"btn_ok", false, "[INFO] OnClose_PrivacyMode_Download, user cancelled exit (no redeem).\n"},
      {L"btn_gray", true, "[INFO] OnClose_PrivacyMode_Download, user confirmed exit (no redeem).\n"},
  };
  for (const Case& c : cases) {
    simpleLog::ResetForTesting();
    simpleLog::Create("cvQEV.log");
    TrackRecord::Instance().ResetForTesting();
    QevWnd wnd(context, mgr, lang);
    ASSERT_TRUE(CreateWithoutPreparation(wnd));  // the test alone owns the tasks and the engine
    wnd.ShowWindow(true);
    mgr.m_vecTasks.assign(1, ProductTask());
    mgr.SetDownloaderManagerForTesting(std::make_unique<CancellingDownloader>(mgr));
    std::wstring blue, grey;
    ui::AnswerNextModal(backend, [&](ui::CWindowUI& box) {
      blue = box.FindControl(L"btn_ok")->GetText();
      grey = box.FindControl(L"btn_gray")->GetText();
      EXPECT_TRUE(ui::ClickControl(box, c.press));
    });
    // The overlay's close button reaches the same question.
    plat::PostMessage(wnd.GetHWND(), qevwnd::WM_PRIVACY_CLOSE);
    ui::RunPending(loop);
    const std::string name = plat::WideToUtf8(c.press);
    EXPECT_EQ(blue, lang.GetText(L"continue_to_install")) << name;
    EXPECT_EQ(grey, lang.GetText(L"TrayMenuTxt")) << name;
    EXPECT_TRUE(Logged(c.line)) << name << Log();
    EXPECT_EQ(Logged("[INFO] OnClose_PrivacyMode_Download, cancelling download task...\n"), c.exits) << name;
    EXPECT_EQ(Logged("[INFO] QevWnd CloseQEV"), c.exits) << name;
    EXPECT_EQ(TrackRecord::Instance().Get("closetype"), c.exits ? std::optional<std::string>("13") : std::nullopt)
        << name;
    EXPECT_EQ(wnd.IsWindowVisible(), !c.exits) << name;
    // The stopped product download reports itself cancelled at once; that is no second
    // ending with another close type.
    EXPECT_FALSE(Logged("[INFO] user cancel download, close.")) << name;
  }
}

// A real copy of a small program, registered as the installed product, found by the
// preparation worker.
TEST_F(PrivacyModeTest, RunningProductIsAskedForUntilItIsClosedThenEnded) {
  qevtest::SleepingCopy lumen(box, "/opt/Corvane/Lumen/lumen");
  RegisterProduct(lumen.Path());
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));

  // "I have closed it" while it still runs: asked again 2000 ms later; then ended for the user.
  std::vector<std::chrono::steady_clock::time_point> asked;
  std::wstring content;
  ui::AnswerNextModal(backend, [&](ui::CWindowUI& box) {
    asked.push_back(std::chrono::steady_clock::now());
    content = box.FindControl(L"edit_content")->GetText();
    EXPECT_FALSE(box.FindControl(L"btn_close")->IsVisible());
    EXPECT_TRUE(ui::ClickControl(box, L"btn_cancel"));
  });
  ui::AnswerNextModal(backend, [&](ui::CWindowUI& box) {
    asked.push_back(std::chrono::steady_clock::now());
    EXPECT_TRUE(ui::ClickControl(box, L"btn_ok"));
  });
  // The window's own preparation worker makes the check once the preparation is done.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!Logged("process check completed") && std::chrono::steady_clock::now() < until) {
    ui::RunPending(loop);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(asked.size(), 2u) << Log();
  EXPECT_GE(asked[1] - asked[0], 2000ms) << Log();
  EXPECT_EQ(content.rfind(L"lumen is running.", 0), 0u) << plat::WideToUtf8(content);
  int code = 0;
  EXPECT_TRUE(plat::WaitForExit(lumen.Pid(), 5000, code));
  for (const char* line : {"[INFO] Prepare_PrivacyMode: checking running process, retry=[1].\n",
                           "[INFO] show product running tip, user choice=[2], IDOK=[1], IDCANCEL=[2].\n",
                           "[INFO] Prepare_PrivacyMode: user claimed process closed, will re-check.\n",
                           "[INFO] Prepare_PrivacyMode: waiting 2000ms before re-check...\n",
                           "[INFO] Prepare_PrivacyMode: checking running process, retry=[2].\n",
                           "[INFO] Prepare_PrivacyMode: user chose auto close, terminating [1] processes.\n",
                           "[INFO] Prepare_PrivacyMode: process check completed, continue execution. \n"}) {
    EXPECT_TRUE(Logged(line)) << line << Log();
  }
}

TEST_F(PrivacyModeTest, RunningProductAllowedToRunOrEndedSilentlyOnTheReCheck) {
  qevtest::SleepingCopy lumen(box, "/opt/Corvane/Lumen/lumen");
  RegisterProduct(lumen.Path());
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  const std::wstring program = plat::Utf8ToWide(lumen.Path());

  // A product that may run during its update is left alone, without a prompt.
  mgr.m_product.AllowRunTimeInstall = L"1";
  EXPECT_TRUE(wnd.CheckAndHandleRunningProcess_PrivacyMode(program, false));
  EXPECT_FALSE(plat::IsProcessGone(lumen.Pid()));
  EXPECT_TRUE(Logged("[INFO] CheckAndHandleRunningProcess_PrivacyMode return true\n"));
  EXPECT_FALSE(Logged("show product running tip"));

  // The re-check after a failed install asks nobody.
  mgr.m_product.AllowRunTimeInstall = L"0";
  wnd.Prepare_PrivacyMode(true);
  int code = 0;
  EXPECT_TRUE(plat::WaitForExit(lumen.Pid(), 5000, code));
  EXPECT_TRUE(Logged("[INFO] Prepare_PrivacyMode: user chose auto close, terminating [1] processes.\n"));
  EXPECT_TRUE(Logged("[INFO] Prepare_PrivacyMode: process check completed, continue execution.\n"));
  EXPECT_FALSE(Logged("user choice"));
  // Nothing runs any more: one check, no prompt.
  wnd.Prepare_PrivacyMode(true);
  EXPECT_FALSE(Logged("retry=[2]"));
}

// A copy started between two install attempts is ended before the next attempt, silently.
TEST_F(PrivacyModeTest, FailedInstallReChecksTheRunningProductWithoutAsking) {
  qevtest::SleepingCopy lumen(box, "/opt/Corvane/Lumen/lumen");
  RegisterProduct(lumen.Path());
  mgr.m_vecTasks.assign(1, ProductTask());
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  wnd.OnInstall(mgr.m_vecTasks[0], 6);  // terminated: retried after 1000 ms
  int code = 0;
  EXPECT_TRUE(plat::WaitForExit(lumen.Pid(), 5000, code));
  EXPECT_EQ(wnd.TotalRetries(), 1);
  EXPECT_TRUE(Logged("[INFO] Prepare_PrivacyMode: user chose auto close, terminating [1] processes.\n")) << Log();
  EXPECT_FALSE(Logged("user choice"));
}

}  // namespace
