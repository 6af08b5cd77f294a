#pragma once
// A web view control's page on screen: a WebKitGTK web view placed in the window's GtkFixed,
// WebKit reached through WebKitLibrary (loaded on first use).
// The page bridge: a user script in the top frame defines
// window.external.CVClientFunction(argument), which makes a synchronous request to
// "qev-bridge:" with the view's random token; the UI thread answers it through the control's
// event handler only for that token and a page of an origin the control navigated to.
// RunScript calls into the page.
// Each view: no local files, no developer tools, no pop-up windows; the context menu as the
// control's handler allows; script errors go nowhere (the engine shows no dialog for them).
#include <string>

#include "ui/toolkit/WebBrowser.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GCancellable GCancellable;

namespace ui {

class CGtkSurface;
struct WebKitLibrary;

class CGtkWebView : public IWebView {
 public:
  CGtkWebView(const WebKitLibrary& wk, CGtkSurface& surface, CWebBrowserUI& control);
  ~CGtkWebView() override;

  void Navigate(const std::wstring& url) override;
  void Refresh() override;
  void RunScript(const std::wstring& script, ScriptDone done) override;
  void SetBounds(const Rect& rc, bool visible) override;

  CWebBrowserUI& Control() { return m_control; }
  GtkWidget* Widget() const { return m_view; }
  const std::string& BridgeToken() const { return m_bridgeToken; }
  bool m_failed = false;
  // A navigation asked for and not yet committed or failed.
  bool m_navigating = false;
  const WebKitLibrary& m_wk;

 private:
  WebKitWebView* View() const;

  CGtkSurface& m_surface;
  CWebBrowserUI& m_control;
  GtkWidget* m_view = nullptr;
  GCancellable* m_cancel = nullptr;
  std::string m_bridgeToken;  // random, per view; only the injected script knows it
};

}  // namespace ui
