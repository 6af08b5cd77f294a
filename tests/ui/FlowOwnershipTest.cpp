// Who may change the tasks and the run configuration while the workers run: the user's clicks
// during a stalled preparation wait for its end, a folder changed during retries reaches the
// setup commands whole, a resumed run whose folder is gone goes back to the first page, and a
// prompt opened inside the stop-download prompt is not taken for it. Run under
// ThreadSanitizer too, where an unguarded write of a task field fails the test.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "QevWndDialogFixture.h"
#include "manager/DownTask.h"
#include "manager/ManagerFixture.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/TextConv.h"
#include "support/SleepingCopy.h"
#include "support/ClosedPort.h"
#include "ui/QevWndMessages.h"
#include "ui/toolkit/headless/HeadlessBackend.h"

namespace {

using namespace std::chrono_literals;

// The engine as a flaky network makes it: each of the first failures attempts fails on a
// thread of its own, as a download thread reports it; later attempts stay under way.
class FailingDownloader : public qevtest::RecordingDownloader {
 public:
  FailingDownloader(QevMgr& mgr, int failures) : m_mgr(mgr), m_failures(failures) {}
  ~FailingDownloader() override { Join(); }
  int32_t AddTask(const wchar_t* url, const wchar_t* folder, const wchar_t* name, int32_t taskId,
                  const wchar_t* version, const wchar_t* md5, int32_t size, int32_t flags, int32_t segments,
                  int32_t concurrency) override {
    std::lock_guard<std::mutex> lock(m_lock);
    RecordingDownloader::AddTask(url, folder, name, taskId, version, md5, size, flags, segments, concurrency);
    if (static_cast<int>(added.size()) <= m_failures) {
      m_threads.emplace_back([this, taskId] {
        std::this_thread::sleep_for(20ms);
        m_mgr.OnFailed(taskId, 2);
      });
    }
    return taskId;
  }
  bool Stop() override {
    Join();
    return RecordingDownloader::Stop();
  }
  size_t Attempts() {
    std::lock_guard<std::mutex> lock(m_lock);
    return added.size();
  }

 private:
  void Join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      threads.swap(m_threads);
    }
    for (std::thread& t : threads) t.join();
  }
  QevMgr& m_mgr;
  const int m_failures;
  std::mutex m_lock;
  std::vector<std::thread> m_threads;
};

class FlowOwnershipTest : public uitest::QevWndDialogTest {
 protected:
  void SetUp() override {
    QevWndDialogTest::SetUp();
    // An embedded https address: trusted without a digest, so the tasks reach the engine.
    mgr.m_product.Url_Down = mgr.m_product.Url_Down_x64 = L"https://127.0.0.1:9/lumen-setup.exe";
  }
  void TearDown() override {
    mgr.SetDownloaderManagerForTesting(nullptr);
    QevWndDialogTest::TearDown();
  }
  bool Logged(const std::string& line) const { return Log().find(line) != std::string::npos; }
  std::wstring W(const std::string& relative) const { return plat::Utf8ToWide(box.Path(relative)); }
  void StopWindow(QevWnd& wnd) {
    plat::PostMessage(wnd.GetHWND(), plat::WM_APP_EXIT);
    ui::RunPending(loop);
  }
};

