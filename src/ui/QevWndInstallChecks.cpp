// The checks before the download starts: running copy, installed version, install folder,
// rights and space. Placeholder bodies until the checks land.
#include "ui/QevWnd.h"
#include "ui/QevWndMessages.h"

void QevWnd::StartInstall() { PostSelf(qevwnd::WM_DOWNLOAD_START); }
bool QevWnd::CheckInstallPath() { return true; }
bool QevWnd::IsAllowedInstallPath(const std::wstring&) { return true; }
void QevWnd::setEditInstallFolder(const std::wstring&) {}
void QevWnd::SelectInstallFolder() {}
