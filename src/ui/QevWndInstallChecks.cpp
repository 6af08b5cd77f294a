// The checks before the download starts: running copy, installed version, install folder,
// rights and space. Placeholder bodies until the checks land.
#include "manager/QevMgr.h"
#include "platform/TextConv.h"
#include "shell/simpleLog.h"
#include "ui/QevWnd.h"
#include "ui/QevWndMessages.h"
#include "ui/dialogs/InstallConfirmLayout.h"

void QevWnd::StartInstall() { PostSelf(qevwnd::WM_DOWNLOAD_START); }
bool QevWnd::CheckInstallPath() { return true; }
bool QevWnd::IsAllowedInstallPath(const std::wstring&) { return true; }
void QevWnd::setEditInstallFolder(const std::wstring& base) {
  if (!m_pEditInstallDir) return;
  const std::wstring brand = m_mgr.m_product.ProductBrand;
  const std::wstring product = m_mgr.GetStartupProductName();
  const std::wstring display = dialogs::InstallDisplayPath(base, brand, product);
  m_pEditInstallDir->SetText(display);
  Log(3, "[INFO] setEditInstallFolder, base=[%s], brand=[%s], startup_product=[%s], display=[%s].",
      plat::WideToAnsi(base).c_str(), plat::WideToAnsi(brand).c_str(), plat::WideToAnsi(product).c_str(),
      plat::WideToAnsi(display).c_str());
}
void QevWnd::SelectInstallFolder() {}
