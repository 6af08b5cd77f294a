#pragma once
// A toolkit window: a native window built from a skin file. Windows derive from it and
// replace the virtual operations they need (class name, skin file, InitWindow, OnClick,
// the full message handler, the hit test, the key filter, the control factory).
//
// Every call runs on the UI thread (see UiInvoker.h for workers).
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/Window.h"
#include "ui/toolkit/Backend.h"
#include "ui/toolkit/Notify.h"
#include "ui/toolkit/SkinBuilder.h"
#include "ui/toolkit/UiContext.h"

namespace ui {

class CEditUI;

// Results of a modal window.
enum ModalResult { IDOK = 1, IDCANCEL = 2, ID_GRAY = 7, ID_CLOSE_BUTTON = 8 };
// What a close requested by the system (WM_CLOSE without a code) makes a modal loop return.
constexpr int kSystemCloseCode = 0;

enum class HitTest { Client, Caption };

// Key codes as the windows compare them.
constexpr uint32_t VK_TAB = 0x09;
constexpr uint32_t VK_RETURN = 0x0D;
constexpr uint32_t VK_ESCAPE = 0x1B;
constexpr uint32_t VK_SPACE = 0x20;
constexpr uint32_t VK_F4 = 0x73;
constexpr uint32_t VK_F5 = 0x74;
struct KeyEvent {
  uint32_t key = 0;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
};

class CWindowUI : private IControlHost {
 public:
  explicit CWindowUI(CUiContext& context);
  ~CWindowUI() override;
  CWindowUI(const CWindowUI&) = delete;
  CWindowUI& operator=(const CWindowUI&) = delete;

  // --- replaced by the windows ---
  virtual std::string GetWindowClassName() const = 0;
  virtual std::wstring GetSkinFile() = 0;
  // The skin is built and attached.
  virtual void InitWindow() {}
  virtual void OnClick(TNotifyUI& /*msg*/) {}
  // Default: the message map, then "click" to OnClick.
  virtual void Notify(TNotifyUI& msg);
  // Offered every element name the toolkit does not know.
  virtual std::unique_ptr<CControlUI> CreateControl(std::wstring_view /*className*/) { return nullptr; }
  // The full message handler: WM_CLOSE to OnClose, everything else to HandleCustomMessage;
  // unhandled messages get the default processing (restore on SC_RESTORE).
  virtual int64_t HandleMessage(const plat::Message& message, bool& handled);
  virtual int64_t HandleCustomMessage(const plat::Message& /*message*/, bool& handled) {
    handled = false;
    return 0;
  }
  // WM_CLOSE (wParam: the close code). Default: destroys the window, ending its modal loop.
  virtual int64_t OnClose(const plat::Message& message, bool& handled);
  // Default: the window's caption band, outside interactive controls, drags the window.
  virtual HitTest OnNcHitTest(Point client);
  // The pre-message key filter: true eats the key before any control sees it.
  virtual bool MessageFilter(const KeyEvent& /*key*/) { return false; }
  // What Enter activates when the focus is on no button (a dialog's default button);
  // nullptr: nothing.
  virtual CControlUI* GetDefaultButton() { return nullptr; }
  // Escape: a dialog takes its cancel path (the one its close button takes) and returns
  // true; false leaves the key unused.
  virtual bool OnCancelKey() { return false; }
  // After the native window is gone.
  virtual void OnFinalMessage() {}
  // The window's client area now starts at this screen point (moved by the user, the
  // window manager or MoveWindow).
  virtual void OnMoved(Point /*topLeft*/) {}

  // --- life cycle ---
  // Loads the skin (its failure goes to the context's handler: by default a message box and
  // exit code 1), creates the native window hidden and calls InitWindow. cx, cy <= 0: the
  // skin's size. False when it failed.
  bool Create(CWindowUI* owner, const std::wstring& title, int x = 0, int y = 0, int cx = 0, int cy = 0);
  bool IsCreated() const { return m_surface != nullptr; }
  void ShowWindow(bool show = true);
  bool IsWindowVisible() const;
  // Shows the window, disables its owner and runs a nested message loop until the window
  // closes; returns the close code. A quit message ends the loop too (it is posted again
  // for the outer loop) and returns kSystemCloseCode.
  int ShowModal();
  // True while ShowModal's loop runs for this window.
  bool IsModal() const { return m_inModal; }
  // Runs a nested message loop, so windows go on drawing and timers on firing, until done()
  // is true. done() is asked after each message, once wakeFd (when not -1) is readable, and
  // every pollMs (when not 0). False when the loop ended first: the process is quitting
  // (the quit is posted again for the outer loop) or this window was destroyed.
  bool RunLoopUntil(const std::function<bool()>& done, int wakeFd, uint32_t pollMs);
  // Posts WM_CLOSE with the code, so the close happens after the current handler.
  void Close(int code = IDOK);
  // The system's close request (the window manager's close button, Alt+F4).
  void PostSystemClose();

  void ResizeClient(int cx, int cy);  // keeps the position
  void MoveWindow(int x, int y);
  Rect GetWindowRect() const;
  Size GetClientSize() const { return m_clientSize; }
  void SetTopmost(bool topmost);
  bool IsTopmost() const { return m_topmost; }
  void CenterWindow();  // on the owner, or on the screen without one
  void SetEnabled(bool enabled);
  void BringToFront();
  void Minimize();
  void SetRoundCorner(int cx, int cy);
  Size GetRoundCorner() const { return m_roundCorner; }

