#pragma once
// The toolkit without a screen. Windows keep their whole control tree, layout, timers,
// notifications and modal loops; the native side only records what it was asked to do.
// Tests drive windows through the same entry points a screen would use (by control name or
// by coordinates, through the hit test) and script the answers of the desktop services.
#include <deque>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/toolkit/Backend.h"
#include "ui/toolkit/UiInvoker.h"
#include "ui/toolkit/WebBrowser.h"
#include "ui/toolkit/WindowUI.h"
#include "ui/toolkit/headless/HeadlessMetrics.h"

namespace ui {

class CHeadlessBackend;

class CHeadlessSurface : public INativeSurface {
 public:
  CHeadlessSurface(CWindowUI& window, CHeadlessBackend& backend) : m_window(window), m_backend(backend) {}
  ~CHeadlessSurface() override { *m_alive = false; }
  void Show(bool show) override;
  bool IsShown() const override { return m_shown; }
  // A new top-left corner is reported at once, as a window manager would.
  void SetBounds(const Rect& rc) override;
  Rect GetBounds() const override { return m_bounds; }
  void SetTopmost(bool topmost) override { m_topmost = topmost; }
  void SetEnabled(bool enabled) override { m_enabled = enabled; }
  void SetTitle(const std::wstring& title) override { m_title = title; }
  void SetCornerRadius(Size radius) override;
  void Invalidate() override { ++m_invalidations; }
  void BringToFront() override { ++m_raised; m_minimized = false; }
  void Minimize() override { m_minimized = true; }
  bool IsMinimized() const override { return m_minimized; }
  void BeginDrag(Point p) override { m_drags.push_back(p); }
  void OpenDropDown(CComboUI& combo) override;
  void FocusControl(CControlUI* control) override { m_focus = control; }

  // What was asked of it.
  bool IsTopmost() const { return m_topmost; }
  bool IsEnabled() const { return m_enabled; }
  const std::wstring& Title() const { return m_title; }
  // The corner radius and the client size it was applied at, once per application.
  const std::vector<std::pair<Size, Size>>& Shapes() const { return m_shapes; }
  const std::vector<Point>& Drags() const { return m_drags; }
  const std::vector<std::wstring>& DropDowns() const { return m_dropDowns; }
  int Invalidations() const { return m_invalidations; }

 private:
  CWindowUI& m_window;
  CHeadlessBackend& m_backend;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  bool m_shown = false;
  bool m_firstFrame = false;
  Rect m_bounds;
  bool m_topmost = false;
  bool m_enabled = true;
  bool m_minimized = false;
  int m_raised = 0;
  std::wstring m_title;
  std::vector<std::pair<Size, Size>> m_shapes;
  std::vector<Point> m_drags;
  std::vector<std::wstring> m_dropDowns;
  int m_invalidations = 0;
  CControlUI* m_focus = nullptr;
};

// A page that loads nothing: it records what the window asked and fires what the test
// scripts.
class CFakeWebView : public IWebView {
 public:
  void Navigate(const std::wstring& url) override { navigations.push_back(url); }
  void Refresh() override { ++refreshes; }
  // Scripts "run" at once; scriptError is what a failing one reports.
  void RunScript(const std::wstring& script, ScriptDone done) override {
    scripts.push_back(script);
    if (done) done(scriptError);
  }
  void SetBounds(const Rect& rc, bool visible) override { bounds = rc, shown = visible; }

  std::vector<std::wstring> navigations;
  std::vector<std::wstring> scripts;
  std::wstring scriptError;
  int refreshes = 0;
  Rect bounds;
  bool shown = false;
};

// Desktop services that record every call and give scripted answers.
class CRecordingShell : public IShellServices {
 public:
  bool AddTray(const TrayIcon& icon) override;
  bool SetTrayTip(const std::wstring& tip) override;
  void RemoveTray() override;
  bool PickFolder(CWindowUI* owner, const std::wstring& title, const std::wstring& start, std::wstring& folder) override;
  bool OpenAddress(const std::wstring& address) override;
  bool SetClipboardText(const std::wstring& text) override;
  bool GetClipboardText(std::wstring& text) override;
  void SetTaskbarProgress(CWindowUI* window, TaskbarState state, int percent) override;
  int SystemMessageBox(CWindowUI* owner, const std::wstring& text, const std::wstring& caption, int icon) override;

