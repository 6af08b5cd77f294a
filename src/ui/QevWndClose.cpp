// The closing paths (close button, the desktop's close request, the tray's exit) with the
// "closetype" each ending records; the retention offer asked before the start page closes
// (the privacy box, the offer box, the apply worker); the overlay over the download page.
#include <chrono>
#include <thread>

#include "config/LangTable.h"
#include "manager/QevMgr.h"
#include "platform/TextConv.h"
#include "platform/Window.h"
#include "platform/crash/CrashHandler.h"
#include "reporting/AnalyticsReporter.h"
#include "reporting/TrackRecord.h"
#include "shell/simpleLog.h"
#include "system/InstalledProducts.h"
#include "ui/QevWnd.h"
#include "ui/QevWndMessages.h"
#include "ui/dialogs/MaskWnd.h"
#include "ui/dialogs/MessageBoxWnd.h"
#include "ui/dialogs/PrivacyBoxWnd.h"
#include "ui/dialogs/RedeemBoxWnd.h"

using namespace qevwnd;

namespace {

// Marks a closing path as under way for its lifetime; false when one already was.
class ClosePending {
 public:
  // Remembers whether the flag was clear on entry and sets it; only the guard that set it clears
  // it on destruction, so a nested close request arriving while the first is still asked sees
  // First() false and leaves the outer guard's flag standing.
  explicit ClosePending(bool& flag) : m_flag(flag), m_first(!flag) { m_flag = true; }
  ~ClosePending() {
    if (m_first) m_flag = false;
  }
  ClosePending(const ClosePending&) = delete;
  ClosePending& operator=(const ClosePending&) = delete;
  bool First() const { return m_first; }

 private:
  bool& m_flag;
  bool m_first;
};

}  // namespace

// Checked in this order, so when more than one layout is visible the download page wins, then the
// start page.
QevWnd::Page QevWnd::VisiblePage() const {
  const auto shown = [](const ui::CControlUI* c) { return c && c->IsVisible(); };
  if (shown(m_pLayDownload)) return Page::Download;
  if (shown(m_pLayBefore)) return Page::Start;
  if (shown(m_pLayAfter)) return Page::Finished;
  if (shown(m_pLayFailed)) return Page::Failed;
  return Page::Other;
}

// Polls every 10 ms on the calling thread, blocking it, and returns whether preparation finished;
// a value of zero or less returns the current state at once. E.g. 500 gives at most about 50
// polls.
bool QevWnd::WaitForPrepare(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!m_bPrepareDone && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return m_bPrepareDone;
}

// A negative closetype records nothing. The exit is posted rather than done here, so it is handled
// from the message queue after the current handler returns.
void QevWnd::EndRun(int closetype, bool hide) {
  if (closetype >= 0) SetTrackInt("closetype", closetype);
  if (hide) {
    ShowWindow(false);
    ShowMask(false);
  }
  PostSelf(WM_APP_EXIT);
}

// The primary button carries the cancel text and the gray one the ok text; callers treat a result
// of 1 as staying open.
int QevWnd::AskCloseConfirmation() {
  MessageBoxRequest request;
  request.kind = MessageBoxRequest::kWarning;
  request.content = m_lang.GetText(L"tipmsg_close");
  request.okText = m_lang.GetText(L"cancel");
  request.grayText = m_lang.GetText(L"ok");
  request.form = MessageBoxRequest::kWide;
  return ShowMessageBox(request);
}

