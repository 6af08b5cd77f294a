/*
 * An overlay window tied to the main window. It forwards its minimise and close buttons to the
 * main window as messages. It shows a tip bubble that a 15-second timer or the bubble's close
 * button hides. It also keeps both windows at the same top-left corner. Each side records the
 * positions it asked the other to take in a MoveEchoFilter, so the move notice that comes back is
 * recognised as an echo and not forwarded again.
 */
#include "ui/dialogs/MaskWnd.h"

#include <algorithm>

#include "platform/Window.h"
#include "shell/simpleLog.h"
#include "ui/QevWndMessages.h"
#include "ui/dialogs/DialogControls.h"

namespace qevdlg {

void MoveEchoFilter::Expect(ui::Point p) {
  // New positions go at the back; IsEcho searches from the oldest.
  m_pending.push_back(p);
  // Echoes that never came (a window manager that merged moves) are forgotten.
  while (m_pending.size() > 8) m_pending.pop_front();
}

bool MoveEchoFilter::IsEcho(ui::Point p) {
  const auto it = std::find(m_pending.begin(), m_pending.end(), p);
  if (it == m_pending.end()) return false;
  // Removes the match and every older entry. For example, pending A, B, C and an echo of B leaves
  // only C.
  m_pending.erase(m_pending.begin(), it + 1);
  return true;
}

}  // namespace qevdlg

CMaskWnd::CMaskWnd(ui::CUiContext& context, ui::CWindowUI& main) : CWindowUI(context), m_main(main) {}

void CMaskWnd::InitWindow() {
  m_pLblBkg = FindControl(L"lbl_tips_bkg");
  m_pLblTip = FindControl(L"lbl_tips");
  m_pBtnCloseTip = FindControl(L"btn_close_tip");
  // The bubble starts hidden and appears only through PopRedeemTips.
  ShowRedeemTip(false);
  // Places the buttons for the stored flag now that the skin's controls can be found.
  SetCloseOffered(m_bCloseOffered);
}

void CMaskWnd::ShowRedeemTip(bool show) {
  if (!m_pLblBkg) {
    Log(3, "[INFO] ShowRedeemTip error , m_pLblBkg is null");
    return;
  }
  // The background, text and close button are shown or hidden together; missing controls are
  // skipped.
  for (ui::CControlUI* c : {m_pBtnCloseTip, m_pLblBkg, m_pLblTip}) {
    if (c) c->SetVisible(show);
  }
}

void CMaskWnd::PopRedeemTips(const std::wstring& text) {
  if (!m_pLblTip) {
    Log(3, "[INFO] ShowRedeemTip error , m_pLblTip is null");
    return;
  }
  // When the timer fires, it kills itself before hiding the tip, so it acts only once.
  SetTimer(kTipTimer, kTipMs, [this] {
    KillTimer(kTipTimer);
    ShowRedeemTip(false);
  });
  const ui::Size size = m_pLblTip->MeasureText(text);
  Log(3, "[INFO] PopRedeemTips width = %d,height = %d", size.cx, size.cy);
  m_pLblTip->SetAttribute(L"wordbreak", L"true");
  m_pLblTip->SetText(text);
  ShowRedeemTip(true);
}

void CMaskWnd::SetCloseOffered(bool offered) {
  m_bCloseOffered = offered;
  ui::CControlUI* minimal = FindControl(L"btn_minimal");
  ui::CControlUI* close = FindControl(L"btn_close");
  // With close offered, minimise moves 32 pixels left to 536, beside close at 568; otherwise
  // minimise takes close's spot.
  const int x = offered ? 536 : 568;
  dialogs::PlaceControl(minimal, ui::Rect{x, 4, x + 30, 34});
  dialogs::PlaceControl(close, ui::Rect{568, 4, 598, 34});
  if (close) {
    close->SetVisible(offered);
    close->SetEnabled(offered);
  }
}

void CMaskWnd::OnClick(ui::TNotifyUI& msg) {
  const std::wstring& name = msg.pSender->GetName();
  if (name == L"btn_minimal") {
    plat::SendMessage(m_main.GetHWND(), qevwnd::WM_HIDE_TO_TRAY);
  } else if (name == L"btn_close") {
    plat::SendMessage(m_main.GetHWND(), qevwnd::WM_PRIVACY_CLOSE);
  } else if (name == L"btn_close_tip") {
    KillTimer(kTipTimer);
    ShowRedeemTip(false);
  }
}

ui::HitTest CMaskWnd::OnNcHitTest(ui::Point client) {
  // Only the lay_main area drags the overlay.
  return dialogs::DragByBackground(*this, client, FindControl(L"lay_main"));
}

void CMaskWnd::OnMoved(ui::Point topLeft) {
  // A position the overlay took at the main window's request is not sent back to the main window.
  if (m_selfMoves.IsEcho(topLeft)) return;
  const ui::Rect main = m_main.GetWindowRect();
  // When the windows are already aligned, nothing moves and no expectation is recorded that would
  // never be answered.
  if (main.left == topLeft.x && main.top == topLeft.y) return;
  // The position is recorded before the move, so the main window's resulting notice reaching
  // OwnerMoved is recognised as an echo.
  m_ownerMoves.Expect(topLeft);
  m_main.MoveWindow(topLeft.x, topLeft.y);
}

void CMaskWnd::OwnerMoved(ui::Point topLeft) {
  // This mirrors OnMoved: the overlay's own follow-up moves are recorded in m_selfMoves and
  // skipped when they come back.
  if (m_ownerMoves.IsEcho(topLeft)) return;
  const ui::Rect self = GetWindowRect();
  if (self.left == topLeft.x && self.top == topLeft.y) return;
  m_selfMoves.Expect(topLeft);
  MoveWindow(topLeft.x, topLeft.y);
}
