#pragma once
// A web view control's page on screen: a WebKitGTK web view placed in the window's GtkFixed.
// The page bridge: a user script defines window.external.CVClientFunction(argument), which
// makes a synchronous request to "qev-bridge:" that the UI thread answers through the
// control's event handler; RunScript calls into the page.
#include "ui/toolkit/WebBrowser.h"

typedef struct _GtkWidget GtkWidget;

namespace ui {

class CGtkSurface;

class CGtkWebView : public IWebView {
 public:
  CGtkWebView(CGtkSurface& surface, CWebBrowserUI& control);
  ~CGtkWebView() override;

  void Navigate(const std::wstring& url) override;
  void Refresh() override;
  void RunScript(const std::wstring& script) override;
  void SetBounds(const Rect& rc, bool visible) override;

  CWebBrowserUI& Control() { return m_control; }
  bool m_failed = false;

 private:
  CGtkSurface& m_surface;
  CWebBrowserUI& m_control;
  GtkWidget* m_view = nullptr;
};

}  // namespace ui
