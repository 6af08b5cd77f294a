#pragma once
// The desktop services with a screen: tray icon with menu (an app indicator, when the tray
// library and a tray host are there) and its balloon (a desktop notification), folder
// picker, clipboard, opening addresses, GTK's own message box. There is no taskbar progress
// on these desktops; that call does nothing.
#include <memory>
#include <string>

#include "platform/MessageLoop.h"
#include "ui/toolkit/Backend.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;
typedef struct _GDBusConnection GDBusConnection;

namespace ui {

struct AppIndicatorEntries;
class CBalloonNotifier;

class CGtkShell : public IShellServices {
 public:
  // loop: the UI thread's loop, served while the folder picker is open.
  explicit CGtkShell(plat::IMessageLoop& loop);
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
  plat::IMessageLoop& m_loop;
  const AppIndicatorEntries* m_lib = nullptr;
  GDBusConnection* m_bus = nullptr;  // opened with the first icon
  std::unique_ptr<CBalloonNotifier> m_balloon;
  AppIndicator* m_indicator = nullptr;
  GtkWidget* m_menu = nullptr;
  TrayIcon m_tray;
  std::string m_iconDir;
};

}  // namespace ui
