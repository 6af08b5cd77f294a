// The web banner over the download page's picture, the licence view's handler, and the page
// bridge both views answer.
#include <ctime>
#include <functional>

#include "manager/QevMgr.h"
#include "platform/TextConv.h"
#include "shell/simpleLog.h"
#include "ui/PageBridge.h"
#include "ui/QevWnd.h"
#include "ui/QevWndMessages.h"

namespace {

std::wstring AnswerBridge(ui::IShellServices& shell, qevwnd::OpenLimiter& opens, const std::wstring& request) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  return qevwnd::AnswerPageCall(request, now, [&shell, &opens, now](const std::wstring& url) {
    if (!opens.Allow(now)) {
      Log(2, "[WARN] CVClientFunction, open url=[%s] refused: too many openings.", plat::WideToAnsi(url).c_str());
      return false;
    }
    const bool opened = shell.OpenAddress(url);
    Log(3, "[INFO] CVClientFunction, open url=[%s], result=[%d].", plat::WideToAnsi(url).c_str(), opened ? 1 : 0);
    return opened;
  });
}

// The licence view keeps the engine's own context menu and has no page events to act on;
// its pages reach the same bridge as the banner's.
class CWebBrowserEventHandlerEx : public ui::IWebEventHandler {
 public:
  CWebBrowserEventHandlerEx(ui::IShellServices& shell, qevwnd::OpenLimiter& opens) : m_shell(shell), m_opens(opens) {}
  void OnDocumentComplete(ui::CWebBrowserUI&, const std::wstring&) override {}
  void OnNavigateError(ui::CWebBrowserUI&, const std::wstring&, int) override {}
  std::wstring OnPageCall(ui::CWebBrowserUI&, const std::wstring& argument) override {
    return AnswerBridge(m_shell, m_opens, argument);
  }

 private:
  ui::IShellServices& m_shell;
  qevwnd::OpenLimiter& m_opens;
};

}  // namespace

void QevWnd::AttachBannerView() {
  if (!m_pWebBanner) return;
  m_pWebBanner->SetWebEventHandler(this);
  m_pWebBanner->Navigate(L"about:blank");
}

void QevWnd::AttachLicenseView() {
  if (!m_pWebLicense) return;
  m_pLicenseHandler = std::make_unique<CWebBrowserEventHandlerEx>(Context().Backend().Shell(), m_bridgeOpens);
  m_pWebLicense->SetWebEventHandler(m_pLicenseHandler.get());
  m_pWebLicense->Navigate(L"about:blank");
}

void QevWnd::OnBannerLoad() {
  if (m_bBannerRequested || !m_pWebBanner) return;
  // The product's own banner address: the manager starts from it, and reading it here does
  // not race the preparation worker, which may be writing the manager's copy right now.
  const std::wstring url = m_mgr.m_product.BannerImg;
  if (url.empty()) return;
  Log(3, "[INFO] WM_BANNER_LOAD, url=[%s].", plat::WideToAnsi(url).c_str());
  m_bBannerNavError = false;
  m_bBannerComplete = false;
  m_pWebBanner->SetUserData(L"banner");
  m_pWebBanner->Navigate(url);
  m_bBannerRequested = true;
}

void QevWnd::NavigateBannerFromFlow(const std::wstring& url) {
  if (!m_pWebBanner || url.empty()) return;
  // Once the page is asked for, the flow's further loads of the same address would only
  // reload it, blanking a shown banner and calling its page again.
  if (m_bBannerRequested && m_pWebBanner->GetUrl() == url) return;
  // Asked for as WM_BANNER_LOAD asks: only a page marked as the banner's shows once complete.
  m_bBannerNavError = false;
  m_bBannerComplete = false;
  m_pWebBanner->SetUserData(L"banner");
  m_pWebBanner->Navigate(url);
  m_bBannerRequested = true;
}

void QevWnd::OnNavigateError(ui::CWebBrowserUI& browser, const std::wstring& url, int status) {
  if (&browser != m_pWebBanner) return;
  Log(2, "[WARN] banner navigation error, url=[%s], status=[%d].", plat::WideToAnsi(url).c_str(), status);
  m_bBannerNavError = true;
  // The engine's error page never stands in for the picture, not even after the banner showed.
  m_pWebBanner->SetVisible(false);
}

void QevWnd::OnDocumentComplete(ui::CWebBrowserUI& browser, const std::wstring& url) {
  if (&browser != m_pWebBanner) return;
  const std::wstring userData = browser.GetUserData();
  if (!url.empty()) {
    Log(3, "[INFO] DocumentComplete userdata = %s", plat::WideToAnsi(userData).c_str());
    Log(3, "[INFO] DocumentComplete: %s", plat::WideToAnsi(url).c_str());
  }
  // The blank page the view starts on may complete after the banner was asked for; it is
  // not the banner.
  if (userData != L"banner" || url.rfind(L"about:", 0) == 0) return;
  Log(3, "[INFO] DocumentComplete banner");
  m_bBannerComplete = true;
  if (BannerReady()) {
    Log(3, "[INFO] DocumentComplete, show banner immediately.");
    ShowBanner();
  }
}

bool QevWnd::BannerReady() const {
  return m_bBannerRequested && m_bBannerComplete && !m_bBannerNavError && m_pWebBanner && m_pLayDownload &&
         m_pLayDownload->IsVisible();
}

void QevWnd::ShowBanner() {
  PostSelf(qevwnd::WM_BANNER_SHOW);
  m_pWebBanner->SetVisible(true);
}

void QevWnd::ShowBannerWithDownloadPage() {
  // A page that completed while the start page was up shows with the download page.
  if (BannerReady() && !m_pWebBanner->IsVisible()) ShowBanner();
}

void QevWnd::OnBannerShow() {
  if (!m_pWebBanner) return;
  m_pWebBanner->RunScript(qevwnd::PageFunctionCall(L"CVAppInvoke", qevwnd::kBannerShowText), [](const std::wstring& error) {
    if (!error.empty()) Log(3, "[INFO] bstrDescription = %s", plat::WideToAnsi(error).c_str());
  });
}

std::wstring QevWnd::OnPageCall(ui::CWebBrowserUI&, const std::wstring& argument) {
  return AnswerBridge(Context().Backend().Shell(), m_bridgeOpens, argument);
}

bool QevWnd::AllowContextMenu(ui::CWebBrowserUI& browser) { return &browser != m_pWebBanner; }