// Ignored while another close is asked. On the start page ShowRedeem's 1 means the install started
// and nothing closes; -1 (no offer) asks whether to go on, and continuing installs instead; any
// other outcome closes with closetype 3. The finished page opens the manager's pages and records
// 4, the failed page 9, and any other page records none. Each of these endings hides the window
// and overlay.
void QevWnd::OnCloseButton() {
  const ClosePending pending(m_bClosePending);
  if (!pending.First()) {
    Log(2, "[WARN] close request while another is asked, ignored.");
    return;
  }
  const Page page = VisiblePage();
  AnalyticsReporter& analytics = AnalyticsReporter::Instance();
  if (m_bPrivacy && page == Page::Download) {
    OnClose_PrivacyMode_Download();
    return;
  }
  if (page == Page::Start) {
    Log(3, "[INFO] OnClick close, page before.");
    analytics.ReportClick("install_init", "close");
    const int redeem = ShowRedeem();
    if (redeem == 1) return;
    if (redeem == -1) {
      Log(2, "[WARN] OnClick close, get product installed failed!");
      analytics.ReportPop("stop_downloading");
      MessageBoxRequest request;
      request.kind = MessageBoxRequest::kWarning;
      request.title = m_lang.GetText(L"cancel_title");
      request.content = m_lang.GetText(L"cancel_download_not_started");
      request.okText = m_lang.GetText(L"continue_to_install");
      request.grayText = m_lang.GetText(L"TrayMenuTxt");
      request.form = MessageBoxRequest::kWide;
      if (ShowMessageBox(request) == 1) {
        Log(3, "[INFO] OnClick close, tipmsg1 btn continue, start install.");
        analytics.ReportClick("stop_downloading", "stop_downloading_no");
        OnInstallClick();
        return;
      }
    }
    analytics.ReportClick("stop_downloading", "stop_downloading_yes");
    WaitForPrepare(500);
    EndRun(3, true);
  } else if (page == Page::Finished) {
    Log(3, "[INFO] OnClick close, page after.");
    analytics.ReportClick("downloader_finish", "end_close");
    m_mgr.OpenPages();
    EndRun(4, true);
  } else if (page == Page::Failed) {
    Log(3, "[INFO] OnClick close, page failed.");
    analytics.ReportClick("error_installation", "close_error_tips");
    EndRun(9, true);
  } else {
    EndRun(-1, true);
  }
}

// The download page is handled before the guard, so hiding to the tray or forwarding the close
// neither checks nor sets the pending flag. Other pages close without hiding the window: the start
// page records 3 unless the offer started the install or the confirmation answer was 1, and any
// other page records 2.
void QevWnd::OnSystemClose() {
  const Page page = VisiblePage();
  if (page == Page::Download) {
    // Outside privacy-postponed mode, and once installing in it, closing only hides.
    if (!m_bPrivacy || InstallingPhase()) {
      MinimizeToTray();
    } else if (m_pMessageBox) {
      // This request came through the open box's loop: the box closes first, and the stop
      // question comes after it, not inside it.
      plat::PostMessage(m_pMessageBox->GetHWND(), plat::WM_CLOSE, ui::kSystemCloseCode);
      PostSelf(WM_PRIVACY_CLOSE);
    } else {
      OnClose_PrivacyMode_Download();
    }
    return;
  }
  const ClosePending pending(m_bClosePending);
  if (!pending.First()) {
    Log(2, "[WARN] close request while another is asked, ignored.");
    return;
  }
  if (page == Page::Start) {
    AnalyticsReporter::Instance().ReportClick("install_init", "close");
    const int redeem = ShowRedeem();
    if (redeem == 1) return;
    if (redeem == -1) {
      Log(2, "[WARN] OnClick close, get product installed failed!");
      if (AskCloseConfirmation() == 1) {
        Log(3, "[INFO] OnClick close, tipmsg1 btn ok.");
        return;
      }
    }
    WaitForPrepare(500);
    EndRun(3, false);
    return;
  }
  EndRun(2, false);
}

// On the download page outside privacy-postponed mode, or once installing, exit only brings the
// window back. In postponed mode before installing it hides everything and sets m_bTrayExit but
// posts no exit. Other pages end with closetype 1, the start page first confirming when the
// product is not found installed.
void QevWnd::OnTrayExit() {
  const ClosePending pending(m_bClosePending);
  if (!pending.First()) {
    Log(2, "[WARN] close request while another is asked, ignored.");
    return;
  }
  Log(3, "[INFO] HandleCustomMessage exit.");
  AnalyticsReporter& analytics = AnalyticsReporter::Instance();
  const Page page = VisiblePage();
  if (page == Page::Download) {
    if (!m_bPrivacy || InstallingPhase()) {
      Log(3, "[INFO] HandleCustomMessage exit blocked, restore from tray.");
      RestoreFromTray();
      return;
    }
    // A postponed download goes on without a window and ends by itself.
    DeleteTrayIcon();
    ShowWindow(false);
    ShowMask(false);
    m_bTrayExit = true;
    // Progress above 0 reports the installing phase, 0 the downloading one.
    analytics.ReportClick(m_nInstallProgress > 0 ? "installing" : "downloading", "tray_exit");
    return;
  }
  if (page == Page::Start) {
    analytics.ReportClick("install_init", "tray_exit");
    // wcstol yields 0 for an ID with no leading digits.
    const int32_t productId = static_cast<int32_t>(std::wcstol(m_mgr.m_product.ProductID.c_str(), nullptr, 10));
    if (!IsProductInstalled(m_mgr.m_product.ProductBrand, productId)) {
      Log(2, "[WARN] HandleCustomMessage exit, get product installed failed.");
      if (AskCloseConfirmation() == 1) {
        Log(3, "[INFO] OnClick close, tipmsg1 btn ok.");
        return;
      }
    }
  } else if (page == Page::Finished) {
    analytics.ReportClick("downloader_finish", "tray_exit");
    m_mgr.OpenPages();
  }
  Log(3, "[INFO] HandleCustomMessage exit!");
  EndRun(1, false);
}

