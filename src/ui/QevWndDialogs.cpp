// The main window's prompts: the message box and the install confirmation.
#include "config/LangTable.h"
#include "manager/QevMgr.h"
#include "platform/TextConv.h"
#include "shell/simpleLog.h"
#include "ui/QevWnd.h"
#include "ui/QevWndMessages.h"
#include "ui/dialogs/InstallConfirmWnd.h"
#include "ui/dialogs/MessageBoxWnd.h"

namespace {

// Only the success, warning and error kinds have a default title key. Any other kind, such as
// kDiskFull, gives an empty key, so ShowMessageBox leaves the title empty.
std::wstring DefaultTitleKey(int kind) {
  switch (kind) {
    case MessageBoxRequest::kSuccess: return L"information";
    case MessageBoxRequest::kWarning: return L"warning";
    case MessageBoxRequest::kError: return L"error";
    default: return L"";
  }
}

}  // namespace

int QevWnd::ShowMessageBox(const MessageBoxRequest& request) { return ShowMessageBox(request, nullptr); }

// Returns what ShowModal returns, or ui::kSystemCloseCode when the box cannot be created. An empty
// title is first filled in from the language table.
int QevWnd::ShowMessageBox(const MessageBoxRequest& request, CMessageBoxWnd** opened) {
  MessageBoxRequest resolved = request;
  if (resolved.title.empty()) {
    const std::wstring key = DefaultTitleKey(resolved.kind);
    if (!key.empty()) resolved.title = m_lang.GetText(key);
  }
  const std::wstring title = resolved.title;
  // A box may open from inside another (the disk prompt's folder picker, a close question
  // during a prompt); the flag stays set until the outermost one closes.
  const bool wasOpen = m_bDialogOpen.exchange(true);
  // Saved so that a box opened inside another hands m_pMessageBox back to the enclosing box when
  // it closes, rather than leaving it pointing at a finished box.
  CMessageBoxWnd* outer = m_pMessageBox;
  // The box lives on this stack frame, so the pointers handed to m_pMessageBox and *opened are
  // valid only until ShowModal returns; both are reset right after.
  CMessageBoxWnd box(Context(), std::move(resolved), m_lang.GetText(L"SelectFolderTip"));
  int result = ui::kSystemCloseCode;
  if (box.Create(this, title)) {
    m_pMessageBox = &box;
    if (opened) *opened = &box;
    // A box without a close button hides the mask for its lifetime and shows it again afterwards.
    // A box with showClose leaves the mask as it is.
    const bool hideMask = !request.showClose;
    if (hideMask) ShowMask(false);
    if (m_pLayDownload && m_pLayDownload->IsVisible()) box.SetTopmost(true);
    box.CenterWindow();
    // Disables this window for the box's lifetime, then enables it and brings it forward.
    result = box.ShowModal();
    if (hideMask) ShowMask(true);
    m_pMessageBox = outer;
    if (opened) *opened = nullptr;
  }
  m_bDialogOpen = wasOpen;
  return result;
}

bool QevWnd::InstallConfirmationDue() const {
  return m_bPrivacy && m_mgr.m_product.InstallationConfirmation == L"1" && InstallingPhase();
}

bool QevWnd::ShowInstallConfirmationDlg() {
  Log(3, "[INFO] ShowInstallConfirmationDlg: begin.");
  const bool wasOpen = m_bDialogOpen.exchange(true);
  // The install worker waits while the folder may still change.
  const bool wasChoosing = m_mgr.m_bFolderChoice.exchange(true);
  InstallConfirmTexts texts{m_lang.GetText(L"change_install_location"), m_lang.GetText(L"Btn_Install"),
                            m_lang.GetText(L"SelectFolderTip"), m_mgr.m_product.ProductBrand,
                            StartupProductName()};
  CInstallConfirmWnd dlg(Context(), plat::Utf8ToWide(m_mgr.ChosenInstallFolder()), std::move(texts));
  bool confirmed = false;
  std::wstring path;
  // If the dialog cannot be created, confirmed stays false and nothing is stored.
  if (dlg.Create(this, m_lang.GetText(L"change_install_location"))) {
    dlg.SetTopmost(true);
    dlg.CenterWindow();
    dlg.ShowModal();
    confirmed = dlg.Confirmed();
    path = dlg.Path();
  }
  // The dialog flag is restored here, but m_bFolderChoice is restored only after the new path is
  // stored and the install parameters are rebuilt. This keeps the install worker waiting until the
  // new folder is in place.
  m_bDialogOpen = wasOpen;
  if (confirmed) {
    // For example, "D:/Games" becomes "D:/Games/". An empty path stays empty.
    if (!path.empty() && path.back() != L'/') path += L'/';
    StoreInstallPath(path);
    Log(3, "[INFO] ShowInstallConfirmationDlg: confirmed path=[%s].", plat::WideToAnsi(path).c_str());
    setEditInstallPathDownload(path);
    setEditInstallFolder(path);
    UpdateSpaceInfo_PrivacyPostpone();
    CheckInstallPath();
    m_mgr.BuildInstallPara(m_lang.DisplayNameToCode(m_mgr.m_runConfig.SelectLang));
  }
  m_mgr.m_bFolderChoice = wasChoosing;
  Log(3, "[INFO] ShowInstallConfirmationDlg: end, confirmed=[%d].", confirmed ? 1 : 0);
  return confirmed;
}
