#pragma once
// "WebBrowserEx": a web page inside the window. The control is the toolkit's; the page is
// the backend's IWebView, attached once the window has painted its first frame. Calls made
// before that are kept and replayed on attach.
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "ui/toolkit/Control.h"

namespace ui {

class CWebBrowserUI;

// What a window learns from its page.
class IWebEventHandler {
 public:
  virtual ~IWebEventHandler() = default;
  virtual void OnDocumentComplete(CWebBrowserUI& browser, const std::wstring& url) = 0;
  // status: the HTTP status, or a negative network error.
  virtual void OnNavigateError(CWebBrowserUI& browser, const std::wstring& url, int status) = 0;
  // The page called window.external.CVClientFunction(argument); the answer goes back to it.
  virtual std::wstring OnPageCall(CWebBrowserUI& browser, const std::wstring& argument) = 0;
  // Whether a right click on the page opens the engine's own menu.
  virtual bool AllowContextMenu(CWebBrowserUI& /*browser*/) { return true; }
};

// How a script run in the page ended: an empty text when it ran, else the engine's error
// description. Called on the UI thread, never after the page is gone.
using ScriptDone = std::function<void(const std::wstring& error)>;

// The backend's page.
class IWebView {
 public:
  virtual ~IWebView() = default;
  virtual void Navigate(const std::wstring& url) = 0;
  virtual void Refresh() = 0;
  // Runs script in the page (calling a page function such as CVAppInvoke); done may be empty.
  virtual void RunScript(const std::wstring& script, ScriptDone done) = 0;
  // Window coordinates; hidden when !visible.
  virtual void SetBounds(const Rect& rc, bool visible) = 0;
};

class CWebBrowserUI : public CControlUI {
 public:
  std::wstring_view GetClass() const override { return L"WebBrowserEx"; }

  // The page at url, and every later page of its origin, may call the bridge: the window
  // navigates only to addresses its configuration gives (a data: page: only that page).
  void Navigate(const std::wstring& url);
  void Refresh();
  // Without a page yet the script is dropped and done is not called.
  void RunScript(const std::wstring& script, ScriptDone done = {});
  const std::wstring& GetUrl() const { return m_url; }
  void SetWebEventHandler(IWebEventHandler* handler) { m_handler = handler; }
  IWebEventHandler* GetWebEventHandler() const { return m_handler; }

  bool HasView() const { return m_view != nullptr; }
  IWebView* GetView() const { return m_view.get(); }
  // The backend hands over the page; pending navigation is replayed on it.
  void AttachView(std::unique_ptr<IWebView> view);

  // Backend side: events of the page, passed to the handler.
  void FireDocumentComplete(const std::wstring& url);
  void FireNavigateError(const std::wstring& url, int status);
  std::wstring FirePageCall(const std::wstring& argument);
  // Whether a top-level page at pageUrl may call the bridge (its origin is one navigated to).
  bool BridgeAllowedFrom(const std::wstring& pageUrl) const;
  bool AllowsContextMenu();

 private:
  std::unique_ptr<IWebView> m_view;
  IWebEventHandler* m_handler = nullptr;
  std::wstring m_url;
  bool m_pendingNavigate = false;
  std::set<std::wstring> m_bridgeOrigins;  // and whole data: addresses
};

}  // namespace ui
