/*
 * Forwards navigation, refresh and scripts to the backend's page once attached, and passes page
 * events to the handler. Every origin given to Navigate joins the set BridgeAllowedFrom checks;
 * nothing here removes one.
 */
#include "ui/toolkit/WebBrowser.h"

#include "ui/toolkit/WebOrigin.h"

namespace ui {

void CWebBrowserUI::Navigate(const std::wstring& url) {
  m_url = url;
  // A page the window gives whole (data:) has no origin; only that very page may call.
  const std::wstring origin = WebOrigin(url);
  if (!origin.empty()) {
    m_bridgeOrigins.insert(origin);
  } else if (url.rfind(L"data:", 0) == 0) {
    m_bridgeOrigins.insert(url);
  }
  // Without a page only the latest address is kept: m_url is overwritten, so of two calls before
  // attach only the second is replayed.
  if (m_view) m_view->Navigate(url);
  else m_pendingNavigate = true;
}

void CWebBrowserUI::Refresh() {
  if (m_view) m_view->Refresh();
}

void CWebBrowserUI::RunScript(const std::wstring& script, ScriptDone done) {
  if (m_view) m_view->RunScript(script, std::move(done));
}

void CWebBrowserUI::AttachView(std::unique_ptr<IWebView> view) {
  m_view = std::move(view);
  if (m_view && m_pendingNavigate) {
    m_pendingNavigate = false;
    m_view->Navigate(m_url);
  }
}

void CWebBrowserUI::FireDocumentComplete(const std::wstring& url) {
  if (m_handler) m_handler->OnDocumentComplete(*this, url);
}

void CWebBrowserUI::FireNavigateError(const std::wstring& url, int status) {
  if (m_handler) m_handler->OnNavigateError(*this, url, status);
}

std::wstring CWebBrowserUI::FirePageCall(const std::wstring& argument) {
  return m_handler ? m_handler->OnPageCall(*this, argument) : std::wstring();
}

bool CWebBrowserUI::BridgeAllowedFrom(const std::wstring& pageUrl) const {
  const std::wstring origin = WebOrigin(pageUrl);
  if (origin.empty()) return pageUrl.rfind(L"data:", 0) == 0 && m_bridgeOrigins.count(pageUrl) != 0;
  return m_bridgeOrigins.count(origin) != 0;
}

bool CWebBrowserUI::AllowsContextMenu() { return m_handler ? m_handler->AllowContextMenu(*this) : true; }

}  // namespace ui
