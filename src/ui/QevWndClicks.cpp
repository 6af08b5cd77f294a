// The main window's buttons: each logs its line, reports its click and does its work. The
// download page's buttons of privacy-postponed mode go through that mode's own message map
// (QevWndPrivacy.cpp) and never reach OnClick.
#include <chrono>

#include "config/LangTable.h"
#include "manager/QevMgr.h"
#include "platform/TextConv.h"
#include "reporting/AnalyticsReporter.h"
#include "reporting/CSupportReporter.h"
#include "reporting/TrackRecord.h"
#include "shell/simpleLog.h"
#include "ui/QevWnd.h"
#include "ui/QevWndMessages.h"

using namespace qevwnd;

// Dispatches on the sender's control name, and a name not listed here does nothing. The settings
// button and both arrow buttons share one toggle of the extended area.
void QevWnd::OnClick(ui::TNotifyUI& msg) {
  const std::wstring& name = msg.pSender->GetName();
  AnalyticsReporter& analytics = AnalyticsReporter::Instance();
  if (name == L"btn_close") {
    OnCloseButton();
  } else if (name == L"btn_install") {
    OnInstallClick();
  } else if (name == L"btn_settings" || name == L"btn_downIcon" || name == L"btn_upIcon") {
    Log(3, "[INFO] OnClick ext_btn.");
    analytics.ReportClick("install_init", "settings");
    // Passes 0 when the window already stands at the settings height, so a second press folds the
    // area away; otherwise it asks for kind 1.
    ShowExtendAera(m_nCurHeight == SettingsHeight() ? 0 : 1);
    WaitForPrepare(500);
  } else if (name == L"btn_eula") {
    Log(3, "[INFO] OnClick license.");
    analytics.ReportClick("install_init", "eula");
    // The eula uses kind 2 and the privacy policy kind 3 in OnAgreementLink's toggle, which
    // applies only when the product gives no address.
    OnAgreementLink(2, m_mgr.m_product.UserAgreementUrl);
  } else if (name == L"btn_privacy") {
    Log(3, "[INFO] OnClick privacy.");
    analytics.ReportClick("install_init", "privacy_policy");
    OnAgreementLink(3, m_mgr.m_product.PrivacyAgreementUrl);
  } else if (name == L"btn_select_dir") {
    Log(3, "[INFO] OnClick slect folder.");
    SelectInstallFolder();
    analytics.ReportClick("install_init", "change_install_location");
  } else if (name == L"btn_minimal") {
    Log(3, "[INFO] OnClick minmal.");
    MinimizeToTray();
  } else if (name == L"btn_run") {
    ExecuteRunProduct();
  } else if (name == L"btn_download_pkg") {
    Log(3, "[INFO] on download pgk.");
    analytics.ReportClick("error_installation", "re-download");
    SetTrackInt("closetype", 8);
    m_mgr.BrowserDownload();
  } else if (name == L"btn_help") {
    Log(3, "[INFO] on help");
    analytics.ReportClick("error_installation", "help");
    m_mgr.OpenInstallErrorPage();
  } else if (name == L"btn_send_report") {
    Log(3, "[INFO] on send report");
    analytics.ReportClick("error_installation", "send_error_report");
    OnSendReport();
  }
}

// Waits up to five seconds for preparation first. The condition short-circuits: a ticked agree box
// or privacy-postponed mode installs at once, and only otherwise is the privacy box asked, whose
// result must be 1; a box that fails to create returns 2 and installs nothing.
void QevWnd::OnInstallClick() {
  Log(3, "[INFO] OnClick install.");
  WaitForPrepare(5000);
  AnalyticsReporter::Instance().ReportClick("install_init", "install");
  if ((m_pCbxAgree && m_pCbxAgree->IsSelected()) || m_bPrivacy || ShowPrivacyBox() == 1) {
    StartInstall();
    return;
  }
  Log(3, "[INFO] OnClick install. user not agree privacy and eula");
}

// An address opens in the browser. Without one the extended area toggles: at height 536 already
// showing this kind it folds with 0, otherwise it shows the kind; e.g. a second eula press at 536
// with kind 2 passes 0.
void QevWnd::OnAgreementLink(int kind, const std::wstring& address) {
  if (!address.empty()) {
    m_mgr.OpenInBrowser(address, false);
  } else if (m_nCurHeight != 536 || m_nExtendKind != kind) {
    ShowExtendAera(kind);
  } else {
    ShowExtendAera(0);
  }
  WaitForPrepare(500);
}

// Summarises tracking, reads the contact and remark fields (a missing control gives an empty
// string) and hides the window before the blocking send. The run ends with closetype 10 whatever
// the outcome; the window is already hidden, so EndRun is not asked to hide it.
void QevWnd::OnSendReport() {
  m_mgr.TrackSummary();
  const auto textOf = [this](const wchar_t* name) {
    const ui::CControlUI* c = FindControl(name);
    return c ? plat::WideToUtf8(c->GetText()) : std::string();
  };
  const std::string contact = textOf(L"edit_contact");
  const std::string remark = textOf(L"edit_remark");
  ShowWindow(false);
  const auto start = std::chrono::steady_clock::now();
  const bool accepted = SendFailureTicket(contact, remark, m_mgr.m_strSetupLogPath);
  const auto took = std::chrono::steady_clock::now() - start;
  if (accepted) {
    AnalyticsReporter::Instance().ReportPop("error_sent_log");
    if (took > std::chrono::seconds(10)) {
      // The user has waited long enough; no thank-you box on top.
      Log(2, "[WARN] report error log, takes more than 10 seconds.");
    } else {
      MessageBoxRequest request;
      request.kind = MessageBoxRequest::kSuccess;
      request.content = m_lang.GetText(L"reported_tip");
      request.okText = m_lang.GetText(L"ok");
      request.showClose = true;
      request.form = MessageBoxRequest::kCompact;
      ShowMessageBox(request);
    }
  } else {
    Log(1, "[ERROR] report error log failed!");
  }
  EndRun(10, false);
}