// The start page's folder button and the install button while the preparation waits on a
// stalled service: the folder shows at once, but the tasks and the package folder are left to
// the preparation, and the install starts only after it, with the chosen folder.
TEST_F(FlowOwnershipTest, ClicksDuringAStalledPreparationWaitForItsEnd) {
  qevtest::SilentPort api;  // takes the runtime configuration's request and never answers
  ASSERT_GT(api.Port(), 0);
  mgr.m_product.ServerHost = plat::Utf8ToWide("http://127.0.0.1:" + std::to_string(api.Port()) + "/");
  mgr.m_product.InstallerStorageDirectory = L"3";  // the package folder follows the install folder
  ASSERT_TRUE(plat::CreateFolderTree(box.Path("/srv/apps/")));
  mgr.SetDownloaderManagerForTesting(std::make_unique<qevtest::RecordingDownloader>());
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  wnd.ShowWindow(true);
  ASSERT_TRUE(PumpUntil([&] { return Logged("[INFO] LoadServerXml, url=[http://127.0.0.1:"); })) << Log();
  ASSERT_TRUE(wnd.PreparationRunning());

  auto& shell = backend.RecordingShell();
  shell.folderAnswers = {W("/srv/apps")};
  wnd.ShowExtendAera(1);  // the folder row
  ASSERT_TRUE(ui::ClickControl(wnd, L"btn_select_dir"));
  EXPECT_EQ(mgr.m_runConfig.InstallPath, W("/srv/apps/"));
  EXPECT_EQ(wnd.FindControl(L"edit_install_dir")->GetText(), W("/srv/apps/Corvane/Lumen/"));
  EXPECT_TRUE(Logged("[INFO] install folder chosen during the preparation, applied when it ends.")) << Log();
  EXPECT_FALSE(Logged("BuildInstallPara"));
  EXPECT_FALSE(Logged("UpdateInstallerStorageFolder"));

  wnd.FindControlAs<ui::CCheckBoxUI>(L"cbx_agree")->Selected(true, false);
  ASSERT_TRUE(ui::ClickControl(wnd, L"btn_install"));
  // The click came back with the preparation still waiting: nothing was checked yet.
  ASSERT_TRUE(wnd.PreparationRunning());
  EXPECT_TRUE(Logged("[INFO] install waits for the preparation.")) << Log();
  EXPECT_FALSE(Logged("[INFO] check install path, begin."));
  ui::RunPending(loop);
  EXPECT_TRUE(wnd.FindControl(L"lay_before")->IsVisible());

  api.Close();
  ASSERT_TRUE(PumpUntil([&] { return Logged("[INFO] QevWnd Download, create install thread."); })) << Log();
  EXPECT_FALSE(wnd.FindControl(L"lay_before")->IsVisible());
  // Applied once the preparation was done: the package folder settled for the chosen
  // folder, and the product's command names it.
  EXPECT_TRUE(Logged("[INFO] UpdateInstallerStorageFolder: ")) << Log();
  ASSERT_FALSE(mgr.m_vecTasks.empty());
  const std::wstring cmd = mgr.TaskInstallCmd(mgr.m_vecTasks[0].nTaskId);
  EXPECT_NE(cmd.find(L"/DIR=\"" + W("/srv/apps/Corvane/Lumen/") + L"\""), std::wstring::npos) << plat::WideToUtf8(cmd);
  // The install's checks ran after the folder was applied at the preparation's end.
  const size_t applied = Log().find("[INFO] UpdateInstallerStorageFolder: ");
  const size_t checked = Log().find("[INFO] check install path, begin.");
  EXPECT_NE(checked, std::string::npos);
  EXPECT_GT(checked, applied);
  StopWindow(wnd);
}

// Privacy-postponed mode: the user changes the folder while failed downloads are retried by
// the install worker. Every retry and every change goes through, and the commands the
// install would run name the last folder chosen.
TEST_F(FlowOwnershipTest, FolderChangedDuringRetriesReachesTheCommandsWhole) {
  mgr.m_product.PrivacyPost = L"1";
  mgr.m_strConfigFolder = box.Path("/var/cache/Corvane/");
  auto owned = std::make_unique<FailingDownloader>(mgr, 3);
  FailingDownloader& engine = *owned;
  mgr.SetDownloaderManagerForTesting(std::move(owned));
  const char* folders[] = {"/srv/one", "/srv/two", "/srv/three", "/srv/four"};
  for (const char* f : folders) ASSERT_TRUE(plat::CreateFolderTree(box.Path(f)));

  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  wnd.ShowWindow(true);
  wnd.showInstallArea_PrivacyMode(true);
  ASSERT_TRUE(PumpUntil([&] { return engine.Attempts() >= 1; })) << Log();
  auto& shell = backend.RecordingShell();
  for (const char* f : folders) {
    shell.folderAnswers = {W(f)};
    ASSERT_TRUE(ui::ClickControl(wnd, L"btn_change_path_download"));
    EXPECT_EQ(mgr.m_runConfig.InstallPath, W(f) + L"/");
    PumpUntil([] { return false; }, 300ms);
  }
  ASSERT_TRUE(PumpUntil([&] { return engine.Attempts() >= 4; })) << Log();
  EXPECT_EQ(wnd.TotalRetries(), 3);
  const std::wstring cmd = mgr.TaskInstallCmd(5037);
  EXPECT_NE(cmd.find(L"/DIR=\"" + W("/srv/four/Corvane/Lumen/") + L"\""), std::wstring::npos) << plat::WideToUtf8(cmd);
  EXPECT_FALSE(mgr.m_bFolderChoice.load());
  StopWindow(wnd);
}