  // Tray: present, its tip and menu; the test clicks it or chooses a menu entry. Without a
  // tray host AddTray fails and records nothing.
  std::optional<TrayIcon> tray;
  bool trayHost = true;
  bool ClickTray();
  bool ChooseTrayMenu(uint32_t id);

  // Answers of the folder picker in order; an empty optional (or none left) is a cancel.
  std::deque<std::optional<std::wstring>> folderAnswers;
  struct FolderRequest {
    std::wstring title;
    std::wstring start;
  };
  std::vector<FolderRequest> folderRequests;

  std::vector<std::wstring> openedAddresses;
  bool openAddressResult = true;
  std::optional<std::wstring> clipboard;
  struct Progress {
    TaskbarState state;
    int percent;
  };
  std::vector<Progress> taskbar;
  struct Box {
    std::wstring text;
    std::wstring caption;
    int icon;
  };
  // Recorded, and written to standard error like every message box without a screen.
  std::vector<Box> messageBoxes;
};

class CHeadlessBackend : public IUiBackend {
 public:
  explicit CHeadlessBackend(plat::IMessageLoop& loop) : m_loop(loop) {}

  plat::IMessageLoop& Loop() override { return m_loop; }
  ITextMetrics& Metrics() override { return m_metrics; }
  IShellServices& Shell() override { return m_shell; }
  std::unique_ptr<INativeSurface> CreateSurface(CWindowUI& window, INativeSurface* owner) override;
  std::unique_ptr<IWebView> CreateWebView(CWindowUI& window, CWebBrowserUI& control) override;

  CRecordingShell& RecordingShell() { return m_shell; }
  // See AnswerNextModal.
  void QueueModalAnswer(std::function<void(CWindowUI&)> answer);
  // Forgets the answers no modal window took, so a test whose window may or may not ask can
  // answer in case it does.
  void DropModalAnswers() { m_modalAnswers.clear(); }
  // A window was shown inside its modal loop: its answer, if one waits, is posted to run
  // inside that loop.
  void ModalShown(CWindowUI& window, std::weak_ptr<bool> alive);
  static CHeadlessSurface* SurfaceOf(const CWindowUI& window);
  // The page of a web view control, once the window has shown its first frame.
  static CFakeWebView* PageOf(const CWebBrowserUI& control);

 private:
  plat::IMessageLoop& m_loop;
  CHeadlessMetrics m_metrics;
  CRecordingShell m_shell;
  std::deque<std::function<void(CWindowUI&)>> m_modalAnswers;
  std::unique_ptr<CUiInvoker> m_invoker;
};

// Input, through the window's own hit test and notifications. Each returns false when the
// control is missing, not shown, or not the control the hit test finds at its centre.
bool ClickControl(CWindowUI& window, std::wstring_view name);
void ClickAt(CWindowUI& window, Point client);
// Focuses the edit by a click, then enters the text as typed.
bool TypeText(CWindowUI& window, std::wstring_view name, const std::wstring& text);
// Opens the combo box by a click and chooses the item.
bool ChooseComboItem(CWindowUI& window, std::wstring_view name, int index);
bool PressKey(CWindowUI& window, const KeyEvent& key);
// Runs the messages already waiting (and due timers) on the calling (UI) thread; returns
// how many ran. Stops at a quit message, leaving it handled.
int RunPending(plat::IMessageLoop& loop);
// Answers the next modal window: once the next window that runs ShowModal is shown, answer
// runs with it from inside its modal loop (behind the messages already posted), so a test
// can ClickControl one of its buttons or post a system close. Several calls answer the
// following modal windows in order. Call on the UI thread.
void AnswerNextModal(CHeadlessBackend& backend, std::function<void(CWindowUI& window)> answer);

}  // namespace ui
