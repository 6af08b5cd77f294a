// The main window's logic in the headless backend, built from the test skin: the start
// sequence, the language box, the lower area, the catalogue's simple messages and the
// window-level input rules.
#include "ui/QevWnd.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

#include "QevWndFixture.h"
#include "ToolkitFixture.h"
#include "config/LangTable.h"
#include "engine/CJsonObject.h"
#include "engine/DownloaderManager.h"
#include "manager/DownTask.h"
#include "manager/QevMgr.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "reporting/AnalyticsReporter.h"
#include "reporting/TrackRecord.h"
#include "shell/simpleLog.h"
#include "support/MakerSim.h"
#include "ui/QevWndMessages.h"
#include "ui/SecureProtocols.h"

namespace {

class QevWndTest : public uitest::QevWndFixture {};

TEST_F(QevWndTest, StartSequenceBindsTextsLanguagesAndTheFirstPage) {
  plat::Registry::WriteDword(plat::Hive::CurrentUser, plat::RegView::Default,
                             L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", L"SecureProtocols", 0x80);
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  EXPECT_EQ(mgr.m_pNotify, &wnd);
  EXPECT_EQ(mgr.m_mainHwnd, wnd.GetHWND());
  EXPECT_EQ(wnd.FindControl(L"btn_install")->GetText(), L"Install now");
  EXPECT_TRUE(wnd.FindControl(L"btn_install")->IsEnabled());
  EXPECT_EQ(wnd.FindControl(L"lbl_tip2")->GetText(), lang.GetText(L"check_network"));
  EXPECT_EQ(wnd.FindControlAs<ui::CEditUI>(L"edit_contact")->GetTipValue(), lang.GetText(L"contact_tip"));
  // The folder the product will occupy, not the base folder it is made in.
  EXPECT_EQ(wnd.FindControl(L"edit_install_dir")->GetText(), plat::Utf8ToWide(box.Path("/opt/Corvane/Lumen/")));
  EXPECT_TRUE(Shown(wnd, L"lay_before"));
  EXPECT_FALSE(Shown(wnd, L"lay_download"));
  EXPECT_EQ(wnd.GetClientSize(), (ui::Size{600, 400}));
  // Both languages of the list, in table order, the current one selected.
  auto* combo = wnd.FindControlAs<ui::CComboUI>(L"cmb_language");
  ASSERT_EQ(combo->GetCount(), 2);
  EXPECT_EQ(combo->GetItemAt(combo->GetCurSel())->GetText(), L"English");
  EXPECT_EQ(combo->GetDropBoxSize(), (ui::Size{combo->GetFixedWidth(), 2 * 32 + 2}));
  // TLS 1.1 and 1.2 added to the value that had neither.
  EXPECT_EQ(qevwnd::ReadSecureProtocols(), 0x80u | 0xA00u);
  EXPECT_NE(Log().find("[INFO] InitWindow, pre-init tls1.1 & tls1.2 support."), std::string::npos);
  // The agreement line: one line at y 330, the tail after the licence link.
  const ui::CControlUI* eula = wnd.FindControl(L"btn_eula");
  const ui::CControlUI* tail = wnd.FindControl(L"lbl_tail");
  EXPECT_EQ(eula->GetFixedXY().y, 330);
  EXPECT_EQ(tail->GetFixedXY().x, eula->GetFixedXY().x + eula->GetFixedWidth() - 2 + 5);
  EXPECT_EQ(wnd.FindControl(L"lbl_agree")->GetTextColor(), 0xFF747579u);
  // The report is enabled and the start page shows its pop.
  EXPECT_TRUE(TrackRecord::Instance().reportEnabled);
}

TEST_F(QevWndTest, LanguageListWithoutTheCurrentLanguageSelectsItsFirstEntry) {
  struct Case {
    const wchar_t* list;
    int count;
    const wchar_t* selected;
  } cases[] = {
      {L"Deutsch,Español", 2, L"Deutsch"},
      {L"", static_cast<int>(lang.GetLangList().size()), L"English"},
      {L"English", 1, L"English"},
  };
  for (const Case& c : cases) {
    lang.SetCurrentLang(L"English");
    mgr.m_runConfig.SelectLang.clear();
    mgr.m_product.Languages = c.list;
    QevWnd wnd(context, mgr, lang);
    ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
    auto* combo = wnd.FindControlAs<ui::CComboUI>(L"cmb_language");
    EXPECT_EQ(combo->GetCount(), c.count) << c.list;
    ASSERT_GE(combo->GetCurSel(), 0) << c.list;
    EXPECT_EQ(combo->GetItemAt(combo->GetCurSel())->GetText(), c.selected) << c.list;
    EXPECT_EQ(mgr.m_runConfig.SelectLang, c.selected) << c.list;
    EXPECT_EQ(lang.GetCurrentLang(), c.selected) << c.list;
  }
  // A choice in the box changes the selected language, not the texts shown.
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  wnd.ShowWindow(true);
  wnd.ShowExtendAera(1);
  // Every fold and unfold hides the box; the test shows it and room for it.
  wnd.FindControl(L"cmb_language")->SetVisible(true);
  wnd.ResizeClient(600, 480);
  const std::wstring before = wnd.FindControl(L"btn_install")->GetText();
  ASSERT_TRUE(ui::ChooseComboItem(wnd, L"cmb_language", 0));
  EXPECT_EQ(mgr.m_runConfig.SelectLang, lang.GetLangList()[0].name);
  EXPECT_EQ(wnd.FindControl(L"btn_install")->GetText(), before);
}

TEST_F(QevWndTest, LowerAreaFoldsAndUnfolds) {
  mgr.m_wstrLicenseUrl = L"http://127.0.0.1:9/agreement.html";
  mgr.m_product.Url_License = mgr.m_wstrLicenseUrl;  // what preparation takes it from
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  wnd.ShowWindow(true);
  ui::RunPending(loop);
  struct Step {
    const char* click;
    int height;
    int kind;
    bool license;
    bool folder;
  } steps[] = {
      {"btn_settings", 440, 1, false, true},  // settings, no companion offer
      {"btn_upIcon", 400, 0, false, false},
      {"btn_eula", 536, 2, true, false},
      {"btn_privacy", 536, 3, true, false},    // the other view replaces it
      {"btn_privacy", 400, 0, false, false},   // the same link again folds
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(ui::ClickControl(wnd, plat::Utf8ToWide(s.click))) << s.click;
    ui::RunPending(loop);
    EXPECT_EQ(wnd.CurrentHeight(), s.height) << s.click;
    EXPECT_EQ(wnd.GetClientSize().cy, s.height) << s.click;
    EXPECT_EQ(wnd.ExtendKind(), s.kind) << s.click;
    EXPECT_EQ(Shown(wnd, L"lay_license"), s.license) << s.click;
    EXPECT_EQ(Shown(wnd, L"edit_install_dir"), s.folder) << s.click;
    EXPECT_FALSE(Shown(wnd, L"cmb_language")) << s.click;  // hidden by every fold and unfold
  }
  EXPECT_EQ(wnd.FindControl(L"web_license")->GetUserData(), L"privacy");
  EXPECT_EQ(wnd.FindControlAs<ui::CWebBrowserUI>(L"web_license")->GetUrl(), L"http://127.0.0.1:9/agreement.html#privacy");
}

TEST_F(QevWndTest, CatalogueMessagesAndInputRules) {
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  wnd.ShowWindow(true);
  const struct {
    uint64_t percent;
    int want;
  } progress[] = {{40, 40}, {101, 40}, {100, 100}, {250, 100}, {0, 0}};
  for (const auto& p : progress) {
    plat::PostMessage(wnd.GetHWND(), qevwnd::WM_INSTALL_PROGRESS, p.percent);
    ui::RunPending(loop);
    EXPECT_EQ(wnd.InstallProgress(), p.want) << p.percent;
  }
  EXPECT_NE(Log().find("[INFO] receive install progress = 101."), std::string::npos);

  // The preparation worker starts once, whatever asks.
  bool prepare = false, download = false, install = false;
  ui::RunPending(loop);
  ASSERT_TRUE(wnd.WorkersStarted(prepare, download, install));
  EXPECT_TRUE(prepare);
  EXPECT_FALSE(download);
  plat::PostMessage(wnd.GetHWND(), qevwnd::WM_PREPARE_START);
  ui::RunPending(loop);
  // The worker writes its first line when it gets to run: the count is taken once it ended.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!wnd.PreparationDone() && std::chrono::steady_clock::now() < until) {
    ui::RunPending(loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(wnd.PreparationDone());
  const std::string prepared = Log();
  ASSERT_NE(prepared.find("[INFO] PrepareDown"), std::string::npos) << prepared;
  EXPECT_EQ(prepared.find("[INFO] PrepareDown"), prepared.rfind("[INFO] PrepareDown"));

  // Marked handled or left to the default processing, as the catalogue says.
  EXPECT_TRUE(qevwnd::MarksHandled(qevwnd::WM_TRAY_NOTIFY));
  EXPECT_TRUE(qevwnd::MarksHandled(qevwnd::WM_APP_EXIT));
  EXPECT_FALSE(qevwnd::MarksHandled(qevwnd::WM_INSTALL_PROGRESS));
  EXPECT_FALSE(qevwnd::MarksHandled(qevwnd::WM_HIDE_TO_TRAY));
  EXPECT_FALSE(qevwnd::MarksHandled(plat::WM_COPYDATA));

  // A setup program's page event goes to the platform report.
  plat::PostMessage(wnd.GetHWND(), plat::WM_COPYDATA, 0, 0,
                    plat::EncodeCopyDataText(L"{\"key\":\"p1\",\"event\":\"show\",\"time\":\"1\",\"data\":\"x\"}"));
  ui::RunPending(loop);
  EXPECT_EQ(TrackRecord::Instance().PageEvents().size(), 1u);

  // Escape never closes; the background drags the window, buttons are buttons.
  EXPECT_TRUE(ui::PressKey(wnd, ui::KeyEvent{ui::VK_ESCAPE}));
  ui::RunPending(loop);
  EXPECT_TRUE(wnd.IsWindowVisible());
  wnd.EnsureLayout();
  EXPECT_EQ(wnd.OnNcHitTest(ui::Point{20, 200}), ui::HitTest::Caption);  // "lay_before"
  const ui::Rect button = wnd.FindControl(L"btn_install")->GetPos();
  EXPECT_EQ(wnd.OnNcHitTest(ui::Point{button.left + 2, button.top + 2}), ui::HitTest::Client);
  ui::CLabelUI ie;
  ie.SetName(L"ie");
  EXPECT_TRUE(QevWnd::WheelGoesToDefault(&ie));
  ie.SetVisible(false);
  EXPECT_FALSE(QevWnd::WheelGoesToDefault(&ie));
  EXPECT_FALSE(QevWnd::WheelGoesToDefault(wnd.FindControl(L"btn_install")));
}

TEST_F(QevWndTest, CloseRequestEndsTheLoopWithTheSummaryAndNoWorkerLeft) {
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  wnd.ShowWindow(true);
  ui::RunPending(loop);
  // The desktop's close button takes the installer's way out: on the start page, after the
  // confirmation ("ok" is its grey button), as a close of the start page.
  AddSkin("messagebox.xml", qevtest::ReadSourceFile("tests/skin/messagebox.xml"));
  ui::AnswerNextModal(backend, [](ui::CWindowUI& box) { EXPECT_TRUE(ui::ClickControl(box, L"btn_gray")); });
  wnd.PostSystemClose();
  ui::RunPending(loop);
  EXPECT_NE(Log().find("[INFO] QevWnd CloseQEV, page_visible=[1][0][0][0][0]."), std::string::npos) << Log();
  EXPECT_EQ(TrackRecord::Instance().Get("closetype"), std::optional<std::string>("3"));
  EXPECT_EQ(TrackRecord::Instance().Get("selectlang"), std::optional<std::string>("English"));
  bool prepare = true, download = true, install = true;
  EXPECT_FALSE(wnd.WorkersStarted(prepare, download, install));  // joined
}

}  // namespace

namespace {

class QevWndFlowTest : public QevWndTest {
 protected:
  void SetUp() override {
    QevWndTest::SetUp();
    AnalyticsReporter::Instance().SetTapForTesting([this](const std::string& name, const std::string&) {
      std::lock_guard<std::mutex> lock(m_eventsLock);
      m_events.push_back(name);
    });
  }
  // How many analytics events of that name were queued.
  long Events(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_eventsLock);
    return std::count(m_events.begin(), m_events.end(), name);
  }
  // The window with its preparation done (against closed ports) and one product task in
  // place of what preparation found.
  void CreatePrepared(QevWnd& wnd) {
    ASSERT_NO_FATAL_FAILURE(CreateAndPrepare(wnd));
    DownTask task;
    task.nTaskId = 5037;
    task.nType = PT_PRODUCT;
    mgr.m_vecTasks.assign(1, task);
  }

 private:
  std::mutex m_eventsLock;
  std::vector<std::string> m_events;
};

// Downloads share the run's budget of 8 retries; the ninth failure shows the failure page.
TEST_F(QevWndFlowTest, NinthDownloadFailureShowsTheFailurePage) {
  QevWnd wnd(context, mgr, lang);
  CreatePrepared(wnd);
  for (int i = 1; i <= 8; ++i) {
    wnd.OnFinished(mgr.m_vecTasks[0], 2);
    EXPECT_EQ(wnd.TotalRetries(), i);
  }
  EXPECT_EQ(mgr.m_vecTasks[0].nDownAttempts, 8);
  ui::RunPending(loop);
  EXPECT_FALSE(Shown(wnd, L"lay_failed"));
  wnd.OnFinished(mgr.m_vecTasks[0], 2);
  EXPECT_EQ(wnd.TotalRetries(), 8);
  ui::RunPending(loop);
  EXPECT_TRUE(Shown(wnd, L"lay_failed"));
  EXPECT_FALSE(Shown(wnd, L"lay_before"));
  EXPECT_NE(Log().find("[WARN] QevWnd OnFinished, last retry failed!"), std::string::npos);
  // Already complete (1) and success (0) are no failures; a user's cancel of another task
  // than the product's changes nothing.
  const int before = wnd.TotalRetries();
  wnd.OnFinished(mgr.m_vecTasks[0], 0);
  EXPECT_EQ(wnd.TotalRetries(), before);
}

// A cancelled setup (exit code 2) is retried once after 500 ms; the second cancel fails the run.
TEST_F(QevWndFlowTest, CancelledSetupIsRetriedOnceThenFails) {
  QevWnd wnd(context, mgr, lang);
  CreatePrepared(wnd);
  plat::PostMessage(wnd.GetHWND(), qevwnd::WM_INSTALL_PROGRESS, 60);
  ui::RunPending(loop);
  const auto start = std::chrono::steady_clock::now();
  wnd.OnInstall(mgr.m_vecTasks[0], 2);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(wnd.InstallProgress(), 0);  // the setup program starts over
  EXPECT_EQ(mgr.m_vecTasks[0].nInstallAttempts, 1);
  EXPECT_NE(Log().find("[INFO] QevWnd OnInstall, retry=[1/1], total_retry=[1]."), std::string::npos) << Log();
  wnd.OnInstall(mgr.m_vecTasks[0], 2);
  EXPECT_EQ(wnd.TotalRetries(), 1);
  ui::RunPending(loop);
  EXPECT_TRUE(Shown(wnd, L"lay_failed"));
  EXPECT_NE(Log().find("[WARN] QevWnd OnInstall, last retry failed! category=[1], code=[2]"), std::string::npos);
}

// On a window whose run has not failed: an optional dependent's last install failure goes
// into the report's entry for that task, and nothing else happens: no failure page, no
// install report, no retry, no close.
TEST_F(QevWndFlowTest, OptionalDependentsLastInstallFailureIsOnlyNoted) {
  QevWnd wnd(context, mgr, lang);
  CreatePrepared(wnd);
  DownTask optional;
  optional.nTaskId = 44;
  optional.nType = PT_DEPENDENT;
  optional.bRequired = false;
  optional.nInstallAttempts = 3;  // every retry of its kind used
  wnd.OnInstall(optional, 9);
  ui::RunPending(loop);
  const auto bound = TrackRecord::Instance().BoundTasks();
  ASSERT_EQ(bound.count(44), 1u);
  EXPECT_EQ(bound.at(44).installFailCode, 9);
  EXPECT_FALSE(Shown(wnd, L"lay_failed"));
  EXPECT_TRUE(Shown(wnd, L"lay_before"));
  EXPECT_TRUE(wnd.IsWindowVisible());
  EXPECT_EQ(wnd.TotalRetries(), 0);
  EXPECT_EQ(Events("downloader_install"), 0);
  EXPECT_EQ(Log().find("last retry failed"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("CloseQEV"), std::string::npos);
}

// Download results that are no failures, on one window whose run must come out of them
// untouched: success (0), the package already complete (1, taken as success after a pause)
// and a cancel (13) of a task other than the product's.
TEST_F(QevWndFlowTest, DownloadResultsThatAreNoFailuresChangeNothing) {
  QevWnd wnd(context, mgr, lang);
  CreatePrepared(wnd);
  DownTask dependent;
  dependent.nTaskId = 10819;
  dependent.nType = PT_DEPENDENT;
  mgr.m_vecTasks.push_back(dependent);
  struct Case {
    size_t task;  // in mgr.m_vecTasks
    int result;
    const char* line;
  } cases[] = {
      {0, 0, "[INFO] QevWnd OnFinished, result=[0]."},
      {0, 1, "[INFO] File already downloaded Resume wait finished, treat as download success."},
      {1, 13, "[INFO] QevWnd OnFinished, result=[13]."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    wnd.OnFinished(mgr.m_vecTasks[c.task], c.result);
    ui::RunPending(loop);
    EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
    EXPECT_EQ(wnd.TotalRetries(), 0);
    EXPECT_EQ(mgr.m_vecTasks[c.task].nDownAttempts, 0);
    EXPECT_FALSE(Shown(wnd, L"lay_failed"));
    EXPECT_TRUE(wnd.IsWindowVisible());
    EXPECT_FALSE(TrackRecord::Instance().Get("closetype").has_value());
    EXPECT_EQ(Log().find("CloseQEV"), std::string::npos);
    EXPECT_EQ(Log().find("last retry failed"), std::string::npos);
    EXPECT_EQ(Events("downloader_download"), 0);
  }
}

// The last failure's reports: the download's text from the status table, the install's
// from the setup exit-code table, and a step that never started takes no time.
TEST_F(QevWndFlowTest, LastFailureReportsCarryTheTablesTextsAndTheStepsDuration) {
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> events;
  AnalyticsReporter::Instance().SetTapForTesting([&](const std::string& name, const std::string& json) {
    std::lock_guard<std::mutex> guard(lock);
    events.emplace_back(name, json);
  });
  const auto last = [&](const std::string& name) {
    std::lock_guard<std::mutex> guard(lock);
    neb::CJsonObject found;
    for (const auto& [n, json] : events) {
      if (n == name) {
        EXPECT_TRUE(found.Parse(json)) << json;
      }
    }
    return found;
  };
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const struct Case {
    const char* what;
    bool install;
    int32_t code;
    int64_t start, end;
    const char* text;
    int duration;
  } cases[] = {
      {"download, digest mismatch, never started", false, 11, 0, now, "MD5 verification failed", 0},
      {"download, timeout after 20 s", false, 22, now - 30, now - 10, "Timeout", 20},
      {"download, a code past the table", false, 61, 0, 0, "Unknown error", 0},
      {"install, fatal error after 7 s", true, 4, now - 9, now - 2,
       "A fatal error occurred during the actual installation process.", 7},
      {"install, never started", true, 1, 0, now, "Setup failed to initialize.", 0},
  };
  for (const Case& c : cases) {
    QevWnd wnd(context, mgr, lang);
    CreatePrepared(wnd);
    DownTask& task = mgr.m_vecTasks[0];
    task.wstrUrl = L"https://cdn.corvane.test/pkg/lumen.exe";
    task.nInstallAttempts = 9;  // no install retry left
    if (c.install) {
      task.tInstallStart = c.start;
      task.tInstallEnd = c.end;
      wnd.OnInstall(task, c.code);
    } else {
      task.tDownStart = c.start;
      task.tDownEnd = c.end;
      for (int i = 0; i <= 8; ++i) wnd.OnFinished(task, c.code);  // the ninth is the last
    }
    const neb::CJsonObject report = last(c.install ? "downloader_install" : "downloader_download");
    EXPECT_EQ(report("state"), "finish") << c.what;
    EXPECT_EQ(report("error_code"), std::to_string(c.code)) << c.what;
    EXPECT_EQ(report("error_msg"), c.text) << c.what;
    EXPECT_EQ(report("duration"), std::to_string(c.duration)) << c.what;
    wnd.CloseQEV();
    {
      std::lock_guard<std::mutex> guard(lock);
      events.clear();
    }
  }
}

// The product's download ended by the engine as cancelled (13) while the window goes on (no
// close of the window asked for it): the run ends with close type 11. A window whose workers
// and download engine run against the simulator; the package comes slowly enough to be under
// way when the manager takes the tasks off the engine. Nobody in this program cancels the
// product's download without closing the window, so no whole run can show this.
TEST_F(QevWndFlowTest, ProductDownloadCancelledUnderwayEndsTheRunWithCloseType11) {
  qevtest::MakerSim sim;
  ASSERT_TRUE(sim.Start("[listener api]\naddress = 127.0.0.1\n"
                        "[listener cdn]\naddress = 127.0.0.1\ntls = trusted\n"
                        "[route POST /rest/v2/downloader/track]\nlisteners = api\ntext = {\"code\":0}\n"
                        "[file /pkg/lumen-setup.exe]\nlisteners = cdn\ngenerate = 4194304\nseed = 3\n"
                        "[fault]\npath = /pkg/lumen-setup.exe\nmethod = GET\nrate = 65536\n"))
      << sim.Error();
  ASSERT_TRUE(sim.TrustIn(box.Root()));
  mgr.m_product.ServerHost = plat::Utf8ToWide(sim.BaseUrl("api") + "/");
  // What the start-up gives the platform report: its host and the machine's sign.
  TrackRecord::Instance().SetPlatformHost(mgr.m_product.ServerHost);
  SetTrackText("product_id", L"5037");
  SetTrackText("client_sign", L"{5b1c-test}");
  // An embedded https address: trusted without a digest.
  mgr.m_product.Url_Down = mgr.m_product.Url_Down_x64 = plat::Utf8ToWide(sim.HttpsUrl("cdn") + "/pkg/lumen-setup.exe");
  mgr.SetDownloaderManagerForTesting(std::make_unique<ns_KDL::DownloaderManager>());
  QevWnd wnd(context, mgr, lang);
  CreateAndPrepare(wnd);
  plat::PostMessage(wnd.GetHWND(), qevwnd::WM_DOWNLOAD_START);
  const auto pumpUntil = [&](const std::function<bool()>& pred, std::chrono::seconds bound, bool& quit) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!pred() && std::chrono::steady_clock::now() < until) {
      plat::Message m;
      while (!quit && loop.PeekMessage(m)) {
        if (m.message == plat::WM_QUIT) {
          quit = true;
        } else {
          loop.DispatchMessage(m);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
  };
  bool quit = false;
  const auto fetching = [&] {
    for (const auto& r : sim.Requests()) {
      if (r.method == "GET" && r.path == "/pkg/lumen-setup.exe") return true;
    }
    return false;
  };
  ASSERT_TRUE(pumpUntil(fetching, std::chrono::seconds(30), quit)) << Log();
  ASSERT_FALSE(quit);
  mgr.StopDownTasks();
  EXPECT_TRUE(pumpUntil([&] { return quit; }, std::chrono::seconds(20), quit)) << Log();
  const std::string log = Log();
  const size_t cancelled = log.find("[INFO] QevWnd OnFinished, result=[13].");
  ASSERT_NE(cancelled, std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] user cancel download, close.", cancelled), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] QevWnd CloseQEV, page_visible=[0][1][0][0][0].", cancelled), std::string::npos) << log;
  EXPECT_EQ(log.find("QevWnd OnFinished, retry"), std::string::npos);
  EXPECT_EQ(log.find("last retry failed"), std::string::npos);
  EXPECT_EQ(TrackRecord::Instance().Get("closetype"), std::optional<std::string>("11"));
  std::string track;
  for (const auto& r : sim.Requests()) {
    if (r.path == "/rest/v2/downloader/track") track += r.body;
  }
  EXPECT_NE(track.find("\"closetype\":\"11\""), std::string::npos) << track;
  bool prepare = true, download = true, install = false;
  wnd.WorkersStarted(prepare, download, install);
  EXPECT_FALSE(prepare || download);  // joined
}

}  // namespace
