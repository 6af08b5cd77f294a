/*
 * Implements the screenless surface, the recording desktop services, the backend that ties them to
 * a message loop, and the input helpers tests drive windows with. A surface stores each request
 * for later inspection and reports its first frame as soon as it is shown. A modal window that
 * shows hands itself to the backend, which posts the next queued answer into that window's modal
 * loop through a CUiInvoker; the surface's alive flag keeps the answer from reaching a window that
 * has already closed. The input helpers go through the window's own layout, hit test and mouse and
 * key handlers, so a hidden or covered control cannot be clicked. RunPending drains waiting
 * messages without blocking.
 */
#include "ui/toolkit/headless/HeadlessBackend.h"

#include <cstdio>

#include "platform/TextConv.h"
#include "ui/toolkit/Combo.h"
#include "ui/toolkit/Controls.h"

namespace ui {

// m_firstFrame is set only once, so OnFirstFrame fires on the first show alone and a later
// Show(true) does not repeat it. ModalShown, however, runs on every show of a modal window, and
// each time it takes the next queued answer.
void CHeadlessSurface::Show(bool show) {
  m_shown = show;
  if (show && !m_firstFrame) {
    // Without a screen a shown window has "painted" at once.
    m_firstFrame = true;
    m_window.OnFirstFrame();
  }
  if (show && m_window.IsModal()) m_backend.ModalShown(m_window, m_alive);
}

void CHeadlessSurface::SetBounds(const Rect& rc) {
  // The move test reads the old bounds before they are overwritten, so only a change of the
  // top-left corner reports OnMoved. A change of size alone reports nothing.
  const bool moved = rc.left != m_bounds.left || rc.top != m_bounds.top;
  m_bounds = rc;
  if (moved) m_window.OnMoved(Point{rc.left, rc.top});
}

// Each call appends an entry, pairing the radius with the client size the window has at that
// moment, so a test can see whether the shape followed a resize.
void CHeadlessSurface::SetCornerRadius(Size radius) { m_shapes.emplace_back(radius, m_window.GetClientSize()); }

void CHeadlessSurface::OpenDropDown(CComboUI& combo) { m_dropDowns.push_back(combo.GetName()); }

bool CRecordingShell::AddTray(const TrayIcon& icon) {
  // When trayHost is false the icon is not stored, so SetTrayTip, ClickTray and ChooseTrayMenu all
  // fail afterwards.
  if (!trayHost) return false;
  tray = icon;
  return true;
}

bool CRecordingShell::SetTrayTip(const std::wstring& tip) {
  if (!tray) return false;
  tray->tip = tip;
  return true;
}

void CRecordingShell::RemoveTray() { tray.reset(); }

bool CRecordingShell::ClickTray() {
  if (!tray || !tray->onActivate) return false;
  tray->onActivate();
  return true;
}

bool CRecordingShell::ChooseTrayMenu(uint32_t id) {
  // Only an id that appears in the tray menu reaches onMenu. An unknown id returns false without
  // calling the handler.
  if (!tray || !tray->onMenu) return false;
  for (const TrayMenuItem& item : tray->menu) {
    if (item.id == id) {
      tray->onMenu(id);
      return true;
    }
  }
  return false;
}

bool CRecordingShell::PickFolder(CWindowUI* /*owner*/, const std::wstring& title, const std::wstring& start,
                                 std::wstring& folder) {
  // The request is recorded before the answer is taken, so a cancelled or unanswered pick still
  // shows up in folderRequests. On a cancel, folder keeps whatever it held before.
  folderRequests.push_back(FolderRequest{title, start});
  if (folderAnswers.empty()) return false;
  std::optional<std::wstring> answer = folderAnswers.front();
  folderAnswers.pop_front();
  if (!answer) return false;
  folder = *answer;
  return true;
}

bool CRecordingShell::OpenAddress(const std::wstring& address) {
  openedAddresses.push_back(address);
  return openAddressResult;
}

bool CRecordingShell::SetClipboardText(const std::wstring& text) {
  clipboard = text;
  return true;
}

bool CRecordingShell::GetClipboardText(std::wstring& text) {
  if (!clipboard) return false;
  text = *clipboard;
  return true;
}

void CRecordingShell::SetTaskbarProgress(CWindowUI* /*window*/, TaskbarState state, int percent) {
  taskbar.push_back(Progress{state, percent});
}

int CRecordingShell::SystemMessageBox(CWindowUI* /*owner*/, const std::wstring& text, const std::wstring& caption,
                                      int icon) {
  // Every box is answered with 1, whatever its icon or text, so code waiting on the user's choice
  // always gets the same reply.
  messageBoxes.push_back(Box{text, caption, icon});
  // Without a screen the user still reads it, as the installer's own message boxes do.
  std::fprintf(stderr, "%s: %s\n", plat::WideToUtf8(caption).c_str(), plat::WideToUtf8(text).c_str());
  std::fflush(stderr);
  return 1;
}

std::unique_ptr<INativeSurface> CHeadlessBackend::CreateSurface(CWindowUI& window, INativeSurface* /*owner*/) {
  return std::make_unique<CHeadlessSurface>(window, *this);
}

void CHeadlessBackend::QueueModalAnswer(std::function<void(CWindowUI&)> answer) {
  // The invoker is created only when the first answer is queued. Until then ModalShown returns
  // early and modal windows wait for real input.
  if (!m_invoker) m_invoker = std::make_unique<CUiInvoker>(m_loop);
  m_modalAnswers.push_back(std::move(answer));
}

void CHeadlessBackend::ModalShown(CWindowUI& window, std::weak_ptr<bool> alive) {
  if (m_modalAnswers.empty() || !m_invoker) return;
  // The answer is taken off the queue when it is posted, not when it runs. If the window closes
  // first, the answer is lost rather than passed to the next modal window.
  std::function<void(CWindowUI&)> answer = std::move(m_modalAnswers.front());
  m_modalAnswers.pop_front();
  // Posted, so it runs from the modal loop once the window is up; the window may have
  // closed by then.
  m_invoker->Post([answer = std::move(answer), &window, alive = std::move(alive)] {
    // The surface's destructor sets the shared flag to false. The lock also fails once that
    // shared_ptr is gone, so either way the captured window reference is never used after the
    // surface dies.
    if (auto flag = alive.lock(); flag && *flag) answer(window);
  });
}

void AnswerNextModal(CHeadlessBackend& backend, std::function<void(CWindowUI& window)> answer) {
  backend.QueueModalAnswer(std::move(answer));
}

std::unique_ptr<IWebView> CHeadlessBackend::CreateWebView(CWindowUI& /*window*/, CWebBrowserUI& /*control*/) {
  return std::make_unique<CFakeWebView>();
}

CHeadlessSurface* CHeadlessBackend::SurfaceOf(const CWindowUI& window) {
  // Returns null when the window has no surface or its surface is not a headless one.
  return dynamic_cast<CHeadlessSurface*>(window.Surface());
}

CFakeWebView* CHeadlessBackend::PageOf(const CWebBrowserUI& control) {
  return dynamic_cast<CFakeWebView*>(control.GetView());
}

namespace {

// Layout is brought up to date before the control's position is read. Walking up from the hit
// control lets a click on one of c's children count as hitting c, while a sibling drawn over c
// makes the click fail. For example, a control at {10,20,110,60} is clicked at (60,40).
bool CentreOf(CWindowUI& window, std::wstring_view name, Point& p) {
  CControlUI* c = window.FindControl(name);
  if (!c || !c->IsShown()) return false;
  window.EnsureLayout();
  const Rect& rc = c->GetPos();
  if (rc.IsEmpty()) return false;
  p = Point{rc.left + rc.Width() / 2, rc.top + rc.Height() / 2};
  CControlUI* hit = window.GetRoot()->FindControlAt(p);
  while (hit && hit != c) hit = hit->GetParent();
  return hit == c;
}

}  // namespace

void ClickAt(CWindowUI& window, Point client) {
  // The screen point is the window's top-left corner plus the client point, as a real mouse event
  // would carry it.
  const Rect rc = window.GetWindowRect();
  window.OnMouseMove(client);
  window.OnMouseDown(client, Point{rc.left + client.x, rc.top + client.y});
  window.OnMouseUp(client);
}

bool ClickControl(CWindowUI& window, std::wstring_view name) {
  Point p;
  if (!CentreOf(window, name, p)) return false;
  ClickAt(window, p);
  return true;
}

bool TypeText(CWindowUI& window, std::wstring_view name, const std::wstring& text) {
  auto* edit = window.FindControlAs<CEditUI>(name);
  if (!edit || !ClickControl(window, name)) return false;
  // The focus check confirms that the click, not the helper, gave the edit focus. An edit the
  // window does not focus on a click therefore cannot be typed into.
  if (window.GetFocus() != edit) return false;
  window.OnEditChanged(*edit, text);
  return true;
}

bool ChooseComboItem(CWindowUI& window, std::wstring_view name, int index) {
  auto* combo = window.FindControlAs<CComboUI>(name);
  if (!combo || index < 0 || index >= combo->GetCount()) return false;
  CHeadlessSurface* surface = CHeadlessBackend::SurfaceOf(window);
  // The number of drop-downs is counted before the click. Only a click that actually made the
  // surface open one lets the item be chosen, so a combo that ignores the click fails here.
  const size_t before = surface ? surface->DropDowns().size() : 0;
  if (!ClickControl(window, name) || !surface || surface->DropDowns().size() == before) return false;
  combo->ChooseItem(index);
  return true;
}

bool PressKey(CWindowUI& window, const KeyEvent& key) { return window.OnKeyDown(key); }

int RunPending(plat::IMessageLoop& loop) {
  int count = 0;
  plat::Message msg;
  while (loop.PeekMessage(msg)) {
    // The quit message ends the drain; it is neither dispatched nor counted.
    if (msg.message == plat::WM_QUIT) break;
    loop.DispatchMessage(msg);
    ++count;
  }
  return count;
}

}  // namespace ui
