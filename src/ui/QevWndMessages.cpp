// The main window's message catalogue and its input rules.
#include "config/LangTable.h"
#include "manager/QevMgr.h"
#include "platform/TextConv.h"
#include "platform/WindowRegistry.h"
#include "reporting/AnalyticsReporter.h"
#include "reporting/TrackRecord.h"
#include "shell/simpleLog.h"
#include "ui/QevWnd.h"
#include "ui/QevWndMessages.h"

using namespace qevwnd;

namespace qevwnd {

// Returns true only for the listed messages; WM_COPYDATA, WM_INSTALL_PROGRESS, WM_HIDE_TO_TRAY,
// WM_APPLY_FINISH, WM_PRIVACY_CLOSE and WM_SYSCOMMAND get false, so default processing still runs
// after HandleCustomMessage deals with them. A new case added to the handler keeps that default
// processing unless it is also listed here.
bool MarksHandled(uint32_t message) {
  switch (message) {
    case plat::WM_COMMAND:
    case WM_PREPARE_START:
    case WM_DOWNLOAD_START:
    case WM_INSTALL_SUCCESS:
    case WM_PREPARE_AND_DOWNLOAD:
    case WM_BANNER_SHOW:
    case WM_BANNER_LOAD:
    case WM_APP_EXIT:
    case WM_TRAY_NOTIFY:
    case WM_FLOW_FAILED:
    case WM_START_INSTALL:
      return true;
    default:
      return false;
  }
}

}  // namespace qevwnd

// Queues the message on this window's own loop instead of calling a handler directly, so the
// handler runs only after the current message returns.
void QevWnd::PostSelf(uint32_t message) { plat::PostMessage(GetHWND(), message); }

int64_t QevWnd::HandleCustomMessage(const plat::Message& message, bool& handled) {
  // Set from the table before dispatch, whichever branch then runs: a restore request, for
  // instance, is acted on here and still reaches default processing.
  handled = MarksHandled(message.message);
  switch (message.message) {
    case plat::WM_COPYDATA:
      OnCopyData(message);
      break;
    case plat::WM_COMMAND:
      if (message.wParam == ID_TRAY_OPEN) {
        Log(3, "[INFO] HandleCustomMessage open.");
        RestoreFromTray();
      } else if (message.wParam == ID_TRAY_EXIT) {
        OnTrayExit();
      }
      break;
    case WM_INSTALL_PROGRESS:
      Log(3, "[INFO] receive install progress = %d.", static_cast<int>(message.wParam));
      // A value above 100, such as 150, is logged and dropped, and the last accepted percentage
      // stays.
      if (message.wParam <= 100) m_nInstallProgress = static_cast<int>(message.wParam);
      break;
    case WM_PREPARE_START:
      StartPrepare();
      break;
    case WM_DOWNLOAD_START:
      // The page is shown first so that the privacy-mode install area folds or unfolds on the
      // visible download page before the download begins.
      ShowDownloadPage();
      if (m_bPrivacy) showInstallArea_PrivacyMode(m_bPrivacyUnfolded);
      StartDownload();
      break;
    case WM_INSTALL_SUCCESS:
      OnInstallSuccess();
      break;
    case WM_PREPARE_AND_DOWNLOAD:
      // Posted in this order, the preparation start is queued ahead of the download start, and
      // each gets its own pass through this handler.
      PostSelf(WM_PREPARE_START);
      PostSelf(WM_DOWNLOAD_START);
      break;
    case WM_BANNER_SHOW:
      OnBannerShow();
      break;
    case WM_HIDE_TO_TRAY:
      OnHideToTray();
      break;
    case WM_APPLY_FINISH:
      OnApplyFinish();
      break;
    case WM_PRIVACY_CLOSE:
      OnClose_PrivacyMode_Download();
      break;
    case WM_BANNER_LOAD:
      OnBannerLoad();
      break;
    case WM_START_INSTALL:
      StartInstall();
      break;
    case WM_FLOW_FAILED:
      ShowFailedPage();
      SetTaskbar(ui::TaskbarState::None, 0);
      break;
    case WM_APP_EXIT:
      // The flag makes the teardown below run once; OnClose reads the same flag to let the
      // toolkit's own close through.
      if (m_bExiting) break;  // a late second close request
      m_bExiting = true;
      CloseQEV();
      DeleteTrayIcon();
      // The quit is posted last, after the workers are closed and the tray icon is removed, so the
      // loop ends with nothing of the window left behind.
      Loop().PostQuitMessage(0);
      break;
    case WM_TRAY_NOTIFY:
      OnTrayNotify(message.wParam, message.lParam);
      break;
    case plat::WM_SYSCOMMAND:
      // The low four bits of the system command's wParam carry no command, so they are masked off
      // before comparing.
      if ((message.wParam & 0xFFF0) == plat::SC_RESTORE) {
        // A second start of the installer asked for us.
        Log(3, "[INFO] QevWnd restore, brought to the front.");
        // A fork run stays hidden even when asked to restore.
        if (!m_mgr.m_bFork) {
          ShowWindow(true);
          BringToFront();
        }
      }
      break;
    default:
      break;
  }
  return 0;
}

