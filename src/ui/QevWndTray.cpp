// The tray icon: hiding to it, its balloon and tip, its menu, and coming back from it.
#include <algorithm>

#include "config/LangTable.h"
#include "manager/QevMgr.h"
#include "platform/ResourceBundle.h"
#include "platform/Window.h"
#include "shell/simpleLog.h"
#include "ui/LangFormat.h"
#include "ui/QevWnd.h"
#include "ui/QevWndMessages.h"
#include "ui/TrayPercent.h"
#include "ui/dialogs/MaskWnd.h"

using namespace qevwnd;

namespace {

// Mouse events the shell reports with WM_TRAY_NOTIFY.
constexpr int64_t kLeftButtonUp = 0x202;
constexpr int64_t kLeftDoubleClick = 0x203;
constexpr int64_t kRightButtonUp = 0x205;
constexpr int64_t kRightDoubleClick = 0x206;
constexpr int64_t kBalloonClick = 0x405;

// Caps, in characters, that Capped applies to the balloon text, the balloon title and the hover
// tip.
constexpr size_t kBalloonChars = 254;
constexpr size_t kBalloonTitleChars = 62;
constexpr size_t kTipChars = 127;
// The product's icon, as qev-pack stores it (PNG bytes).
constexpr const char* kIconType = "ICON";

// Keeps the first chars characters and passes shorter text unchanged; for example, a 300-character
// balloon becomes 254.
std::wstring Capped(std::wstring text, size_t chars) {
  if (text.size() > chars) text.resize(chars);
  return text;
}

}  // namespace

namespace qevwnd {

TrayPercent NextTrayPercent(int seen, int shownProgress, bool waitingForFolder) {
  TrayPercent out;
  // seen only grows, so the tray's number never goes back. While the folder is awaited the display
  // is held at 90 even as seen rises: seen 95 shows 90 until the wait ends, then 95.
  out.seen = std::max(seen, shownProgress);
  out.shown = waitingForFolder ? std::min(out.seen, 90) : out.seen;
  return out;
}

}  // namespace qevwnd

std::wstring QevWnd::TrayProgressText(const std::wstring& format) {
  // The result is stored back so the next call starts from the largest value seen. The folder
  // counts as awaited in privacy mode while the install is not yet allowed.
  const TrayPercent p = NextTrayPercent(m_nTrayPercent, m_progress.shown, m_bPrivacy && !m_mgr.InstallAllowed());
  m_nTrayPercent = p.seen;
  return FormatLangText(format, {m_wstrProductName, static_cast<long long>(p.shown), std::wstring(L"%")});
}

void QevWnd::MinimizeToTray() {
  const Page page = VisiblePage();
  std::wstring balloon;
  // The Start and Finished pages get fixed texts; any other page gets the progress text, which
  // also advances m_nTrayPercent.
  if (page == Page::Start) balloon = FormatLangText(m_wstrTrayTip1, {m_wstrProductName});
  else if (page == Page::Finished) balloon = FormatLangText(m_wstrTrayTip3, {m_wstrProductName});
  else balloon = TrayProgressText(m_wstrTrayTip2);
  // The icon is built only when none is present; otherwise only the window is hidden again.
  if (!m_bTrayAdded) {
    ui::TrayIcon icon;
    icon.tip = Capped(balloon, kTipChars);
    icon.balloon = Capped(balloon, kBalloonChars);
    icon.balloonTitle = Capped(m_wstrProductName, kBalloonTitleChars);
    if (const plat::Resource* res = plat::ResourceBundle::Own().Find(kIconType, plat::kResIcon)) {
      icon.iconPng = res->bytes;
    }
    icon.menu = {{ID_TRAY_OPEN, m_lang.GetText(L"TrayMenuOpenTxt")}};
    // The shell's callbacks come back as the window's own messages.
    const plat::HWND hwnd = GetHWND();
    // A click on the icon is posted as a left-button-up tray event, so it takes the same restore
    // path through OnTrayNotify. Menu choices arrive as WM_COMMAND carrying the item id.
    icon.onActivate = [hwnd] { plat::PostMessage(hwnd, WM_TRAY_NOTIFY, kTrayIconId, kLeftButtonUp); };
    icon.onMenu = [hwnd](uint32_t id) { plat::PostMessage(hwnd, plat::WM_COMMAND, id); };
    m_bTrayAdded = Context().Backend().Shell().AddTray(icon);
  }
  // Without an icon to come back by, the window stays.
  if (!m_bTrayAdded) return;
  // The main window and the overlay are hidden together.
  ShowWindow(false);
  ShowMask(false);
}

void QevWnd::RestoreFromTray() {
  ShowWindow(true);
  BringToFront();
  // Removing the icon clears m_bTrayAdded, so the next minimise builds a fresh icon.
  DeleteTrayIcon();
  // The overlay belongs only to the download page.
  if (VisiblePage() == Page::Download) ShowMask(true);
}

void QevWnd::DeleteTrayIcon() {
  if (!m_bTrayAdded) return;
  // The flag is cleared first, so repeated calls do nothing.
  m_bTrayAdded = false;
  Context().Backend().Shell().RemoveTray();
}

void QevWnd::UpdateTrayTip() {
  if (!m_bTrayAdded) return;
  // Each progress tick refreshes the tip while the icon exists.
  Context().Backend().Shell().SetTrayTip(Capped(TrayProgressText(m_wstrTrayTip2), kTipChars));
}

void QevWnd::OnTrayNotify(uint64_t iconId, int64_t event) {
  // Events for any other icon id are ignored.
  if (iconId != kTrayIconId) return;
  switch (event) {
    case kLeftButtonUp:
    case kLeftDoubleClick:
    case kRightDoubleClick:
    case kBalloonClick:
      RestoreFromTray();
      break;
    case kRightButtonUp:
      // The indicator opens its menu (open) on the desktop's side.
      break;
    default:
      break;
  }
}

void QevWnd::OnHideToTray() {
  // The window is not hidden while a dialog or the folder picker is open.
  if (!m_bDialogOpen && !m_bChangingPath) MinimizeToTray();
}
