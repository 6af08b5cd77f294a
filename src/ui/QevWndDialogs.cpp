// The main window's prompts: the message box and the install confirmation.
// Placeholder bodies until the dialog windows land.
#include "ui/QevWnd.h"
#include "ui/QevWndMessages.h"
#include "ui/toolkit/MessageBox.h"

int QevWnd::ShowMessageBox(const MessageBoxRequest& request) {
  ui::ShowMessageBox(request.title, request.content, 0);
  return ui::kSystemCloseCode;
}

bool QevWnd::ShowInstallConfirmationDlg() { return true; }
