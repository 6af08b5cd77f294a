#pragma once
// The installer's one message box: a modal toolkit window ("messagebox.xml") that lays
// itself out from its request in the wide or the compact form. Its close code is the
// answer: 1 OK, 2 cancel, 7 grey, 8 close button; a system close gives
// ui::kSystemCloseCode. The folder row's browse button asks the desktop's folder picker and
// hands the picked folder to the request's folder handler; the box stays open.
#include <string>

#include "ui/dialogs/MessageBoxLayout.h"
#include "ui/dialogs/MessageBoxRequest.h"
#include "ui/toolkit/WindowUI.h"

class CMessageBoxWnd : public ui::CWindowUI {
 public:
  // pickerTitle: the folder picker's title for the browse button.
  CMessageBoxWnd(ui::CUiContext& context, MessageBoxRequest request, std::wstring pickerTitle);

  std::string GetWindowClassName() const override { return "qev_messagebox"; }
  std::wstring GetSkinFile() override { return L"messagebox.xml"; }
  void InitWindow() override;
  void OnClick(ui::TNotifyUI& msg) override;
  // The box is dragged by its background.
  ui::HitTest OnNcHitTest(ui::Point client) override;
  // Enter answers OK; Escape answers as the close button, shown or not.
  ui::CControlUI* GetDefaultButton() override;
  bool OnCancelKey() override;

  const dialogs::MessageBoxLayout& Layout() const { return m_layout; }
  // The folder row's folder, as picked last.
  const std::wstring& Path() const { return m_request.path; }

 private:
  // The compact form's rows where this skin puts them.
  dialogs::MessageBoxSkinRows SkinRows() const;
  void ApplyLayout();
  void StyleWideButtons();
  void StyleCancelAsLink();
  void OnBrowse();

  MessageBoxRequest m_request;
  std::wstring m_pickerTitle;
  dialogs::MessageBoxLayout m_layout;
};
