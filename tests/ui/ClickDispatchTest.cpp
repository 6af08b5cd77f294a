// The main window's click dispatch in the headless backend: every button on its page logs
// its line, reports its click and does its work.
#include <gtest/gtest.h>

#include <functional>

#include "PromptFixture.h"
#include "manager/DownTask.h"
#include "support/MakerSim.h"
#include "ui/QevWndMessages.h"

namespace {

using uitest::PromptTest;

enum class On { Start, Download, Finished, Failed };

class ClickDispatchTest : public PromptTest {
 protected:
  void PutOn(QevWnd& wnd, On page) {
    switch (page) {
      case On::Start: break;
      case On::Download: wnd.ShowDownloadPage(); break;
      case On::Finished: wnd.ShowFinishedPage(); break;
      case On::Failed: wnd.ShowFailedPage(); break;
    }
  }
  // Dereferences the lookup directly, so it requires a "cbx_agree" check box on the window; every
  // row's window is built by CreatePrepared before this is asked.
  static bool Agreed(QevWnd& wnd) { return wnd.FindControlAs<ui::CCheckBoxUI>(L"cbx_agree")->IsSelected(); }
  // Reads the process-wide TrackRecord, which the row loop resets before each row, so nullopt
  // means no handler set "closetype" during that row.
  static std::optional<std::string> Closetype() { return TrackRecord::Instance().Get("closetype"); }
  // Searches from the log length saved just before the click, so lines written by setup or by
  // earlier rows in the shared log cannot satisfy a row.
  bool LoggedSinceClick(const std::string& line) const { return Log().find(line, logAtClick) != std::string::npos; }
  size_t logAtClick = 0;
};

// Table-driven: each row names a button, the page it starts on, optional setup, the log line and
// exact event list the click must produce, and a follow-up check on the window.
TEST_F(ClickDispatchTest, EveryButtonLogsReportsAndActs) {
  ui::CRecordingShell& shell = backend.RecordingShell();
  struct Row {
    const char* button;
    On page;
    std::function<void(QevWnd&)> before;  // settings of the row; may queue a modal answer
    const char* line;
    std::vector<std::string> events;
    std::function<void(QevWnd&)> check;
  };
  // Queues a handler for the next modal window that clicks the given button; it must be queued
  // inside the row's setup, before the click, because the privacy box opens and is answered while
  // the click is handled.
  const auto answer = [this](const wchar_t* button) {
    ui::AnswerNextModal(backend, [button](ui::CWindowUI& w) { EXPECT_TRUE(ui::ClickControl(w, button)); });
  };
  // Ticking the box ahead of time makes install proceed with no privacy box, which is why the
  // first row's events hold only the install click.
  const auto agree = [](QevWnd& w) { w.FindControlAs<ui::CCheckBoxUI>(L"cbx_agree")->Selected(true, false); };
  const Row rows[] = {
      {"btn_install", On::Start, agree, "[INFO] OnClick install.", {"downloader_click install_init/install"},
       [this](QevWnd& w) {
         EXPECT_TRUE(Agreed(w));
         // The declined-privacy row below logs this text after the install line, so its absence
         // tells the two outcomes apart.
         EXPECT_FALSE(LoggedSinceClick("user not agree"));
       }},
      {"btn_install", On::Start, [&](QevWnd&) { answer(L"btn_not_agree"); },
       "[INFO] OnClick install. user not agree privacy and eula",
       {"downloader_click install_init/install", "pop_view Privacy_Policy", "downloader_click privacy_policy/disagree"},
       [this](QevWnd& w) {
         EXPECT_FALSE(Agreed(w));
         // Declining leaves the box unticked and the start layout on screen.
         EXPECT_TRUE(Shown(w, L"lay_before"));
       }},
      {"btn_install", On::Start, [&](QevWnd&) { answer(L"btn_agree_install"); }, "[INFO] OnClick install.",
       {"downloader_click install_init/install", "pop_view Privacy_Policy", "downloader_click privacy_policy/agree"},
       [this](QevWnd& w) {
         EXPECT_TRUE(Agreed(w));  // the box ticks the main window's check box
         EXPECT_FALSE(LoggedSinceClick("user not agree"));
       }},
      {"btn_settings", On::Start, nullptr, "[INFO] OnClick ext_btn.", {"downloader_click install_init/settings"},
       [](QevWnd& w) { EXPECT_EQ(w.CurrentHeight(), 440); }},
      {"btn_downIcon", On::Start, nullptr, "[INFO] OnClick ext_btn.", {"downloader_click install_init/settings"},
       [](QevWnd& w) { EXPECT_EQ(w.CurrentHeight(), 440); }},
      {"btn_upIcon", On::Start, [](QevWnd& w) { w.ShowExtendAera(1); }, "[INFO] OnClick ext_btn.",
       {"downloader_click install_init/settings"}, [](QevWnd& w) { EXPECT_EQ(w.CurrentHeight(), 400); }},
      {"btn_eula", On::Start, nullptr, "[INFO] OnClick license.", {"downloader_click install_init/eula"},
       [this](QevWnd& w) {
         // With no privacy or license address configured, the link expands the window in place
         // (height 536, kind 2 here versus 3 for privacy) and launches nothing.
         EXPECT_EQ(w.CurrentHeight(), 536);
         EXPECT_EQ(w.ExtendKind(), 2);
         EXPECT_TRUE(launched.empty());
       }},
      // The same link again folds the view; the other link switches it.
      {"btn_eula", On::Start, [](QevWnd& w) { w.ShowExtendAera(2); }, "[INFO] OnClick license.",
       {"downloader_click install_init/eula"}, [](QevWnd& w) { EXPECT_EQ(w.CurrentHeight(), 400); }},
      {"btn_privacy", On::Start, [](QevWnd& w) { w.ShowExtendAera(2); }, "[INFO] OnClick privacy.",
       {"downloader_click install_init/privacy_policy"},
       [](QevWnd& w) {
         EXPECT_EQ(w.CurrentHeight(), 536);
         EXPECT_EQ(w.ExtendKind(), 3);
       }},
      // A configured address opens in the browser instead.
      {"btn_privacy", On::Start, [this](QevWnd&) { mgr.m_product.PrivacyAgreementUrl = L"http://127.0.0.1:9/p.html"; },
       "[INFO] OnClick privacy.", {"downloader_click install_init/privacy_policy"},
       [this](QevWnd& w) {
         // With an address set, the window keeps its base height of 400 and the address is handed
         // to xdg-open instead.
         EXPECT_EQ(w.CurrentHeight(), 400);
         EXPECT_EQ(launched, (std::vector<std::string>{"xdg-open http://127.0.0.1:9/p.html"}));
       }},
      {"btn_select_dir", On::Start, [](QevWnd& w) { w.ShowExtendAera(1); }, "[INFO] OnClick slect folder.",
       {"downloader_click install_init/change_install_location"}, nullptr},
      {"btn_minimal", On::Start, nullptr, "[INFO] OnClick minmal.", {},
       [&](QevWnd& w) {
         // An ASSERT inside the lambda returns only from the lambda, so a missing tray fails this
         // row while the loop still runs the rest.
         ASSERT_TRUE(shell.tray.has_value());
         EXPECT_EQ(shell.tray->tip, L"Lumen is ready to install.");
         EXPECT_FALSE(w.IsWindowVisible());
       }},
      {"btn_run", On::Finished, nullptr, "[INFO] ExecuteRunProduct: starting product execution.",
       {"downloader_click downloader_finish/start_product", "start_product"},
       [](QevWnd& w) {
         EXPECT_FALSE(w.IsWindowVisible());
         EXPECT_FALSE(w.FindControl(L"btn_run")->IsEnabled());
       }},
      {"btn_download_pkg", On::Failed,
       [this](QevWnd&) {
         // The startup product id matches the single task's id. The expected launch uses a path
         // with "retry" where the task's URL has "cbs_down", so the handler builds its own address
         // rather than reusing wstrUrl.
         mgr.m_product.StartupProduct = L"5037";
         DownTask task;
         task.nTaskId = 5037;
         task.nType = PT_PRODUCT;
         task.wstrUrl = L"http://127.0.0.1:9/cbs_down/lumen.pkg";
         mgr.m_vecTasks.assign(1, task);
       },
       "[INFO] on download pgk.", {"downloader_click error_installation/re-download", "downloader_web package_page"},
       [this](QevWnd& w) {
         EXPECT_EQ(Closetype(), "8");
         EXPECT_EQ(launched, (std::vector<std::string>{"xdg-open http://127.0.0.1:9/retry/lumen.pkg"}));
         EXPECT_TRUE(w.IsWindowVisible());
       }},
      {"btn_help", On::Failed, [this](QevWnd&) { mgr.m_product.InstallErrorUrl = L"http://127.0.0.1:9/help.html"; },
       "[INFO] on help", {"downloader_click error_installation/help"},
       [this](QevWnd& w) {
         EXPECT_EQ(launched, (std::vector<std::string>{"xdg-open http://127.0.0.1:9/help.html"}));
         EXPECT_TRUE(w.IsWindowVisible());
         EXPECT_EQ(Closetype(), std::nullopt);
       }},
      // The support service refuses (closed port): no thank-you box, the run still ends.
      {"btn_send_report", On::Failed, [](QevWnd& w) { ASSERT_TRUE(ui::TypeText(w, L"edit_contact", L"lea@mail.example")); },
       "[INFO] on send report", {"downloader_click error_installation/send_error_report"},
       [this](QevWnd& w) {
         EXPECT_TRUE(LoggedSinceClick("[ERROR] report error log failed!"));
         EXPECT_EQ(Closetype(), "10");
         EXPECT_FALSE(w.IsWindowVisible());
       }},
  };
  // Every row builds a fresh window and resets the shared fixture state first, so no page, extend
  // view, tray icon or closetype from an earlier row leaks into the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.button);
    // A privacy row sets this address; clearing it keeps later privacy rows on the in-window view.
    mgr.m_product.PrivacyAgreementUrl.clear();
    launched.clear();
    shell.tray.reset();
    TrackRecord::Instance().ResetForTesting();
    QevWnd wnd(context, mgr, lang);
    CreatePrepared(wnd);
    PutOn(wnd, row.page);
    if (row.before) row.before(wnd);
    // Events are cleared after the row's setup, so only what the click produces is compared.
    ClearEvents();
    // Marks where this row's log begins for LoggedSinceClick.
    logAtClick = Log().size();
    // Row button names are narrow strings and are widened here for the control lookup.
    ASSERT_TRUE(ui::ClickControl(wnd, plat::Utf8ToWide(row.button)));
    EXPECT_TRUE(LoggedSinceClick(row.line)) << row.line;
    // Compared as an exact ordered list, so an extra, missing or reordered event fails the row.
    EXPECT_EQ(Events(), row.events);
    if (row.check) row.check(wnd);
    // The failed-page rows load a task into the manager, and it is removed here so it does not
    // carry into later rows.
    mgr.m_vecTasks.clear();
  }
}

