/*
 * Runs one skin-defined window. Create parses the skin from the package and creates the native
 * window and backend surface. From then on the native procedure feeds Dispatch, which routes timer
 * ticks to control timers or callbacks and everything else to HandleMessage. Mouse and keyboard
 * handlers track the hot, pushed and focused controls, and EnsureLayout recomputes positions
 * whenever m_layoutDirty is set. ShowModal and RunLoopUntil pump nested loops holding a copy of
 * m_alive, so they notice when the object is destroyed mid-dispatch.
 */
#include "ui/toolkit/WindowUI.h"

#include <chrono>

#include "platform/Screen.h"
#include "platform/TextConv.h"
#include "shell/simpleLog.h"
#include "ui/toolkit/Combo.h"
#include "ui/toolkit/Controls.h"
#include "ui/toolkit/FocusOrder.h"
#include "ui/toolkit/WebBrowser.h"

namespace ui {

CWindowUI::CWindowUI(CUiContext& context)
    : m_context(context), m_native(context.Backend().Loop()), m_alive(std::make_shared<bool>(true)) {
  m_defaultFont.name = L"Noto Sans";
  m_defaultFont.size = 12;
}

// Clearing the shared flag first lets nested loop frames still on the stack see, through their own
// copy, that the object is gone.
CWindowUI::~CWindowUI() {
  *m_alive = false;
  // Controls report their removal to us; they must go while our maps still exist.
  m_skin.root.reset();
  m_surface.reset();
  m_native.Destroy();
}

plat::IMessageLoop& CWindowUI::Loop() const { return m_native.Loop(); }

uint64_t CWindowUI::NowMs() const {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// A second call is refused while a surface exists. The skin is parsed completely before any native
// window exists, so a bad skin leaves nothing to tear down. SkinFailed by default ends the
// process; otherwise false is returned.
bool CWindowUI::Create(CWindowUI* owner, const std::wstring& title, int x, int y, int cx, int cy) {
  if (m_surface) return false;
  const std::wstring file = GetSkinFile();
  const std::string* bytes = m_context.Skin().FindFile(file);
  SkinDocument doc;
  std::string error;
  if (!bytes) {
    error = "file not in the skin package";
  } else if (!plat::IsValidUtf8(*bytes)) {
    error = "not UTF-8 text";
  } else {
    BuildSkin(plat::Utf8ToWide(*bytes), [this](std::wstring_view name) { return CreateControl(name); }, doc, error);
  }
  if (!error.empty()) {
    Log(1, "[ERROR] skin %s: %s", plat::WideToUtf8(file).c_str(), error.c_str());
    m_context.SkinFailed(file);
    return false;
  }
  if (!m_native.Create(GetWindowClassName(), plat::WideToUtf8(title))) return false;
  m_native.SetProcedure([this](const plat::Message& m, int64_t& result) { return Dispatch(m, result); });

  m_owner = owner;
  m_skin = std::move(doc);
  if (m_skin.defaultFont >= 0) m_defaultFont = m_skin.fonts[m_skin.defaultFont];
  m_skin.root->SetHost(this);
  m_roundCorner = m_skin.window.roundCorner;
  // A non-positive cx or cy takes the skin's size: with a 400x300 skin, cx = cy = 0 gives a
  // 400x300 client area.
  m_clientSize = Size{cx > 0 ? cx : m_skin.window.size.cx, cy > 0 ? cy : m_skin.window.size.cy};
  m_surface = m_context.Backend().CreateSurface(*this, owner ? owner->Surface() : nullptr);
  m_surface->SetTitle(title);
  m_surface->SetBounds(Rect{x, y, x + m_clientSize.cx, y + m_clientSize.cy});
  if (m_roundCorner.cx > 0) m_surface->SetCornerRadius(m_roundCorner);
  m_layoutDirty = true;
  InitWindow();
  return true;
}

void CWindowUI::ShowWindow(bool show) {
  if (!m_surface) return;
  m_native.ShowWindow(show ? plat::SW_SHOW : plat::SW_HIDE);
  // Layout runs before the surface is shown, so its first frame has positions.
  EnsureLayout();
  m_surface->Show(show);
}

bool CWindowUI::IsWindowVisible() const { return m_surface && m_surface->IsShown(); }

// A failing GetMessage means a quit was requested. Reposting its code lets every enclosing loop,
// up to the main one, see the quit in turn and unwind.
bool CWindowUI::DispatchOne(plat::IMessageLoop& loop) {
  plat::Message msg;
  if (!loop.GetMessage(msg)) {
    // The process is quitting: hand the quit on to the outer loop.
    loop.PostQuitMessage(static_cast<int>(static_cast<int64_t>(msg.wParam)));
    return false;
  }
  loop.DispatchMessage(msg);
  return true;
}

// Disables the owner and pumps a nested loop until DestroyWindow sets m_modalDone, then returns
// m_closeCode. A quit, destruction or no surface gives kSystemCloseCode.
int CWindowUI::ShowModal() {
  if (!m_surface) return kSystemCloseCode;
  auto alive = m_alive;
  if (m_owner) m_owner->SetEnabled(false);
  m_inModal = true;
  m_modalDone = false;
  ShowWindow(true);
  plat::IMessageLoop& loop = Loop();
  int code = kSystemCloseCode;
  for (;;) {
    if (!DispatchOne(loop)) break;
    // Tested before m_modalDone because after destruction that member is gone; only the local copy
    // of the flag still belongs to this frame.
    if (!*alive) break;
    if (m_modalDone) {
      code = m_closeCode;
      break;
    }
  }
  // The owner is re-enabled and raised only if this object still exists, since m_owner is one of
  // its members.
  if (*alive) {
    m_inModal = false;
    if (m_owner) {
      m_owner->SetEnabled(true);
      m_owner->BringToFront();
    }
  }
  return code;
}

// Pumps a nested loop until done() returns true. A quit, destruction or missing surface gives
// false. An already true done() returns at once.
bool CWindowUI::RunLoopUntil(const std::function<bool()>& done, int wakeFd, uint32_t pollMs) {
  if (done()) return true;
  if (!m_surface) return false;
  auto alive = m_alive;
  plat::IMessageLoop& loop = Loop();
  // One timer id per nesting level; its ticks and the descriptor's wake-ups only make the
  // loop hand back a message, after which done() is asked.
  const uint32_t timer = kLoopUntilTimer + m_loopUntilDepth++;
  // The empty callback makes Dispatch consume this id's ticks instead of passing them on. Nested
  // calls get kLoopUntilTimer, kLoopUntilTimer + 1, and so on.
  m_timerCallbacks[timer] = [] {};
  int watch = -1;
  auto woken = std::make_shared<bool>(false);
  if (wakeFd >= 0) {
    const plat::HWND hwnd = GetHWND();
    // The descriptor stays readable: one wake-up at a time, until the loop has taken it.
    watch = loop.WatchReadable(wakeFd, [hwnd, timer, woken] {
      // The flag, reset after every dispatched message, keeps a descriptor that stays readable
      // from flooding the queue with timer messages.
      if (*woken) return;
      *woken = true;
      plat::PostMessage(hwnd, plat::WM_TIMER, timer);
    });
  }
  // A descriptor the loop could not watch is made up for by polling.
  if (wakeFd >= 0 && watch < 0 && pollMs == 0) pollMs = kLoopUntilFallbackMs;
  if (pollMs > 0) loop.SetTimer(GetHWND(), timer, pollMs);
  bool finished = false;
  for (;;) {
    if (!DispatchOne(loop)) break;
    // After destruction only locals are used: the watch is removed through the loop reference,
    // while the timer and depth counter are left.
    if (!*alive) {
      if (watch >= 0) loop.Unwatch(watch);
      return false;
    }
    *woken = false;
    if (done()) {
      finished = true;
      break;
    }
  }
  if (watch >= 0) loop.Unwatch(watch);
  KillTimer(timer);
  --m_loopUntilDepth;
  return finished;
}

// Closing goes through the queue, so the loop destroys the window later. The code is
// sign-extended: Close(-1) posts 0xFFFFFFFFFFFFFFFF and OnClose reads -1 back.
void CWindowUI::Close(int code) {
  if (!m_surface) return;
  plat::PostMessage(GetHWND(), plat::WM_CLOSE, static_cast<uint64_t>(static_cast<int64_t>(code)));
}

void CWindowUI::PostSystemClose() {
  if (m_surface) plat::PostMessage(GetHWND(), plat::WM_CLOSE, kSystemCloseCode);
}

// The close code and m_modalDone are set first, so a ShowModal loop returns this code after the
// current message. Timers and pointers go next, then the surface and native window; OnFinalMessage
// comes last.
void CWindowUI::DestroyWindow(int code) {
  if (!m_surface) return;
  m_closeCode = code;
  m_modalDone = true;
  for (const auto& [loopId, timer] : m_controlTimers) Loop().KillTimer(GetHWND(), loopId);
  m_controlTimers.clear();
  m_timerCallbacks.clear();
  m_hot = m_captured = m_focus = nullptr;
  m_surface->Show(false);
  m_surface.reset();
  m_native.Destroy();
  OnFinalMessage();
}

bool CWindowUI::Dispatch(const plat::Message& message, int64_t& result) {
  if (message.message == plat::WM_TIMER) {
    // Control timers are matched before callbacks. SetTimer refuses top-bit ids, the range the
    // control-timer counter restarts in when it wraps.
    const uint32_t id = static_cast<uint32_t>(message.wParam);
    if (auto it = m_controlTimers.find(id); it != m_controlTimers.end()) {
      SendNotify(it->second.control, L"timer", it->second.id, 0);
      result = 0;
      return true;
    }
    if (auto it = m_timerCallbacks.find(id); it != m_timerCallbacks.end() && it->second) {
      auto callback = it->second;  // the callback may kill its own timer
      callback();
      result = 0;
      return true;
    }
  }
  bool handled = false;
  result = HandleMessage(message, handled);
  return handled;
}

int64_t CWindowUI::HandleMessage(const plat::Message& message, bool& handled) {
  if (message.message == plat::WM_CLOSE) return OnClose(message, handled);
  return HandleCustomMessage(message, handled);
}

int64_t CWindowUI::OnClose(const plat::Message& message, bool& handled) {
  handled = true;
  DestroyWindow(static_cast<int>(static_cast<int64_t>(message.wParam)));
  return 0;
}

void CWindowUI::ResizeClient(int cx, int cy) {
  if (!m_surface || cx <= 0 || cy <= 0) return;
  const Rect rc = m_surface->GetBounds();
  OnClientResized(Size{cx, cy});  // first, so the native side places its widgets for the new size
  m_surface->SetBounds(Rect{rc.left, rc.top, rc.left + cx, rc.top + cy});
}

void CWindowUI::OnClientResized(Size size) {
  // An unchanged size does nothing; otherwise layout is marked dirty and the corner radius is
  // reapplied for the new shape.
  if (size == m_clientSize) return;
  m_clientSize = size;
  m_layoutDirty = true;
  // The shape follows the size.
  if (m_surface && m_roundCorner.cx > 0) m_surface->SetCornerRadius(m_roundCorner);
  if (m_surface) m_surface->Invalidate();
}

void CWindowUI::MoveWindow(int x, int y) {
  if (!m_surface) return;
  m_surface->SetBounds(Rect{x, y, x + m_clientSize.cx, y + m_clientSize.cy});
}

Rect CWindowUI::GetWindowRect() const { return m_surface ? m_surface->GetBounds() : Rect{}; }

void CWindowUI::SetTopmost(bool topmost) {
  m_topmost = topmost;
  if (m_surface) m_surface->SetTopmost(topmost);
}

void CWindowUI::CenterWindow() {
  if (!m_surface) return;
  // The screen's size where there is a screen; a nominal one without (headless).
  const plat::ScreenSize screen = plat::GetScreenSize();
  Rect area{0, 0, screen.width > 0 ? screen.width : 1920, screen.height > 0 ? screen.height : 1080};
  if (m_owner && m_owner->Surface()) area = m_owner->GetWindowRect();
  // Example: a 1920x1080 area and a 400x300 client give x = 760, y = 390. A client larger than the
  // area gets negative coordinates.
  const int x = area.left + (area.Width() - m_clientSize.cx) / 2;
  const int y = area.top + (area.Height() - m_clientSize.cy) / 2;
  MoveWindow(x, y);
}

void CWindowUI::SetEnabled(bool enabled) {
  if (m_surface) m_surface->SetEnabled(enabled);
}

void CWindowUI::BringToFront() {
  if (!m_surface) return;
  m_native.SetForeground();
  m_surface->BringToFront();
}

void CWindowUI::Minimize() {
  if (m_surface) m_surface->Minimize();
}

void CWindowUI::SetRoundCorner(int cx, int cy) {
  m_roundCorner = Size{cx, cy};
  if (m_surface) m_surface->SetCornerRadius(m_roundCorner);
}

bool CWindowUI::SetTimer(uint32_t id, uint32_t periodMs, std::function<void()> callback) {
  // Top-bit ids are refused, keeping them apart from control timers. An empty callback removes the
  // stored one, so its ticks then reach HandleMessage.
  if (!m_surface || (id & 0x80000000u)) return false;
  if (callback) m_timerCallbacks[id] = std::move(callback);
  else m_timerCallbacks.erase(id);
  return Loop().SetTimer(GetHWND(), id, periodMs);
}

bool CWindowUI::KillTimer(uint32_t id) {
  if (!m_surface) return false;
  m_timerCallbacks.erase(id);
  return Loop().KillTimer(GetHWND(), id);
}

bool CWindowUI::SetControlTimer(CControlUI* control, uint32_t id, uint32_t periodMs) {
  if (!m_surface || !control) return false;
  // A known (control, id) pair keeps its loop id and is only restarted with the new period;
  // otherwise the counter supplies a fresh loop id.
  for (const auto& [loopId, t] : m_controlTimers) {
    if (t.control == control && t.id == id) return Loop().SetTimer(GetHWND(), loopId, periodMs);
  }
  const uint32_t loopId = m_nextControlTimer++;
  if (m_nextControlTimer == 0) m_nextControlTimer = 0x80000000u;
  m_controlTimers[loopId] = ControlTimer{control, id};
  return Loop().SetTimer(GetHWND(), loopId, periodMs);
}

bool CWindowUI::KillControlTimer(CControlUI* control, uint32_t id) {
  for (auto it = m_controlTimers.begin(); it != m_controlTimers.end(); ++it) {
    if (it->second.control == control && it->second.id == id) {
      Loop().KillTimer(GetHWND(), it->first);
      m_controlTimers.erase(it);
      return true;
    }
  }
  return false;
}

// Drops every pointer and timer that still names the control, then marks layout dirty.
void CWindowUI::ControlRemoved(CControlUI* control) {
  if (m_hot == control) m_hot = nullptr;
  if (m_captured == control) m_captured = nullptr;
  if (m_focus == control) m_focus = nullptr;
  for (auto it = m_controlTimers.begin(); it != m_controlTimers.end();) {
    if (it->second.control == control) {
      if (m_surface) Loop().KillTimer(GetHWND(), it->first);
      it = m_controlTimers.erase(it);
    } else {
      ++it;
    }
  }
  m_layoutDirty = true;
  if (m_surface) m_surface->Invalidate();
}

ITextMetrics& CWindowUI::Metrics() { return m_context.Backend().Metrics(); }

// Unknown ids give the window default: the skin's default font or Noto Sans 12.
const FontDesc& CWindowUI::GetFontDesc(int id) const {
  auto it = m_skin.fonts.find(id);
  return it == m_skin.fonts.end() ? m_defaultFont : it->second;
}

CControlUI* CWindowUI::FindControl(std::wstring_view name) const {
  return m_skin.root ? m_skin.root->FindControl(name) : nullptr;
}

void CWindowUI::AddNotify(std::wstring type, std::wstring sender, NotifyHandler handler) {
  m_notifyMap.Add(std::move(type), std::move(sender), std::move(handler));
}

void CWindowUI::Notify(TNotifyUI& msg) {
  // Handlers registered with AddNotify come first; only a click none of them took goes to OnClick.
  if (m_notifyMap.Dispatch(msg)) return;
  if (msg.sType == L"click") OnClick(msg);
}

void CWindowUI::SendNotify(CControlUI* control, std::wstring_view type, uint64_t wParam, int64_t lParam) {
  // "dropdown" never reaches handlers: it opens the combo's list through the surface and is
  // dropped for any other sender.
  if (type == L"dropdown") {
    if (auto* combo = dynamic_cast<CComboUI*>(control); combo && m_surface) m_surface->OpenDropDown(*combo);
    return;
  }
  TNotifyUI msg;
  msg.sType = std::wstring(type);
  msg.pSender = control;
  msg.dwTimestamp = NowMs();
  msg.ptMouse = m_lastMouse;
  msg.wParam = wParam;
  msg.lParam = lParam;
  Notify(msg);
}

void CWindowUI::Invalidate(CControlUI* /*control*/, bool layout) {
  // Requests made while EnsureLayout runs are dropped: the pass in progress covers them, and it
  // clears the dirty flag at its end anyway.
  if (m_inLayout) return;
  if (layout) m_layoutDirty = true;
  if (m_surface) m_surface->Invalidate();
}

void CWindowUI::EnsureLayout() {
  // m_inLayout blocks re-entry from controls calling back during Layout or SetPos. A non-container
  // root simply gets the whole client rectangle.
  if (!m_layoutDirty || m_inLayout || !m_skin.root) return;
  m_inLayout = true;
  const Rect rc{0, 0, m_clientSize.cx, m_clientSize.cy};
  if (auto* container = dynamic_cast<CContainerUI*>(m_skin.root.get())) container->Layout(rc);
  else m_skin.root->SetPos(rc);
  m_inLayout = false;
  m_layoutDirty = false;
  ++m_layoutCount;
}

void CWindowUI::SetFocus(CControlUI* control) {
  if (control == m_focus) return;
  CControlUI* old = m_focus;
  m_focus = control;
  if (old) {
    old->SetFocused(false);
    SendNotify(old, L"killfocus", 0, 0);
  }
  // Checked again because a killfocus handler may have moved the focus elsewhere; the control then
  // gets neither the flag nor setfocus.
  if (control && m_focus == control) {
    control->SetFocused(true);
    SendNotify(control, L"setfocus", 0, 0);
  }
  if (m_surface) {
    m_surface->FocusControl(m_focus);
    m_surface->Invalidate();
  }
}

CControlUI* CWindowUI::InteractiveAt(Point client) const {
  if (!m_skin.root) return nullptr;
  CControlUI* c = m_skin.root->FindControlAt(client);
  // A press on a label inside a button belongs to the button.
  while (c && !c->IsInteractive()) c = c->GetParent();
  return c;
}

HitTest CWindowUI::OnNcHitTest(Point client) {
  const Rect& cap = m_skin.window.caption;
  // The caption's left, top and bottom are measured from the top-left, and its right from the
  // right edge. On a 400-wide window, caption {0,0,0,32} covers x 0..399, y 0..31, except over
  // interactive controls.
  if (client.x >= cap.left && client.x < m_clientSize.cx - cap.right && client.y >= cap.top && client.y < cap.bottom) {
    EnsureLayout();
    if (!InteractiveAt(client)) return HitTest::Caption;
  }
  return HitTest::Client;
}

void CWindowUI::OnMouseMove(Point client) {
  m_lastMouse = client;
  EnsureLayout();
  CControlUI* c = InteractiveAt(client);
  if (c && !c->IsEnabled()) c = nullptr;
  if (c == m_hot) return;
  if (m_hot) m_hot->SetHot(false);
  m_hot = c;
  if (m_hot) m_hot->SetHot(true);
  if (m_surface) m_surface->Invalidate();
}

void CWindowUI::OnMouseLeave() {
  if (m_hot) m_hot->SetHot(false);
  m_hot = nullptr;
  if (m_surface) m_surface->Invalidate();
}

void CWindowUI::OnMouseDown(Point client, Point screen) {
  m_lastMouse = client;
  // Any press hides the keyboard focus ring; only Tab, Space and Enter turn it on.
  if (m_focusRing && m_surface) m_surface->Invalidate();
  m_focusRing = false;
  EnsureLayout();
  if (OnNcHitTest(client) == HitTest::Caption) {
    if (m_surface) m_surface->BeginDrag(screen);
    return;
  }
  CControlUI* c = InteractiveAt(client);
  if (!c || !c->IsEnabled()) {
    SetFocus(nullptr);
    return;
  }
  // Only controls that want focus take it; pressing any other enabled control clears focus.
  SetFocus(c->WantsFocus() ? c : nullptr);
  if (!m_surface) return;  // a focus handler closed the window
  m_captured = c;
  c->SetPushed(true);
  m_surface->Invalidate();
}

void CWindowUI::OnMouseUp(Point client) {
  m_lastMouse = client;
  CControlUI* c = m_captured;
  m_captured = nullptr;
  if (!c) return;
  c->SetPushed(false);
  if (m_surface) m_surface->Invalidate();
  // The click fires only if the release is still over the pressed control and it stayed enabled
  // and shown; dragging off cancels it.
  if (c->IsEnabled() && c->IsShown() && c->GetPos().Contains(client)) c->Activate();
}

void CWindowUI::MoveFocus(bool backward) {
  if (!m_skin.root) return;
  EnsureLayout();
  const std::vector<CControlUI*> stops = TabStops(*m_skin.root, m_clientSize);
  int current = -1;
  for (size_t i = 0; i < stops.size(); ++i) {
    // current stays -1 when the focus is no tab stop, and NextTabStop chooses from there. A
    // negative answer leaves focus unchanged.
    if (stops[i] == m_focus) current = static_cast<int>(i);
  }
  const int next = NextTabStop(static_cast<int>(stops.size()), current, backward);
  if (next < 0) return;
  m_focusRing = true;
  SetFocus(stops[static_cast<size_t>(next)]);
  if (m_surface) m_surface->Invalidate();
}

bool CWindowUI::OnKeyDown(const KeyEvent& key) {
  // MessageFilter sees every key first; combinations with Ctrl or Alt are left unhandled.
  if (MessageFilter(key)) return true;
  if (key.ctrl || key.alt) return false;
  EnsureLayout();
  CControlUI* focus = m_focus && m_focus->IsShown() && m_focus->IsEnabled() ? m_focus : nullptr;
  auto* edit = dynamic_cast<CEditUI*>(focus);
  switch (key.key) {
    case VK_TAB:
      MoveFocus(key.shift);
      return true;
    case VK_SPACE:
      // In an edit a space is text.
      if (!focus || edit) return false;
      m_focusRing = true;
      focus->Activate();
      return true;
    case VK_RETURN: {
      // A rich edit that wants Return keeps it. In any other edit, Enter goes to the default
      // button, as it does with no focus.
      if (auto* rich = dynamic_cast<CRichEditUI*>(edit); rich && rich->WantsReturn()) return false;
      CControlUI* target = focus && !edit ? focus : GetDefaultButton();
      if (!target || !target->IsShown() || !target->IsEnabled()) return false;
      if (target == focus) m_focusRing = true;
      target->Activate();
      return true;
    }
    case VK_ESCAPE:
      return OnCancelKey();
    default:
      return false;
  }
}

void CWindowUI::OnEditChanged(CEditUI& edit, const std::wstring& text) {
  if (edit.IsReadOnly()) return;
  edit.SetTextFromUser(text);
}

void CWindowUI::OnEditFocus(CEditUI& edit, bool focused) {
  // Losing focus clears it only if that edit still holds it, so a focus change already made
  // elsewhere is not undone.
  if (focused) SetFocus(&edit);
  else if (m_focus == &edit) SetFocus(nullptr);
}

void CWindowUI::OnFirstFrame() {
  // Runs once per window. Every WebBrowserEx without a page receives one here, and AttachView
  // replays any navigation asked for earlier.
  if (m_firstFrameDone || !m_skin.root) return;
  m_firstFrameDone = true;
  std::vector<CControlUI*> all;
  m_skin.root->Collect(all);
  for (CControlUI* c : all) {
    if (auto* web = dynamic_cast<CWebBrowserUI*>(c); web && !web->HasView()) {
      web->AttachView(m_context.Backend().CreateWebView(*this, *web));
    }
  }
}

}  // namespace ui
