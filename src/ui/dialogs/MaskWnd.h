#pragma once
// The overlay over the main window's download page: a nearly transparent surface carrying
// the minimise button, the close button (offered only in privacy-postponed mode) and a tip
// bubble that hides itself after 15 seconds. It and the main window move together: a drag
// of the overlay moves the main window, a move of the main window moves the overlay.
#include <deque>
#include <string>

#include "ui/toolkit/WindowUI.h"

namespace qevdlg {

// Two windows that follow each other's moves hear back their own requests as moves; this
// tells such an echo (a position asked for and not yet heard) from a move of the user's.
class MoveEchoFilter {
 public:
  void Expect(ui::Point p);
  // True, and the expectation is used up (with every older one), when p was asked for.
  bool IsEcho(ui::Point p);

 private:
  std::deque<ui::Point> m_pending;  // oldest first, a few at most
};

}  // namespace qevdlg

class CMaskWnd : public ui::CWindowUI {
 public:
  static constexpr uint32_t kTipTimer = 1;
  static constexpr uint32_t kTipMs = 15000;

  CMaskWnd(ui::CUiContext& context, ui::CWindowUI& main);

  std::string GetWindowClassName() const override { return "qev_mask"; }
  std::wstring GetSkinFile() override { return L"mask.xml"; }
  void InitWindow() override;
  void OnClick(ui::TNotifyUI& msg) override;
  ui::HitTest OnNcHitTest(ui::Point client) override;
  void OnMoved(ui::Point topLeft) override;

  void ShowRedeemTip(bool show);
  void PopRedeemTips(const std::wstring& text);
  // Privacy-postponed mode offers the close button, and the minimise button moves left of it.
  void SetCloseOffered(bool offered);
  bool IsCloseOffered() const { return m_bCloseOffered; }
  // The main window moved to topLeft: the overlay follows.
  void OwnerMoved(ui::Point topLeft);

 private:
  ui::CWindowUI& m_main;
  ui::CControlUI* m_pLblBkg = nullptr;
  ui::CControlUI* m_pLblTip = nullptr;
  ui::CControlUI* m_pBtnCloseTip = nullptr;
  bool m_bCloseOffered = false;
  qevdlg::MoveEchoFilter m_selfMoves;   // moves of the overlay it made to follow
  qevdlg::MoveEchoFilter m_ownerMoves;  // moves of the main window it asked for
};
