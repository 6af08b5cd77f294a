/*
 * A confirmation dialog. InitWindow measures the wrapped title and the countdown label, lays out
 * the controls from those sizes and starts a one-second timer. Each tick relabels the install
 * button; at zero, or when the button is pressed, Confirm stops the timer and sets the flag, and
 * the window closes with IDOK. Browse pauses the timer while the folder picker is open and
 * replaces the base path when a folder is chosen. OnClose also confirms, so the caller can read
 * Confirmed() and Path() after any kind of close.
 */
#include "ui/dialogs/InstallConfirmWnd.h"

#include "platform/TextConv.h"
#include "shell/simpleLog.h"
#include "ui/dialogs/DialogControls.h"
#include "ui/toolkit/Controls.h"

using dialogs::PlaceControl;

CInstallConfirmWnd::CInstallConfirmWnd(ui::CUiContext& context, std::wstring installPath, InstallConfirmTexts texts)
    : CWindowUI(context), m_wstrPath(std::move(installPath)), m_texts(std::move(texts)) {
  Log(3, "[INFO] CInstallConfirmWnd: installPath=[%s]", plat::WideToAnsi(m_wstrPath).c_str());
}

void CInstallConfirmWnd::InitWindow() {
  ui::CControlUI* title = FindControl(L"lbl_title");
  ui::CControlUI* install = FindControl(L"btn_install");
  int titleHeight = 0;
  if (title) {
    title->SetText(m_texts.title);
    title->SetAttribute(L"wordbreak", L"true");
    // The title is measured at the same wrap width the layout uses, so the rows below it start
    // under its last line.
    titleHeight = title->MeasureWrappedText(m_texts.title, dialogs::kConfirmTitleWidth);
  }
  // The first label shows the full count, for example "Install (10s)".
  const std::wstring installText = dialogs::CountdownText(m_texts.install, m_nCountdown);
  if (install) install->SetText(installText);
  // The button's width follows its text; a missing button gives 0, and the layout clamps that up
  // to its minimum width.
  const int textWidth = install ? install->MeasureText(installText).cx : 0;
  m_layout = dialogs::LayOutInstallConfirm(titleHeight, textWidth);
  const dialogs::InstallConfirmLayout& l = m_layout;
  PlaceControl(FindControl(L"lab_icon"), l.icon);
  PlaceControl(title, l.title);
  PlaceControl(FindControl(L"lbl_folder_bk"), l.folderFrame);
  PlaceControl(FindControl(L"edit_path"), l.pathField);
  PlaceControl(FindControl(L"btn_browse"), l.browse);
  PlaceControl(FindControl(L"line_browse"), l.divider);
  PlaceControl(install, l.install);
  ShowPath();
  if (auto* main = FindControl(L"lay_main")) {
    main->SetFixedWidth(l.window.cx);
    main->SetFixedHeight(l.window.cy);
  }
  SetRoundCorner(12, 12);
  ResizeClient(l.window.cx, l.window.cy);
  Log(3, "[INFO] CInstallConfirmWnd::InitWindow: titleH=%d, iconRowTop=%d, folderTop=%d, btnW=%d, wndH=%d",
      l.titleHeight, l.titleHeight + 34, l.titleHeight + 46, l.install.Width(), l.window.cy);
  // The timer starts only after the layout, so the first tick relabels a button that is already
  // placed.
  StartCountdown();
}

void CInstallConfirmWnd::ShowPath() {
  if (auto* path = FindControl(L"edit_path")) {
    // The field shows the base folder plus brand and product, while m_wstrPath keeps only the base
    // folder the user chose.
    path->SetText(dialogs::InstallDisplayPath(m_wstrPath, m_texts.brand, m_texts.product));
  }
}

// Starting the timer again does not reset m_nCountdown, so after a browse the count resumes where
// it stopped.
void CInstallConfirmWnd::StartCountdown() { SetTimer(kCountdownTimer, 1000, [this] { OnTick(); }); }

void CInstallConfirmWnd::StopCountdown() { KillTimer(kCountdownTimer); }

void CInstallConfirmWnd::OnTick() {
  // Starting from 10, the ticks show 9 down to 1, and the tenth tick confirms.
  --m_nCountdown;
  if (m_nCountdown > 0) {
    if (auto* install = FindControl(L"btn_install")) install->SetText(dialogs::CountdownText(m_texts.install, m_nCountdown));
    return;
  }
  // Confirm runs before Close, so the flag is already set and the timer stopped when OnClose calls
  // Confirm again.
  Confirm();
  Close(ui::IDOK);
}

void CInstallConfirmWnd::Confirm() {
  StopCountdown();
  m_bConfirmed = true;
}

void CInstallConfirmWnd::OnClick(ui::TNotifyUI& msg) {
  const std::wstring& name = msg.pSender->GetName();
  if (name == L"btn_install") {
    Confirm();
    Close(ui::IDOK);
  } else if (name == L"btn_browse") {
    OnBrowse();
  }
}

void CInstallConfirmWnd::OnBrowse() {
  // The countdown waits while the user looks for a folder, and goes on where it stood.
  StopCountdown();
  std::wstring folder;
  // The picker opens at the current path. A cancelled or empty answer keeps the old path.
  if (Context().Backend().Shell().PickFolder(this, m_texts.pickerTitle, m_wstrPath, folder) && !folder.empty()) {
    // A separator is added so the stored base folder always ends in one.
    if (folder.back() != L'/') folder += L'/';
    m_wstrPath = folder;
    ShowPath();
  }
  // The timer restarts whether a folder was chosen or the picker was cancelled.
  StartCountdown();
}

int64_t CInstallConfirmWnd::OnClose(const plat::Message& message, bool& handled) {
  // However it is closed, the folder shown is the one confirmed.
  Confirm();
  return CWindowUI::OnClose(message, handled);
}

// Enter activates this button.
ui::CControlUI* CInstallConfirmWnd::GetDefaultButton() { return FindControl(L"btn_install"); }

ui::HitTest CInstallConfirmWnd::OnNcHitTest(ui::Point client) {
  // With no area given, the whole window drags except over interactive controls.
  return dialogs::DragByBackground(*this, client, nullptr);
}
