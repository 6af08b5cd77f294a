// Every way out of the main window in the headless backend: the close button, the desktop's
// close request and the tray's exit, by page, offer and the user's answers, against the
// "closetype", the events and what stays on screen; the tray itself; the retention offer's
// apply worker.
#include <gtest/gtest.h>

#include "PromptFixture.h"
#include "platform/Registry.h"
#include "platform/ResourceBundle.h"
#include "support/MakerSim.h"
#include "ui/QevWndMessages.h"
#include "ui/TrayPercent.h"
#include "ui/dialogs/MaskWnd.h"

namespace {

using uitest::PromptTest;

enum class On { Start, Download, Finished, Failed };
enum class Way { Button, System, Tray };

using Answer = std::function<void(ui::CWindowUI&)>;

Answer Click(const wchar_t* button) {
  return [button](ui::CWindowUI& w) { EXPECT_TRUE(ui::ClickControl(w, button)) << plat::WideToUtf8(button); };
}
Answer Email(const std::wstring& address) {
  return [address](ui::CWindowUI& w) {
    EXPECT_TRUE(ui::TypeText(w, L"edit_email", address));
    EXPECT_TRUE(ui::ClickControl(w, L"btn_ok"));
  };
}

class ClosingTest : public PromptTest {
 protected:
  qevtest::MakerSim sim;

