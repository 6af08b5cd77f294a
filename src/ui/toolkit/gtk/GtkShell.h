#pragma once
// The desktop services with a screen: tray icon with menu (ayatana app indicator), folder
// picker, clipboard, opening addresses, GTK's own message box. There is no taskbar progress
// on these desktops; that call does nothing.
#include <string>

#include "ui/toolkit/Backend.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace ui {

class CGtkShell : public IShellServices {
 public:
  CGtkShell();
  ~CGtkShell() override;

  bool AddTray(const TrayIcon& icon) override;
  bool SetTrayTip(const std::wstring& tip) override;
  void RemoveTray() override;
  bool PickFolder(CWindowUI* owner, const std::wstring& title, const std::wstring& start, std::wstring& folder) override;
  bool OpenAddress(const std::wstring& address) override;
  bool SetClipboardText(const std::wstring& text) override;
  bool GetClipboardText(std::wstring& text) override;
  void SetTaskbarProgress(CWindowUI*, TaskbarState, int) override {}
  int SystemMessageBox(CWindowUI* owner, const std::wstring& text, const std::wstring& caption, int icon) override;

 private:
  AppIndicator* m_indicator = nullptr;
  GtkWidget* m_menu = nullptr;
  TrayIcon m_tray;
  std::string m_iconDir;
};

}  // namespace ui
