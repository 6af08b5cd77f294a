#pragma once
// What a toolkit window needs from the platform side. Two implementations: headless/
// (no screen, deterministic, recording) and gtk/ (real windows). Windows never ask which
// one they run on.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/MessageLoop.h"
#include "ui/toolkit/Geometry.h"
#include "ui/toolkit/TextMetrics.h"

namespace ui {

class CWindowUI;
class CControlUI;
class CComboUI;
class CWebBrowserUI;
class IWebView;

// The native side of one toolkit window.
class INativeSurface {
 public:
  virtual ~INativeSurface() = default;
  virtual void Show(bool show) = 0;
  virtual bool IsShown() const = 0;
  // Outer rectangle on the screen.
  virtual void SetBounds(const Rect& rc) = 0;
  virtual Rect GetBounds() const = 0;
  virtual void SetTopmost(bool topmost) = 0;
  // A disabled window takes no input (the owner of a modal window).
  virtual void SetEnabled(bool enabled) = 0;
  virtual void SetTitle(const std::wstring& title) = 0;
  // Clips the window to a rounded rectangle, now and after every size change.
  virtual void SetCornerRadius(Size radius) = 0;
  // The control tree changed; paint again.
  virtual void Invalidate() = 0;
  virtual void BringToFront() = 0;
  virtual void Minimize() = 0;
  virtual bool IsMinimized() const = 0;
  // A press on a caption area: the user drags the window from screen point p.
  virtual void BeginDrag(Point p) = 0;
  virtual void OpenDropDown(CComboUI& combo) = 0;
  // Keyboard focus moved to this control (nullptr: to the window itself).
  virtual void FocusControl(CControlUI* control) = 0;
};

// The desktop services the windows call directly.
struct TrayMenuItem {
  uint32_t id = 0;
  std::wstring text;
};
struct TrayIcon {
  std::wstring tip;
  std::string iconPng;                    // empty: the backend's own icon
  std::vector<TrayMenuItem> menu;
  // Shown once when the icon is added (empty text: none); a click on it is onActivate.
  std::wstring balloonTitle;
  std::wstring balloon;
  std::function<void()> onActivate;       // the icon or its balloon was clicked
  std::function<void(uint32_t)> onMenu;   // a menu entry was chosen
};
enum class TaskbarState { None, Normal, Paused, Error, Indeterminate };

class IShellServices {
 public:
  virtual ~IShellServices() = default;
  // False when the desktop has nowhere to show the icon (no tray library or no tray host):
  // the caller then keeps its window, as nothing would bring it back.
  virtual bool AddTray(const TrayIcon& icon) = 0;
  virtual bool SetTrayTip(const std::wstring& tip) = 0;
  virtual void RemoveTray() = 0;
  // Modal folder picker; false when the user cancelled. While it is open the UI thread's
  // queue is still served (timers, posted and sent messages, workers' calls).
  virtual bool PickFolder(CWindowUI* owner, const std::wstring& title, const std::wstring& start, std::wstring& folder) = 0;
  virtual bool OpenAddress(const std::wstring& address) = 0;
  virtual bool SetClipboardText(const std::wstring& text) = 0;
  virtual bool GetClipboardText(std::wstring& text) = 0;
  // Progress on the taskbar button; nothing where the desktop has no such thing.
  virtual void SetTaskbarProgress(CWindowUI* window, TaskbarState state, int percent) = 0;
  // The system's own message box (used where no skin can be read). Returns 1 (OK).
  virtual int SystemMessageBox(CWindowUI* owner, const std::wstring& text, const std::wstring& caption, int icon) = 0;
};

class IUiBackend {
 public:
  virtual ~IUiBackend() = default;
  virtual plat::IMessageLoop& Loop() = 0;
  virtual ITextMetrics& Metrics() = 0;
  virtual IShellServices& Shell() = 0;
  // owner may be nullptr.
  virtual std::unique_ptr<INativeSurface> CreateSurface(CWindowUI& window, INativeSurface* owner) = 0;
  // Called once the window has painted its first frame, for each web view of its tree.
  virtual std::unique_ptr<IWebView> CreateWebView(CWindowUI& window, CWebBrowserUI& control) = 0;
};

}  // namespace ui
