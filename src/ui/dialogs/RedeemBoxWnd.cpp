/*
 * Runs the retention offer's e-mail box. CheckRedeemEmail screens the typed address. On failure,
 * OnOk turns the code into an error text shown in place of the tip. On success, it consults the
 * caller's agreement callbacks before keeping the address as UTF-8 and closing with 1. Focusing
 * the field hides a shown error again.
 */
#include "ui/dialogs/RedeemBoxWnd.h"

#include "platform/TextConv.h"
#include "reporting/RetentionService.h"
#include "shell/simpleLog.h"
#include "ui/dialogs/DialogControls.h"
#include "ui/toolkit/Controls.h"

namespace qevdlg {

int CheckRedeemEmail(const std::wstring& text) {
  // Checks run in this order: empty gives 1, then more than 50 wide characters gives 3, then any
  // character above 0x7F gives 2. Only after that does ValidateEmail decide, on the UTF-8 text.
  if (text.empty()) return 1;
  if (text.size() > 50) return 3;
  for (wchar_t c : text) {
    if (c > 0x7F) return 2;
  }
  return ValidateEmail(plat::WideToUtf8(text));
}

}  // namespace qevdlg

CRedeemBoxWnd::CRedeemBoxWnd(ui::CUiContext& context, std::wstring title, std::wstring content, std::wstring okText,
                             std::wstring cancelText, Texts texts, Agreement agreement)
    : CWindowUI(context),
      m_wstrTitle(std::move(title)),
      m_wstrContent(std::move(content)),
      m_wstrBtnOk(std::move(okText)),
      m_wstrBtnCancel(std::move(cancelText)),
      m_texts(std::move(texts)),
      m_agreement(std::move(agreement)) {
  Log(3, "[INFO] wstrTitle = %s", plat::WideToAnsi(m_wstrTitle).c_str());
  Log(3, "[INFO] wstrContent = %s", plat::WideToAnsi(m_wstrContent).c_str());
  Log(3, "[INFO] wstrBtnOk = %s", plat::WideToAnsi(m_wstrBtnOk).c_str());
  Log(3, "[INFO] wstrBtnCancel = %s", plat::WideToAnsi(m_wstrBtnCancel).c_str());
  Log(3, "[INFO] inputEmail = %s", plat::WideToAnsi(m_texts.inputEmail).c_str());
  Log(3, "[INFO] inputCorrectEmail = %s", plat::WideToAnsi(m_texts.inputCorrectEmail).c_str());
  Log(3, "[INFO] lessThanFifty = %s", plat::WideToAnsi(m_texts.lessThanFifty).c_str());
  Log(3, "[INFO] emailAddress = %s", plat::WideToAnsi(m_texts.emailAddress).c_str());
  Log(3, "[INFO] tip = %s", plat::WideToAnsi(m_texts.tip).c_str());
}

void CRedeemBoxWnd::InitWindow() {
  if (auto* c = FindControl(L"lbl_content")) c->SetText(m_wstrContent);
  if (auto* c = FindControl(L"btn_ok")) c->SetText(m_wstrBtnOk);
  if (auto* c = FindControl(L"btn_cancel")) c->SetText(m_wstrBtnCancel);
  if (auto* edit = FindControlAs<ui::CEditUI>(L"edit_email")) edit->SetTipValue(m_texts.emailAddress);
  if (auto* tip = FindControl(L"lbl_tip")) {
    tip->SetText(m_texts.tip);
    tip->SetAttribute(L"align", L"left");
  }
  // The box starts with the tip shown and the error label hidden.
  ShowTip(false);
}

void CRedeemBoxWnd::ShowTip(bool error, const std::wstring& errorText) {
  if (auto* tip = FindControl(L"lbl_tip")) tip->SetVisible(!error);
  if (auto* err = FindControl(L"lbl_error_tip")) {
    if (error) err->SetText(errorText);
    err->SetVisible(error);
  }
}

void CRedeemBoxWnd::Notify(ui::TNotifyUI& msg) {
  // Focus on the field clears a shown error, and this message is not passed on to the base
  // handler.
  if (msg.sType == L"setfocus" && msg.pSender && msg.pSender->GetName() == L"edit_email") {
    ShowTip(false);
    return;
  }
  CWindowUI::Notify(msg);
}

void CRedeemBoxWnd::OnOk() {
  const ui::CControlUI* edit = FindControl(L"edit_email");
  const std::wstring address = edit ? edit->GetText() : std::wstring();
  const int code = qevdlg::CheckRedeemEmail(address);
  if (code != 0) {
    // Codes 1 and 2 pick their own texts. Code 3, or any other non-zero code, shows the length
    // text.
    const std::wstring* text = code == 1 ? &m_texts.inputEmail : code == 2 ? &m_texts.inputCorrectEmail
                                                                           : &m_texts.lessThanFifty;
    ShowTip(true, *text);
    return;
  }
  // An unset agreed callback counts as not agreed.
  const bool agreed = m_agreement.agreed && m_agreement.agreed();
  if (!agreed) {
    // The box is hidden before the privacy box is asked for. An unset askPrivacy, or any answer
    // but 1, closes the box with 2.
    ShowWindow(false);
    if (!m_agreement.askPrivacy || m_agreement.askPrivacy() != 1) {
      Close(2);
      return;
    }
  }
  // The address is stored only on this path, so Email() stays empty for every other close.
  m_strEmail = plat::WideToUtf8(address);
  Close(1);
}

void CRedeemBoxWnd::OnClick(ui::TNotifyUI& msg) {
  const std::wstring& name = msg.pSender->GetName();
  if (name == L"btn_ok") OnOk();
  else if (name == L"btn_cancel") Close(2);
  else if (name == L"btn_close") Close(8);
}

ui::CControlUI* CRedeemBoxWnd::GetDefaultButton() { return FindControl(L"btn_ok"); }

bool CRedeemBoxWnd::OnCancelKey() {
  Close(8);
  return true;
}

ui::HitTest CRedeemBoxWnd::OnNcHitTest(ui::Point client) {
  return dialogs::DragByBackground(*this, client, FindControl(L"lay_main"));
}