// The support service takes the report: the window is gone, the thank-you box shows, the
// run ends with closetype 10; the ticket carries both codes, the remark and the contact.
TEST_F(ClickDispatchTest, AcceptedReportThanksTheUserAndEndsTheRun) {
  // The stub serves a loopback listener named "api" with fixed JSON answers for the token,
  // file-upload and ticket routes, and records every request for the checks below.
  qevtest::MakerSim sim;
  ASSERT_TRUE(sim.Start("[listener api]\naddress = 127.0.0.1\n"
                        "[route POST /v3/user/client/token]\ntext = {\"code\":0,\"data\":{\"access_token\":\"t\"}}\n"
                        "[route POST /v1/crm/ticket/file/upload]\ntext = {\"code\":0,\"data\":{\"file_id\":1}}\n"
                        "[route POST /v1/support/tickets]\ntext = {\"code\":0}\n"))
      << sim.Error();
  // Both the main and fallback API endpoints point at the stub, so neither path reaches a real
  // service.
  ServiceEndpoints e = GetServiceEndpoints();
  e.api = e.apiFallback = sim.BaseUrl("api");
  SetServiceEndpointsForTesting(e);
  QevWnd wnd(context, mgr, lang);
  CreatePrepared(wnd);
  wnd.ShowFailedPage();
  DownTask task;  // the failed download, as the run left it
  task.nTaskId = 5037;
  task.nType = PT_PRODUCT;
  // This code resurfaces in the ticket text: with no install error it reads download 7, install 0.
  task.nDownError = 7;
  mgr.m_vecTasks.assign(1, task);
  ASSERT_TRUE(ui::TypeText(wnd, L"edit_contact", L"lea@mail.example"));
  wnd.FindControl(L"edit_remark")->SetText(L"It stopped at 40%");
  bool thanked = false;
  // Queued before the click: the thank-you box opens while the report is sent, and this handler
  // records whether it shows the "reported_tip" text, then dismisses it with OK.
  ui::AnswerNextModal(backend, [&](ui::CWindowUI& box) {
    thanked = box.FindControl(L"edit_content")->GetText() == lang.GetText(L"reported_tip");
    EXPECT_TRUE(ui::ClickControl(box, L"btn_ok"));
  });
  // Discards events from setup so the list holds only the send's click and the thank-you popup.
  ClearEvents();
  ASSERT_TRUE(ui::ClickControl(wnd, L"btn_send_report"));
  EXPECT_TRUE(thanked) << Log();
  EXPECT_EQ(Events(), (std::vector<std::string>{"downloader_click error_installation/send_error_report",
                                                "downloader_pop error_sent_log"}));
  EXPECT_EQ(Closetype(), "10");
  EXPECT_FALSE(wnd.IsWindowVisible());
  std::string ticket;
  // Keeps the body of the last ticket request the stub received; it stays empty if none arrived,
  // and the finds below then fail.
  for (const auto& r : sim.Requests()) {
    if (r.path == "/v1/support/tickets") ticket = r.body;
  }
  // Clears the task here so the fixture's manager carries no task into later tests.
  mgr.m_vecTasks.clear();
  EXPECT_NE(ticket.find("download error_code=[ 7 ];install  error_code=[ 0 ]."), std::string::npos) << ticket;
  EXPECT_NE(ticket.find("It stopped at 40%"), std::string::npos) << ticket;
  EXPECT_NE(ticket.find("lea@mail.example"), std::string::npos) << ticket;
}

}  // namespace