// Returns 2 without showing anything when the box cannot be created. Agreeing ticks the agree box
// too, so later install checks pass without asking again.
int QevWnd::ShowPrivacyBox() {
  CPrivacyBoxWnd box(Context(), m_mgr, m_lang, m_lang.GetText(L"privacy_wnd_title"), m_lang.GetText(L"privacy_wnd_tip"),
                     m_lang.GetText(L"privacy_wnd_agree_install"), m_lang.GetText(L"privacy_wnd_not_agree"), 1);
  if (!box.Create(this, m_wstrProductName)) return 2;
  box.CenterWindow();
  if (VisiblePage() == Page::Download) box.SetTopmost(true);
  const int result = box.ShowModal();
  if (result == 1 && m_pCbxAgree) m_pCbxAgree->Selected(true, false);
  return result;
}

int QevWnd::ShowRedeemBox(const std::wstring& content, std::string& email) {
  CRedeemBoxWnd::Texts texts;
  texts.inputEmail = m_lang.GetText(L"please_input_email");
  texts.inputCorrectEmail = m_lang.GetText(L"please_input_correct_email");
  texts.lessThanFifty = m_lang.GetText(L"email_long_than_50");
  texts.emailAddress = m_lang.GetText(L"email_address");
  texts.tip = m_lang.GetText(L"redeem_tip");
  CRedeemBoxWnd::Agreement agreement;
  // The redeem box checks agreement itself through these callbacks, reading the agree box and
  // falling back to the privacy box.
  agreement.agreed = [this] { return m_pCbxAgree && m_pCbxAgree->IsSelected(); };
  agreement.askPrivacy = [this] { return ShowPrivacyBox(); };
  CRedeemBoxWnd box(Context(), std::wstring(), content, m_lang.GetText(L"continue_to_install"),
                    m_lang.GetText(L"give_up"), std::move(texts), std::move(agreement));
  if (!box.Create(this, m_wstrProductName)) return 2;
  box.CenterWindow();
  if (VisiblePage() == Page::Download) box.SetTopmost(true);
  const int result = box.ShowModal();
  if (result == 1) email = box.Email();
  return result;
}

