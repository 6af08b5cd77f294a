#pragma once
// The retention offer: the offer's text and an e-mail address to send it to. Closes with 1
// once a valid address is typed and the agreements are accepted (the address is then kept
// for the apply), 2 for "give up" or a declined privacy box, 8 for the close button.
#include <functional>
#include <string>

#include "ui/toolkit/WindowUI.h"

namespace qevdlg {

// The offer box's address check: 0 valid, 1 empty, 3 longer than 50 characters, 2 not an
// address of letters, digits, '_' and '-' with a dotted domain. Characters are counted as
// the user sees them, so a non-ASCII letter is a wrong address, never a long one.
int CheckRedeemEmail(const std::wstring& text);

}  // namespace qevdlg

class CRedeemBoxWnd : public ui::CWindowUI {
 public:
  // What the box asks of the main window when the address is valid: whether its agreement
  // check box is ticked, and otherwise the privacy box's answer (1 agreed).
  struct Agreement {
    std::function<bool()> agreed;
    std::function<int()> askPrivacy;
  };
  struct Texts {
    std::wstring inputEmail;         // code 1
    std::wstring inputCorrectEmail;  // code 2
    std::wstring lessThanFifty;      // code 3
    std::wstring emailAddress;       // the field's placeholder
    std::wstring tip;                // under the field
  };

  CRedeemBoxWnd(ui::CUiContext& context, std::wstring title, std::wstring content, std::wstring okText,
                std::wstring cancelText, Texts texts, Agreement agreement);

  std::string GetWindowClassName() const override { return "qev_redeembox"; }
  std::wstring GetSkinFile() override { return L"redeembox.xml"; }
  void InitWindow() override;
  void Notify(ui::TNotifyUI& msg) override;
  void OnClick(ui::TNotifyUI& msg) override;
  ui::HitTest OnNcHitTest(ui::Point client) override;
  // Enter sends the address (from the field too); Escape gives up as the close button does.
  ui::CControlUI* GetDefaultButton() override;
  bool OnCancelKey() override;

  // The accepted address (UTF-8); empty unless the box closed with 1.
  const std::string& Email() const { return m_strEmail; }

 private:
  void OnOk();
  void ShowTip(bool error, const std::wstring& errorText = std::wstring());

  std::wstring m_wstrTitle;
  std::wstring m_wstrContent;
  std::wstring m_wstrBtnOk;
  std::wstring m_wstrBtnCancel;
  Texts m_texts;
  Agreement m_agreement;
  std::string m_strEmail;
};
