// The main window's prompts: the message box and the install confirmation.
#include "config/LangTable.h"
#include "ui/QevWnd.h"
#include "ui/QevWndMessages.h"
#include "ui/dialogs/MessageBoxWnd.h"

namespace {

std::wstring DefaultTitleKey(int kind) {
  switch (kind) {
    case MessageBoxRequest::kSuccess: return L"information";
    case MessageBoxRequest::kWarning: return L"warning";
    case MessageBoxRequest::kError: return L"error";
    default: return L"";
  }
}

}  // namespace

int QevWnd::ShowMessageBox(const MessageBoxRequest& request) {
  MessageBoxRequest resolved = request;
  if (resolved.title.empty()) {
    const std::wstring key = DefaultTitleKey(resolved.kind);
    if (!key.empty()) resolved.title = m_lang.GetText(key);
  }
  const std::wstring title = resolved.title;
  // A box may open from inside another (the disk prompt's folder picker, a close question
  // during a prompt); the flag stays set until the outermost one closes.
  const bool wasOpen = m_bDialogOpen.exchange(true);
  CMessageBoxWnd* outer = m_pMessageBox;
  CMessageBoxWnd box(Context(), std::move(resolved), m_lang.GetText(L"SelectFolderTip"));
  int result = ui::kSystemCloseCode;
  if (box.Create(this, title)) {
    m_pMessageBox = &box;
    const bool hideMask = !request.showClose;
    if (hideMask) ShowMask(false);
    if (m_pLayDownload && m_pLayDownload->IsVisible()) box.SetTopmost(true);
    box.CenterWindow();
    // Disables this window for the box's lifetime, then enables it and brings it forward.
    result = box.ShowModal();
    if (hideMask) ShowMask(true);
    m_pMessageBox = outer;
  }
  m_bDialogOpen = wasOpen;
  return result;
}

bool QevWnd::ShowInstallConfirmationDlg() { return true; }