  // Window timers, delivered as WM_TIMER to the full message handler, or to the callback.
  bool SetTimer(uint32_t id, uint32_t periodMs, std::function<void()> callback = nullptr);
  bool KillTimer(uint32_t id);

  plat::HWND GetHWND() const { return m_native.Handle(); }
  CWindowUI* GetOwner() const { return m_owner; }
  CUiContext& Context() { return m_context; }
  INativeSurface* Surface() const { return m_surface.get(); }
  plat::IMessageLoop& Loop() const;

  // --- the tree ---
  CControlUI* GetRoot() const { return m_skin.root.get(); }
  CControlUI* FindControl(std::wstring_view name) const;
  template <class T>
  T* FindControlAs(std::wstring_view name) const {
    return dynamic_cast<T*>(FindControl(name));
  }
  const SkinDocument& Skin() const { return m_skin; }
  const FontDesc& GetFontDesc(int id) const override;
  CControlUI* GetFocus() const { return m_focus; }
  void SetFocus(CControlUI* control);
  // Tab and Shift+Tab: the focus moves to the next (previous) tab stop, wrapping around.
  void MoveFocus(bool backward);
  // The focus was moved by the keyboard, so the backend rings the focused control; a mouse
  // press hides the ring again.
  bool IsFocusRingShown() const { return m_focusRing && m_focus && m_focus->IsShown(); }
  CControlUI* GetHot() const { return m_hot; }
  // Lays the tree out now if anything changed.
  void EnsureLayout() override;

  // The message map.
  void AddNotify(std::wstring type, std::wstring sender, NotifyHandler handler);

  // --- input, from the backend (the same path with and without a screen) ---
  void OnMouseMove(Point client);
  void OnMouseLeave();
  void OnMouseDown(Point client, Point screen);
  void OnMouseUp(Point client);
  // True when the key was used (by the filter or the window): Tab and Shift+Tab move the
  // focus, Space and Enter activate the focused control (Enter in a one-line edit, or with
  // no control focused, the default button), Escape goes to OnCancelKey.
  bool OnKeyDown(const KeyEvent& key);
  void OnEditChanged(CEditUI& edit, const std::wstring& text);
  // The backend's widget for this edit gained (true) or lost keyboard focus.
  void OnEditFocus(CEditUI& edit, bool focused);
  // The native window got this client size (the user or the window manager resized it).
  void OnClientResized(Size size);
  // The first frame is on screen: the web views are created now.
  void OnFirstFrame();

  // Counters for tests and benchmarks.
  uint64_t LayoutCount() const { return m_layoutCount; }

 private:
  // IControlHost
  void Invalidate(CControlUI* control, bool layout) override;
  void SendNotify(CControlUI* control, std::wstring_view type, uint64_t wParam, int64_t lParam) override;
  bool SetControlTimer(CControlUI* control, uint32_t id, uint32_t periodMs) override;
  bool KillControlTimer(CControlUI* control, uint32_t id) override;
  ITextMetrics& Metrics() override;
  void ControlRemoved(CControlUI* control) override;

  bool Dispatch(const plat::Message& message, int64_t& result);
  void DestroyWindow(int code);
  CControlUI* InteractiveAt(Point client) const;
  uint64_t NowMs() const;

  CUiContext& m_context;
  plat::NativeWindow m_native;
  std::unique_ptr<INativeSurface> m_surface;
  CWindowUI* m_owner = nullptr;
  SkinDocument m_skin;
  FontDesc m_defaultFont;
  Size m_clientSize;
  Size m_roundCorner;
  bool m_topmost = false;
  bool m_layoutDirty = true;
  bool m_inLayout = false;
  bool m_firstFrameDone = false;
  uint64_t m_layoutCount = 0;
  CNotifyMap m_notifyMap;

  CControlUI* m_hot = nullptr;
  CControlUI* m_captured = nullptr;
  CControlUI* m_focus = nullptr;
  bool m_focusRing = false;
  Point m_lastMouse;

  // Control timers share the window's loop timers; their loop ids have the top bit set.
  struct ControlTimer {
    CControlUI* control;
    uint32_t id;
  };
  std::map<uint32_t, ControlTimer> m_controlTimers;
  uint32_t m_nextControlTimer = 0x80000000u;
  // One message of a nested loop: taken and dispatched, or false when the process is
  // quitting (the quit is then posted again for the outer loop).
  static bool DispatchOne(plat::IMessageLoop& loop);
  // RunLoopUntil's wake-up timers, one id per nesting level.
  static constexpr uint32_t kLoopUntilTimer = 0x7FFFFF00u;
  static constexpr uint32_t kLoopUntilFallbackMs = 200;
  uint32_t m_loopUntilDepth = 0;
  std::map<uint32_t, std::function<void()>> m_timerCallbacks;

  bool m_inModal = false;
  bool m_modalDone = false;
  int m_closeCode = kSystemCloseCode;
  // Cleared by the destructor so a handler that outlives us through a nested loop knows.
  std::shared_ptr<bool> m_alive;
};

}  // namespace ui