// A resumed run starts downloading at once; when its saved folder can no longer be used and
// the user closes the prompt, the run goes back to the first page and forgets the saved run.
TEST_F(FlowOwnershipTest, ResumedRunWithAnUnusableFolderGoesBackToTheFirstPage) {
  mgr.SetDownloaderManagerForTesting(std::make_unique<qevtest::RecordingDownloader>());
  mgr.m_runConfig.fileName = box.Path("/var/cache/Corvane/QEV_DOWNTASK_5037.xml");
  ASSERT_TRUE(plat::CreateFolderTree(box.Path("/var/cache/Corvane/")));
  // A folder inside a plain file can be neither written nor made.
  box.WriteFile("/srv/gone", "not a folder");
  mgr.m_runConfig.Status = L"1";
  mgr.m_runConfig.InstallPath = W("/srv/gone/apps/");
  mgr.m_runConfig.Write(false);
  mgr.m_runConfig.resumed = true;
  ui::AnswerNextModal(backend, [](ui::CWindowUI& box) {
    plat::PostMessage(box.GetHWND(), plat::WM_CLOSE, ui::kSystemCloseCode);
  });
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  wnd.ShowWindow(true);
  ASSERT_TRUE(PumpUntil([&] { return Logged("[WARN] QevWnd Download, stop resume."); })) << Log();
  ASSERT_TRUE(PumpUntil([&] { return wnd.FindControl(L"lay_before")->IsVisible(); })) << Log();
  EXPECT_FALSE(wnd.FindControl(L"lay_download")->IsVisible());
  EXPECT_FALSE(plat::PathExists(mgr.m_runConfig.fileName));
  EXPECT_FALSE(mgr.m_runConfig.resumed);
  EXPECT_FALSE(Logged("[INFO] QevWnd Download, create install thread."));

  // From the first page, with a usable folder, the install starts as in a new run.
  backend.RecordingShell().folderAnswers = {W("/srv/ok")};
  ASSERT_TRUE(plat::CreateFolderTree(box.Path("/srv/ok/")));
  wnd.ShowExtendAera(1);
  ASSERT_TRUE(ui::ClickControl(wnd, L"btn_select_dir"));
  wnd.FindControlAs<ui::CCheckBoxUI>(L"cbx_agree")->Selected(true, false);
  ASSERT_TRUE(ui::ClickControl(wnd, L"btn_install"));
  ASSERT_TRUE(PumpUntil([&] { return Logged("[INFO] QevWnd Download, create install thread."); })) << Log();
  StopWindow(wnd);
}

// The stop-download prompt is the only box privacy mode's timer looks after. Another prompt
// that opens inside its loop keeps its text and stays open when the install phase begins.
TEST_F(FlowOwnershipTest, PromptInsideTheStopPromptIsLeftAlone) {
  mgr.m_product.PrivacyPost = L"1";
  mgr.m_strConfigFolder = box.Path("/var/cache/Corvane/");
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  wnd.ShowWindow(true);
  wnd.OnDownloadProgress(100, 39, 1, 1);
  std::wstring nestedBefore, nestedAfter;
  bool nestedOpenAfterTick = false;
  int nestedAnswer = 0;
  ui::AnswerNextModal(backend, [&](ui::CWindowUI&) {
    ui::AnswerNextModal(backend, [&](ui::CWindowUI& nested) {
      auto* text = nested.FindControl(L"edit_content");
      nestedBefore = text->GetText();
      wnd.OnDownloadProgress(100, 40, 1, 1);  // the install phase begins
      Advance(500);
      ui::RunPending(loop);
      nestedAfter = text->GetText();
      nestedOpenAfterTick = nested.IsWindowVisible();
      EXPECT_TRUE(ui::ClickControl(nested, L"btn_cancel"));
    });
    MessageBoxRequest request;
    request.kind = MessageBoxRequest::kWarning;
    request.content = L"lumen is running.";
    request.okText = L"Close it";
    request.cancelText = L"I closed it";
    nestedAnswer = wnd.ShowMessageBox(request);
  });
  wnd.OnClose_PrivacyMode_Download();
  EXPECT_EQ(nestedBefore, nestedAfter);
  EXPECT_TRUE(nestedOpenAfterTick);
  EXPECT_EQ(nestedAnswer, ui::IDCANCEL);
  // The stop prompt itself was closed by the timer, as neither answer.
  EXPECT_TRUE(Logged("[INFO] ProgressCheckTimerProc, sent WM_CLOSE to message box, hwnd=[0x")) << Log();
  EXPECT_TRUE(Logged("[INFO] OnClose_PrivacyMode_Download, user cancelled exit (no redeem).")) << Log();
}

// The running-product prompt closed by anything but the user's "close it" ends nothing.
TEST_F(FlowOwnershipTest, DismissedRunningProductPromptIsNoConsent) {
  mgr.m_product.PrivacyPost = L"1";
  qevtest::SleepingCopy lumen(box, "/opt/Corvane/Lumen/lumen");
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  ui::AnswerNextModal(backend, [](ui::CWindowUI& box) {
    plat::PostMessage(box.GetHWND(), plat::WM_CLOSE, ui::kSystemCloseCode);
  });
  EXPECT_FALSE(wnd.CheckAndHandleRunningProcess_PrivacyMode(plat::Utf8ToWide(lumen.Path()), false));
  EXPECT_FALSE(plat::IsProcessGone(lumen.Pid()));
  EXPECT_TRUE(Logged("[INFO] Prepare_PrivacyMode: prompt closed without an answer, will re-check.")) << Log();
  EXPECT_FALSE(Logged("terminating"));
}

}  // namespace
