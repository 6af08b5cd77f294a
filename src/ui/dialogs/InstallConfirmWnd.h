#pragma once
// The optional install confirmation: shows the folder the product will occupy, lets the
// user pick another base folder, and confirms by itself when its countdown of ten seconds
// runs out. Every way of closing it confirms; Confirmed() and Path() are the answer.
#include <string>

#include "ui/dialogs/InstallConfirmLayout.h"
#include "ui/toolkit/WindowUI.h"

struct InstallConfirmTexts {
  std::wstring title;        // "change_install_location"
  std::wstring install;      // "Btn_Install"
  std::wstring pickerTitle;  // "SelectFolderTip"
  std::wstring brand;        // shown after the folder, with the startup product's name
  std::wstring product;
};

class CInstallConfirmWnd : public ui::CWindowUI {
 public:
  static constexpr uint32_t kCountdownTimer = 3001;
  static constexpr int kCountdownSeconds = 10;

  CInstallConfirmWnd(ui::CUiContext& context, std::wstring installPath, InstallConfirmTexts texts);

  std::string GetWindowClassName() const override { return "qev_installconfirm"; }
  std::wstring GetSkinFile() override { return L"installconfirm.xml"; }
  void InitWindow() override;
  void OnClick(ui::TNotifyUI& msg) override;
  int64_t OnClose(const plat::Message& message, bool& handled) override;
  ui::HitTest OnNcHitTest(ui::Point client) override;
  // Enter installs. Escape does nothing: the box has no way to decline.
  ui::CControlUI* GetDefaultButton() override;

  bool Confirmed() const { return m_bConfirmed; }
  const std::wstring& Path() const { return m_wstrPath; }
  int Countdown() const { return m_nCountdown; }
  const dialogs::InstallConfirmLayout& Layout() const { return m_layout; }

 private:
  void OnTick();
  void StartCountdown();
  void StopCountdown();
  void Confirm();
  void ShowPath();
  void OnBrowse();

  std::wstring m_wstrPath;
  InstallConfirmTexts m_texts;
  int m_nCountdown = kCountdownSeconds;
  bool m_bConfirmed = false;
  dialogs::InstallConfirmLayout m_layout;
};