// Returns 1 when the install was started, 2 when the user gave up or declined privacy, and -1 when
// there is no offer to show: preparation or the retention query not done within 500 ms each, type
// 0, a type-1 offer missing its title or content, or an unknown type.
int QevWnd::ShowRedeem() {
  // The offer is the preparation's query to fill in; until it has, there is none to show.
  if (!WaitForPrepare(500) || !m_mgr.WaitForRetention(500)) {
    Log(3, "[INFO] ShowRedeem nRedeemType = 0 , no need show redeem");
    return -1;
  }
  const RetentionService& offer = m_mgr.m_retention;
  const int type = offer.OfferType();
  const std::wstring title = plat::Utf8ToWide(offer.OfferTitle());
  const std::wstring content = plat::Utf8ToWide(offer.OfferContent());
  if (type == 0) {
    Log(3, "[INFO] ShowRedeem nRedeemType = 0 , no need show redeem");
    return -1;
  }
  Log(3, "[INFO] OnClick close, show redeem type=[%d].", type);
  AnalyticsReporter& analytics = AnalyticsReporter::Instance();
  if (type == 1) {
    if (title.empty() || content.empty()) return -1;
    analytics.ReportPop("recover_value");
    MessageBoxRequest request;
    request.kind = MessageBoxRequest::kNoIcon;
    request.title = title;
    request.content = content;
    request.okText = m_lang.GetText(L"continue_to_install");
    request.grayText = m_lang.GetText(L"give_up");
    request.form = MessageBoxRequest::kWide;
    if (ShowMessageBox(request) != 1) {
      Log(3, "[INFO] OnClick close, btn give up.");
      analytics.ReportClick("recover_value", "give_up");
      return 2;
    }
    Log(3, "[INFO] OnClick close, btn continue install.");
    analytics.ReportClick("recover_value", "continue");
    // The same agreement rule as the install button; declining the privacy box counts as giving
    // up.
    if ((m_pCbxAgree && m_pCbxAgree->IsSelected()) || m_bPrivacy || ShowPrivacyBox() == 1) {
      StartInstall();
      return 1;
    }
    return 2;
  }
  if (type == 2) {
    // A type-2 offer shows even with empty content; only the log notes it.
    if (content.empty()) Log(1, "[ERROR] strContent is empty");
    analytics.ReportPop("recover_benifits");
    std::string email;
    if (ShowRedeemBox(content, email) != 1) {
      Log(3, "[INFO] OnClick close, benefits, btn give up.");
      analytics.ReportClick("recover_benifits", "give_up");
      return 2;
    }
    Log(3, "[INFO] OnClick close, benefits, btn continue install.");
    analytics.ReportClick("recover_benifits", "continue");
    // The install starts before the apply worker, which gets the email the box returned.
    StartInstall();
    StartApplyWorker(std::move(email));
    return 1;
  }
  return -1;
}

void QevWnd::StartApplyWorker(std::string email) {
  // One offer per run: a second acceptance (the install checks kept the start page) does not
  // apply it again.
  if (m_applyThread.joinable()) {
    Log(2, "[WARN] retention offer already applied.");
    return;
  }
  // The email is moved into the worker. Its result is stored before the finish message is posted,
  // and no message is posted once m_bStop is set.
  m_applyThread = std::thread([this, email = std::move(email)] {
    crash::PrepareThreadStack();
    m_nApplyResult = m_mgr.m_retention.ApplyRetention(email);
    if (!m_bStop) PostSelf(WM_APPLY_FINISH);
  });
}

// A result of 0 means applied and shows nothing. The code 366001 selects the redeem_tip_not_again
// text and any other nonzero code redeem_tip_fail, popped on the overlay when it exists.
void QevWnd::OnApplyFinish() {
  const int err = m_nApplyResult;
  Log(3, "[INFO] WM_APPLY_FINISH nErr = %d", err);
  if (err == 0) return;
  AnalyticsReporter::Instance().ReportRedeemFailed("free_membership_benefits", err);
  const std::wstring tip = m_lang.GetText(err == 366001 ? L"redeem_tip_not_again" : L"redeem_tip_fail");
  if (m_pMask) m_pMask->PopRedeemTips(tip);
  Log(3, "[INFO] WM_APPLY_FINISH tipsText = %s", plat::WideToAnsi(tip).c_str());
}

void QevWnd::ShowMask(bool show) {
  if (!m_pMask) return;
  // The overlay belongs over the download page only, whoever asks to show it again.
  m_pMask->ShowWindow(show && VisiblePage() == Page::Download);
}

void QevWnd::SetMaskCloseOffered(bool offered) {
  if (m_pMask) m_pMask->SetCloseOffered(offered);
}

// The overlay follows the main window's top-left corner.
void QevWnd::OnMoved(ui::Point topLeft) {
  if (m_pMask) m_pMask->OwnerMoved(topLeft);
}

// Created once; if Create fails m_pMask stays null, so a later call tries again. The overlay takes
// the main window's current top-left, its initial width and a height of 300; e.g. in privacy mode
// a shown progress of 79 still offers closing, 80 does not.
void QevWnd::CreateMask() {
  if (m_pMask) return;
  auto mask = std::make_unique<CMaskWnd>(Context(), *this);
  const ui::Rect main = GetWindowRect();
  if (!mask->Create(this, m_wstrProductName, main.left, main.top, m_rcInitial.Width(), 300)) return;
  // Privacy-postponed mode offers closing until the download is nearly done.
  mask->SetCloseOffered(m_bPrivacy && m_progress.shown < 80);
  m_pMask = std::move(mask);
}