  // The API host answers offer `type` (0: no offer at all) and its apply with applyCode,
  // after delayMs.
  void Offer(int type, const std::string& title = "Wait", const std::string& content = "A free month",
             int applyCode = 0, double stallSeconds = 0) {
    if (type == 0) return;
    std::string scenario =
        "[listener api]\naddress = 127.0.0.1\n"
        "[route POST /v3/user/client/token]\ntext = {\"code\":0,\"data\":{\"access_token\":\"t\"}}\n"
        "[route GET /v1/product/downloader/recovery]\ntext = {\"code\":0,\"data\":{\"id\":77,\"type\":" +
        std::to_string(type) + ",\"tips\":{\"title\":\"" + title + "\",\"content\":\"" + content + "\"}}}\n" +
        "[route POST /v1/product/downloader/recovery/77/apply]\ntext = {\"code\":" + std::to_string(applyCode) +
        ",\"msg\":\"m\"}\n";
    if (stallSeconds > 0) {
      scenario += "[fault]\npath = /v1/product/downloader/recovery/77/apply\nstall = " + std::to_string(stallSeconds) +
                  "\n";
    }
    ASSERT_TRUE(sim.Start(scenario)) << sim.Error();
    ServiceEndpoints e = GetServiceEndpoints();
    e.api = sim.BaseUrl("api");
    SetServiceEndpointsForTesting(e);
  }
  static void MarkInstalled() {
    const std::wstring key = L"Software\\Corvane\\Lumen";
    ASSERT_TRUE(plat::Registry::CreateKey(plat::Hive::LocalMachine, plat::RegView::View64, key));
    ASSERT_TRUE(plat::Registry::WriteDword(plat::Hive::LocalMachine, plat::RegView::View64, key, L"PID", 5037));
    ASSERT_TRUE(plat::Registry::WriteString(plat::Hive::LocalMachine, plat::RegView::View64, key, L"InstallDate", L"1"));
    ASSERT_TRUE(plat::Registry::WriteString(plat::Hive::LocalMachine, plat::RegView::View64, key, L"Version", L"1.0"));
  }
  void PutOn(QevWnd& wnd, On page) {
    if (page == On::Download) wnd.ShowDownloadPage();
    if (page == On::Finished) wnd.ShowFinishedPage();
    if (page == On::Failed) wnd.ShowFailedPage();
  }
  // Runs the one message the test posted (the close request), inside which the prompts
  // run; the messages that follow it are taken off the queue without running.
  std::vector<uint32_t> DispatchOneAndTake() {
    std::vector<uint32_t> posted;
    plat::Message msg;
    if (loop.PeekMessage(msg)) loop.DispatchMessage(msg);
    while (loop.PeekMessage(msg)) posted.push_back(msg.message);
    return posted;
  }
  std::vector<uint32_t> Take() {
    std::vector<uint32_t> posted;
    plat::Message msg;
    while (loop.PeekMessage(msg)) posted.push_back(msg.message);
    return posted;
  }
  static bool Has(const std::vector<uint32_t>& posted, uint32_t message) {
    return std::find(posted.begin(), posted.end(), message) != posted.end();
  }
};

TEST_F(ClosingTest, EveryWayOutByPageOfferAndAnswer) {
  ui::CRecordingShell& shell = backend.RecordingShell();
  struct Row {
    const char* what;
    Way way;
    On page;
    int offer;        // 0 none, 1 recover value, 2 benefits, 3: type 1 without a title
    bool agreed;      // "cbx_agree" ticked
    bool installed;   // the product is on the machine
    std::vector<Answer> answers;  // for the modal windows, in order
    const char* closetype;        // nullptr: none set
    std::vector<std::string> events;
    bool visible;
    bool exits;    // WM_APP_EXIT posted
    bool install;  // the install started (WM_DOWNLOAD_START posted)
    bool tray;
  };
  const std::string close = "downloader_click install_init/close";
  const Row rows[] = {
      // Close button on the start page.
      {"button, no offer, continue", Way::Button, On::Start, 0, true, false, {Click(L"btn_ok")}, nullptr,
       {close, "downloader_pop stop_downloading", "downloader_click stop_downloading/stop_downloading_no",
        "downloader_click install_init/install"},
       true, false, true, false},
      {"button, no offer, quit", Way::Button, On::Start, 0, true, false, {Click(L"btn_gray")}, "3",
       {close, "downloader_pop stop_downloading", "downloader_click stop_downloading/stop_downloading_yes"},
       false, true, false, false},
      {"button, recover value, continue", Way::Button, On::Start, 1, true, false, {Click(L"btn_ok")}, nullptr,
       {close, "downloader_pop recover_value", "downloader_click recover_value/continue"}, true, false, true, false},
      {"button, recover value, give up", Way::Button, On::Start, 1, true, false, {Click(L"btn_gray")}, "3",
       {close, "downloader_pop recover_value", "downloader_click recover_value/give_up",
        "downloader_click stop_downloading/stop_downloading_yes"},
       false, true, false, false},
      {"button, recover value, continue, privacy declined", Way::Button, On::Start, 1, false, false,
       {Click(L"btn_ok"), Click(L"btn_not_agree")}, "3",
       {close, "downloader_pop recover_value", "downloader_click recover_value/continue", "pop_view Privacy_Policy",
        "downloader_click privacy_policy/disagree", "downloader_click stop_downloading/stop_downloading_yes"},
       false, true, false, false},
      // An offer of type 1 without a title is no offer.
      {"button, untitled recover value", Way::Button, On::Start, 3, true, false, {Click(L"btn_gray")}, "3",
       {close, "downloader_pop stop_downloading", "downloader_click stop_downloading/stop_downloading_yes"},
       false, true, false, false},
      {"button, benefits, address", Way::Button, On::Start, 2, true, false, {Email(L"lea@mail.example")}, nullptr,
       {close, "downloader_pop recover_benifits", "downloader_click recover_benifits/continue"}, true, false, true,
       false},
      {"button, benefits, give up", Way::Button, On::Start, 2, true, false, {Click(L"btn_cancel")}, "3",
       {close, "downloader_pop recover_benifits", "downloader_click recover_benifits/give_up",
        "downloader_click stop_downloading/stop_downloading_yes"},
       false, true, false, false},
      {"button, finished", Way::Button, On::Finished, 0, true, false, {}, "4",
       {"downloader_click downloader_finish/end_close"}, false, true, false, false},
      {"button, failed", Way::Button, On::Failed, 0, true, false, {}, "9",
       {"downloader_click error_installation/close_error_tips"}, false, true, false, false},

      // The desktop's close request.
      {"system, download page", Way::System, On::Download, 0, true, false, {}, nullptr, {}, false, false, false, true},
      {"system, no offer, ok", Way::System, On::Start, 0, true, false, {Click(L"btn_gray")}, "3", {close}, true, true,
       false, false},
      {"system, no offer, cancel", Way::System, On::Start, 0, true, false, {Click(L"btn_ok")}, nullptr, {close}, true,
       false, false, false},
      {"system, recover value, continue", Way::System, On::Start, 1, true, false, {Click(L"btn_ok")}, nullptr,
       {close, "downloader_pop recover_value", "downloader_click recover_value/continue"}, true, false, true, false},
      {"system, finished", Way::System, On::Finished, 0, true, false, {}, "2", {}, true, true, false, false},
      {"system, failed", Way::System, On::Failed, 0, true, false, {}, "2", {}, true, true, false, false},

      // The tray's exit, the window hidden in the tray (the exit message removes the icon).
      {"tray, download page", Way::Tray, On::Download, 0, true, false, {}, nullptr, {}, true, false, false, false},
      {"tray, start, not installed, ok", Way::Tray, On::Start, 0, true, false, {Click(L"btn_gray")}, "1",
       {"downloader_click install_init/tray_exit"}, false, true, false, true},
      {"tray, start, not installed, cancel", Way::Tray, On::Start, 0, true, false, {Click(L"btn_ok")}, nullptr,
       {"downloader_click install_init/tray_exit"}, false, false, false, true},
      {"tray, start, installed", Way::Tray, On::Start, 0, true, true, {}, "1",
       {"downloader_click install_init/tray_exit"}, false, true, false, true},
      {"tray, finished", Way::Tray, On::Finished, 0, true, false, {}, "1",
       {"downloader_click downloader_finish/tray_exit"}, false, true, false, true},
      {"tray, failed", Way::Tray, On::Failed, 0, true, false, {}, "1", {}, false, true, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TrackRecord::Instance().ResetForTesting();
    shell.tray.reset();
    mgr.WaitForBackgroundWork();  // the earlier row's offer query has ended
    mgr.m_retention = RetentionService();  // a failed query keeps an earlier offer
    if (row.offer == 3) {
      Offer(1, "", "A free month");
    } else {
      Offer(row.offer);
    }
    if (row.installed) MarkInstalled();
    {
      QevWnd wnd(context, mgr, lang);
      CreatePrepared(wnd);
      PutOn(wnd, row.page);
      wnd.FindControlAs<ui::CCheckBoxUI>(L"cbx_agree")->Selected(row.agreed, false);
      if (row.way == Way::Tray) wnd.MinimizeToTray();
      for (const Answer& a : row.answers) ui::AnswerNextModal(backend, a);
      ClearEvents();
      std::vector<uint32_t> posted;
      if (row.way == Way::Button) {
        ASSERT_TRUE(ui::ClickControl(wnd, L"btn_close"));
        posted = Take();
      } else if (row.way == Way::System) {
        wnd.PostSystemClose();
        posted = DispatchOneAndTake();
      } else {
        plat::PostMessage(wnd.GetHWND(), plat::WM_COMMAND, qevwnd::ID_TRAY_EXIT);
        posted = DispatchOneAndTake();
      }
      const auto closetype = TrackRecord::Instance().Get("closetype");
      if (row.closetype) {
        EXPECT_EQ(closetype, std::optional<std::string>(row.closetype));
      } else {
        EXPECT_EQ(closetype, std::nullopt);
      }
      EXPECT_EQ(Events(), row.events);
      EXPECT_EQ(wnd.IsWindowVisible(), row.visible);
      EXPECT_EQ(Has(posted, qevwnd::WM_APP_EXIT), row.exits);
      EXPECT_EQ(Has(posted, qevwnd::WM_DOWNLOAD_START), row.install);
      EXPECT_EQ(shell.tray.has_value(), row.tray);
    }
    sim.Stop();
    ResetServiceEndpoints();
    SetServiceEndpointsForTesting({"http://127.0.0.1:9", "http://127.0.0.1:9", "http://127.0.0.1:9",
                                   "http://127.0.0.1:9", "http://127.0.0.1:9"});
    plat::Registry::DeleteKey(plat::Hive::LocalMachine, plat::RegView::View64, L"Software\\Corvane\\Lumen");
  }
}

TEST(TrayPercentTest, NeverDecreasesAndHoldsAt90WhileWaitingForTheFolder) {
  struct Case {
    int seen, shown;
    bool waiting;
    int newSeen, tray;
  } cases[] = {
      {0, 12, false, 12, 12}, {40, 30, false, 40, 40},  // a retry drops the shown progress
      {40, 95, true, 95, 90}, {95, 50, true, 95, 90},   {95, 50, false, 95, 95},
  };
  for (const Case& c : cases) {
    const qevwnd::TrayPercent p = qevwnd::NextTrayPercent(c.seen, c.shown, c.waiting);
    EXPECT_EQ(p.seen, c.newSeen) << c.seen << " " << c.shown;
    EXPECT_EQ(p.shown, c.tray) << c.seen << " " << c.shown;
  }
}

TEST_F(ClosingTest, TrayHidesAndRestoresTheWindowAndItsOverlay) {
  ui::CRecordingShell& shell = backend.RecordingShell();
  // The product's icon comes from the installer's own resources.
  plat::ResourceBundle bundle;
  bundle.Add(plat::Resource{"ICON", plat::kResIcon, "png bytes of the product"});
  plat::ResourceBundle::SetOwnForTesting(&bundle);
  QevWnd wnd(context, mgr, lang);
  CreatePrepared(wnd);
  wnd.MinimizeToTray();
  plat::ResourceBundle::SetOwnForTesting(nullptr);
  ASSERT_TRUE(shell.tray.has_value());
  EXPECT_EQ(shell.tray->tip, L"Lumen is ready to install.");
  EXPECT_EQ(shell.tray->balloon, L"Lumen is ready to install.");
  EXPECT_EQ(shell.tray->balloonTitle, L"Lumen");
  EXPECT_EQ(shell.tray->iconPng, "png bytes of the product");
  // One entry: open. Leaving is the window's business, not the tray's.
  ASSERT_EQ(shell.tray->menu.size(), 1u);
  EXPECT_EQ(shell.tray->menu[0].id, qevwnd::ID_TRAY_OPEN);
  EXPECT_EQ(shell.tray->menu[0].text, L"Open");
  EXPECT_FALSE(wnd.IsWindowVisible());
  ASSERT_TRUE(shell.ClickTray());
  ui::RunPending(loop);
  EXPECT_TRUE(wnd.IsWindowVisible());
  EXPECT_FALSE(shell.tray.has_value());

  // The download page: the overlay's minimise button hides both windows.
  wnd.ShowDownloadPage();
  ASSERT_NE(wnd.Mask(), nullptr);
  EXPECT_TRUE(wnd.Mask()->IsWindowVisible());
  EXPECT_FALSE(wnd.Mask()->IsCloseOffered());
  ASSERT_TRUE(ui::ClickControl(*wnd.Mask(), L"btn_minimal"));
  ASSERT_TRUE(shell.tray.has_value());
  EXPECT_EQ(shell.tray->tip, L"Lumen: 0% done");
  EXPECT_FALSE(wnd.IsWindowVisible());
  EXPECT_FALSE(wnd.Mask()->IsWindowVisible());
  // A second hide leaves the icon as it is.
  shell.tray->tip = L"as the shell has it";
  wnd.MinimizeToTray();
  EXPECT_EQ(shell.tray->tip, L"as the shell has it");
  EXPECT_FALSE(wnd.IsWindowVisible());

  // The shell's events: these restore, others do nothing.
  for (int64_t event : {0x202, 0x203, 0x206, 0x405}) {
    wnd.MinimizeToTray();
    plat::PostMessage(wnd.GetHWND(), qevwnd::WM_TRAY_NOTIFY, qevwnd::kTrayIconId, event);
    ui::RunPending(loop);
    EXPECT_TRUE(wnd.IsWindowVisible()) << event;
    EXPECT_TRUE(wnd.Mask()->IsWindowVisible()) << event;
    EXPECT_FALSE(shell.tray.has_value()) << event;
  }
  wnd.MinimizeToTray();
  plat::PostMessage(wnd.GetHWND(), qevwnd::WM_TRAY_NOTIFY, qevwnd::kTrayIconId, 0x205);
  plat::PostMessage(wnd.GetHWND(), qevwnd::WM_TRAY_NOTIFY, qevwnd::kTrayIconId + 1, 0x202);
  ui::RunPending(loop);
  EXPECT_FALSE(wnd.IsWindowVisible());
  ASSERT_TRUE(shell.ChooseTrayMenu(qevwnd::ID_TRAY_OPEN));
  ui::RunPending(loop);
  EXPECT_TRUE(wnd.IsWindowVisible());
  EXPECT_TRUE(Logged("[INFO] HandleCustomMessage open."));

  // A failure page hides the overlay, and no prompt brings it back there.
  wnd.ShowFailedPage();
  EXPECT_FALSE(wnd.Mask()->IsWindowVisible());
  wnd.ShowMask(true);
  EXPECT_FALSE(wnd.Mask()->IsWindowVisible());
}

// A desktop with no tray host: every way to the tray keeps the window, since nothing would
// bring it back.
TEST_F(ClosingTest, WithoutATrayHostTheWindowStays) {
  ui::CRecordingShell& shell = backend.RecordingShell();
  shell.trayHost = false;
  QevWnd wnd(context, mgr, lang);
  CreatePrepared(wnd);
  wnd.ShowDownloadPage();
  ASSERT_NE(wnd.Mask(), nullptr);
  wnd.PostSystemClose();
  const std::vector<uint32_t> posted = DispatchOneAndTake();
  EXPECT_FALSE(Has(posted, qevwnd::WM_APP_EXIT));
  ASSERT_TRUE(ui::ClickControl(*wnd.Mask(), L"btn_minimal"));
  ui::RunPending(loop);
  wnd.MinimizeToTray();
  EXPECT_FALSE(shell.tray.has_value());
  EXPECT_TRUE(wnd.IsWindowVisible());
  EXPECT_TRUE(wnd.Mask()->IsWindowVisible());
}

TEST_F(ClosingTest, OfferIsAppliedByAWorkerAndItsFailureShownOnTheOverlay) {
  struct Case {
    int code;
    const wchar_t* tip;  // nullptr: none
  } cases[] = {{366001, L"redeem_tip_not_again"}, {7, L"redeem_tip_fail"}, {0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    mgr.WaitForBackgroundWork();  // the earlier case's offer query has ended
    mgr.m_retention = RetentionService();
    Offer(2, "Wait", "A free month", c.code);
    QevWnd wnd(context, mgr, lang);
    CreatePrepared(wnd);
    wnd.FindControlAs<ui::CCheckBoxUI>(L"cbx_agree")->Selected(true, false);
    ui::AnswerNextModal(backend, Email(L"lea@mail.example"));
    ASSERT_TRUE(ui::ClickControl(wnd, L"btn_close"));
    Take();  // the install's start
    wnd.ShowDownloadPage();
    ClearEvents();
    const std::string finished = "[INFO] WM_APPLY_FINISH nErr = " + std::to_string(c.code);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Logged(finished) && std::chrono::steady_clock::now() < until) {
      ui::RunPending(loop);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(Logged(finished)) << Log();
    bool applied = false;
    for (const auto& r : sim.Requests()) {
      if (r.path == "/v1/product/downloader/recovery/77/apply") applied = r.body == "{\"email\":\"lea@mail.example\"}";
    }
    EXPECT_TRUE(applied);
    const ui::CControlUI* tip = wnd.Mask()->FindControl(L"lbl_tips");
    if (c.tip) {
      EXPECT_TRUE(tip->IsShown());
      EXPECT_EQ(tip->GetText(), lang.GetText(c.tip));
      EXPECT_EQ(Events(), (std::vector<std::string>{"redeem_failed free_membership_benefits"}));
    } else {
      EXPECT_FALSE(tip->IsShown());
      EXPECT_EQ(Events(), std::vector<std::string>{});
    }
    sim.Stop();
  }
}

// The order of the window's and the worker's own log lines shows the wait: the exit began
// while the service still held the answer back, and the worker had logged the answer by the
// time the exit returned.
TEST_F(ClosingTest, ClosingWhileTheOfferIsAppliedWaitsForTheWorker) {
  Offer(2, "Wait", "A free month", 0, 2.0);
  bool answeredOnReturn = false;
  {
    QevWnd wnd(context, mgr, lang);
    CreatePrepared(wnd);
    wnd.FindControlAs<ui::CCheckBoxUI>(L"cbx_agree")->Selected(true, false);
    ui::AnswerNextModal(backend, Email(L"lea@mail.example"));
    ASSERT_TRUE(ui::ClickControl(wnd, L"btn_close"));
    Take();
    // The worker is in its request (the service holds the answer back for a second).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool asked = false;
    while (!asked && std::chrono::steady_clock::now() < until) {
      for (const auto& r : sim.Requests()) asked = asked || r.path == "/v1/product/downloader/recovery/77/apply";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(asked);
    plat::PostMessage(wnd.GetHWND(), qevwnd::WM_APP_EXIT);
    ui::RunPending(loop);
    answeredOnReturn = Logged("[INFO] apply auth success.");
  }
  // The exit joined the worker: its answer came, and nothing was left to post to the window.
  const std::string log = Log();
  const size_t exit = log.find("[INFO] QevWnd CloseQEV,");
  const size_t answer = log.find("[INFO] apply auth success.");
  ASSERT_NE(exit, std::string::npos) << log;
  EXPECT_NE(answer, std::string::npos) << log;
  EXPECT_GT(answer, exit) << "the answer came before the exit began: nothing was waited for\n" << log;
  EXPECT_TRUE(answeredOnReturn) << "the exit returned before the worker had its answer\n" << log;
  EXPECT_FALSE(Logged("WM_APPLY_FINISH"));
}

// Privacy-postponed mode: a close request that arrives while a box is open closes the box
// first; the stop question follows once the box is gone.
TEST_F(ClosingTest, PostponedDownloadClosesAnOpenBoxBeforeAskingToStop) {
  mgr.m_product.PrivacyPost = L"1";
  QevWnd wnd(context, mgr, lang);
  CreatePrepared(wnd);
  wnd.ShowDownloadPage();
  ui::AnswerNextModal(backend, [&wnd](ui::CWindowUI&) { wnd.PostSystemClose(); });
  MessageBoxRequest request;
  request.content = L"Something to answer";
  request.okText = L"OK";
  EXPECT_EQ(wnd.ShowMessageBox(request), ui::kSystemCloseCode);
  EXPECT_TRUE(Has(Take(), qevwnd::WM_PRIVACY_CLOSE));
  EXPECT_EQ(TrackRecord::Instance().Get("closetype"), std::nullopt);
  EXPECT_TRUE(wnd.IsWindowVisible());
}

// Privacy-postponed mode before the install phase: the tray's exit leaves the download
// running with no window and no icon; the run ends by itself later.
TEST_F(ClosingTest, TrayExitDuringAPostponedDownloadLeavesNothingOnScreen) {
  mgr.m_product.PrivacyPost = L"1";
  ui::CRecordingShell& shell = backend.RecordingShell();
  QevWnd wnd(context, mgr, lang);
  CreatePrepared(wnd);
  wnd.ShowDownloadPage();
  EXPECT_TRUE(wnd.Mask()->IsCloseOffered());
  wnd.MinimizeToTray();
  ASSERT_TRUE(shell.tray.has_value());
  ClearEvents();
  plat::PostMessage(wnd.GetHWND(), plat::WM_COMMAND, qevwnd::ID_TRAY_EXIT);
  const std::vector<uint32_t> posted = DispatchOneAndTake();
  EXPECT_FALSE(Has(posted, qevwnd::WM_APP_EXIT));
  EXPECT_FALSE(shell.tray.has_value());
  EXPECT_FALSE(wnd.IsWindowVisible());
  EXPECT_FALSE(wnd.Mask()->IsWindowVisible());
  EXPECT_EQ(Events(), (std::vector<std::string>{"downloader_click downloading/tray_exit"}));
  EXPECT_EQ(TrackRecord::Instance().Get("closetype"), std::nullopt);
}

// A second close request while the first one's question is open is not asked inside it.
TEST_F(ClosingTest, SecondCloseRequestDuringTheQuestionIsIgnored) {
  QevWnd wnd(context, mgr, lang);
  CreatePrepared(wnd);
  ui::AnswerNextModal(backend, [&](ui::CWindowUI& box) {
    wnd.PostSystemClose();
    plat::PostMessage(wnd.GetHWND(), plat::WM_COMMAND, qevwnd::ID_TRAY_EXIT);
    ui::RunPending(loop);
    EXPECT_TRUE(ui::ClickControl(box, L"btn_gray"));
  });
  ClearEvents();
  wnd.PostSystemClose();
  const std::vector<uint32_t> posted = DispatchOneAndTake();
  EXPECT_EQ(Events(), (std::vector<std::string>{"downloader_click install_init/close"}));
  EXPECT_EQ(TrackRecord::Instance().Get("closetype"), std::optional<std::string>("3"));
  EXPECT_EQ(std::count(posted.begin(), posted.end(), qevwnd::WM_APP_EXIT), 1);
  EXPECT_TRUE(Logged("[WARN] close request while another is asked, ignored."));
}

}  // namespace