void QevWnd::OnCopyData(const plat::Message& message) {
  // An empty payload is ignored; otherwise the decoded text is converted to ANSI and recorded as a
  // page event.
  if (message.payload.empty()) return;
  const std::wstring text = plat::DecodeCopyDataText(message.payload);
  TrackRecord::Instance().AddPageEvent(plat::WideToAnsi(text));
}

int64_t QevWnd::OnClose(const plat::Message& message, bool& handled) {
  // The desktop's close request goes the installer's own way out, never straight to a
  // destroyed window under running workers.
  handled = true;
  // Before exiting starts, OnSystemClose decides, and returning 0 with handled set keeps the
  // window open.
  if (m_bExiting) return CWindowUI::OnClose(message, handled);
  OnSystemClose();
  return 0;
}

void QevWnd::OnInstallSuccess() {
  // Packages are deleted only when the field is exactly "0"; any other value, the empty string
  // included, keeps them.
  if (m_mgr.m_product.IsDelInstaller == L"0") {
    Log(3, "[INFO] Install success: delete");
    m_mgr.DeleteInstalledPackages();
  } else {
    Log(3, "[INFO] Install success: skip delete");
  }
  if (m_mgr.m_bFork) {
    bool companionFork = false;
    for (const DependentItem& d : m_mgr.m_product.Dependents) {
      if (d.ProductID == std::to_wstring(kCompanionProductId) && d.ForkInstall == L"1") companionFork = true;
    }
    // The companion is started only in a fork run whose dependent asks for it and whose host
    // window is missing, gone or of another class.
    const bool hostIsInstaller = m_mgr.m_hostHwnd && plat::IsWindow(*m_mgr.m_hostHwnd) &&
                                 plat::GetWindowClassName(*m_mgr.m_hostHwnd) == plat::kMainWindowClass;
    if (companionFork && !hostIsInstaller) m_mgr.StartCompanion();
    SetTrackInt("closetype", 0);
    PostSelf(WM_APP_EXIT);
    return;
  }
  DeleteTrayIcon();
  SetTaskbar(ui::TaskbarState::Normal, 100);
  // Privacy mode shows no finished page: the window is hidden, the product is started and the app
  // exits at once.
  if (m_bPrivacy) {
    ShowWindow(false);
    if (m_mgr.StartupProduct()) {
      Log(3, "[INFO] privacy mode auto run, open product page.");
      m_mgr.OpenPages();
    }
    SetTrackInt("closetype", 0);
    PostSelf(WM_APP_EXIT);
    return;
  }
  ShowFinishedPage();
  ExecuteRunProduct();
}

void QevWnd::ExecuteRunProduct() {
  Log(3, "[INFO] ExecuteRunProduct: starting product execution.");
  if (auto* run = FindControl(L"btn_run")) {
    // The attention timer is stopped and the button disabled, so a second click cannot run the
    // product again.
    run->KillTimer(kAttentionTimer);
    run->SetEnabled(false);
  }
  m_nAttention = 0;
  AnalyticsReporter::Instance().ReportClick("downloader_finish", "start_product");
  ShowWindow(false);
  DeleteTrayIcon();
  if (m_mgr.StartupProduct()) {
    Log(3, "[INFO] OnClick run, open product page.");
    m_mgr.OpenPages();
  }
  // A second later, without holding the UI thread.
  constexpr uint32_t kExitDelayTimer = 2001;
  // The timer kills itself on its first tick, so the exit is posted once, 1000 ms later.
  SetTimer(kExitDelayTimer, 1000, [this] {
    KillTimer(kExitDelayTimer);
    SetTrackInt("closetype", 0);
    PostSelf(WM_APP_EXIT);
  });
}

void QevWnd::Notify(ui::TNotifyUI& msg) {
  const std::wstring sender = msg.pSender ? msg.pSender->GetName() : std::wstring();
  if (msg.sType == L"timer") {
    // Timer ids not listed here are swallowed and never reach the base class.
    if (msg.wParam == kProgressTimer) OnProgressTimer();
    else if (msg.wParam == kLicenseTimer) OnLicenseTimer();
    else if (msg.wParam == kAttentionTimer) OnAttentionTimer();
    return;
  }
  if (msg.sType == L"itemselect" && sender == L"cmb_language") {
    OnLanguageChosen();
    return;
  }
  if (msg.sType == L"textchanged" && sender == L"edit_contact") {
    if (auto* send = FindControl(L"btn_send_report")) send->SetEnabled(!msg.pSender->GetText().empty());
    return;
  }
  CWindowUI::Notify(msg);
}

ui::HitTest QevWnd::OnNcHitTest(ui::Point client) {
  // Layout is brought up to date first, so the hit search sees the current positions.
  EnsureLayout();
  ui::CControlUI* under = GetRoot() ? GetRoot()->FindControlAt(client) : nullptr;
  if (under) {
    const std::wstring& n = under->GetName();
    // Points over these named layouts report as caption, so dragging them moves the window.
    if (n == L"lay_main" || n == L"lay_caption" || n == L"lay_before" || n == L"lay_after" || n == L"lay_failed") {
      return ui::HitTest::Caption;
    }
  }
  return CWindowUI::OnNcHitTest(client);
}

bool QevWnd::MessageFilter(const ui::KeyEvent& key) {
  // Escape never closes the window; Return keeps the toolkit's default response.
  return key.key == ui::VK_ESCAPE;
}
