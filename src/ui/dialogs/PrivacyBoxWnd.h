#pragma once
// Asks for agreement to the privacy policy and the licence when the install starts without
// the agreement check box. Closes with 1 (agree and install) or 2 (not now); the two links
// open their documents and leave the box open.
#include <string>

#include "ui/toolkit/Geometry.h"
#include "ui/toolkit/WindowUI.h"

class QevMgr;
class LangTable;

namespace qevdlg {

// Measured single-line text widths of the box's texts.
struct PrivacyBoxWidths {
  int content = 0;
  int privacy = 0;   // P
  int joiner = 0;    // N
  int eula = 0;      // E
  int tail = 0;      // 0: no tail text
  int agree = 0;
  int notAgree = 0;
};

struct PrivacyBoxPlacement {
  ui::Rect title, content, privacy, joiner, eula, tail, agree, notAgree;
  bool showTail = false;
  ui::Size window;
};

// The box's one layout (form 1): texts in a 382-pixel column from x 32, lines of 20 pixels,
// the link row under the content, the buttons right-aligned under the tail.
PrivacyBoxPlacement PlacePrivacyBox(const PrivacyBoxWidths& w);

}  // namespace qevdlg

class CPrivacyBoxWnd : public ui::CWindowUI {
 public:
  CPrivacyBoxWnd(ui::CUiContext& context, QevMgr& mgr, LangTable& lang, std::wstring title, std::wstring content,
                 std::wstring agree, std::wstring notAgree, int form);

  std::string GetWindowClassName() const override { return "qev_privacybox"; }
  std::wstring GetSkinFile() override { return L"privacybox.xml"; }
  void InitWindow() override;
  void OnClick(ui::TNotifyUI& msg) override;
  ui::HitTest OnNcHitTest(ui::Point client) override;
  // Enter agrees; Escape declines, as "not now" does.
  ui::CControlUI* GetDefaultButton() override;
  bool OnCancelKey() override;

 private:
  void OpenDocument(const char* logFormat, const std::wstring& address);

  QevMgr& m_mgr;
  LangTable& m_lang;
  std::wstring m_wstrTitle;
  std::wstring m_wstrContent;
  std::wstring m_wstrBtnAgreeInstall;
  std::wstring m_wstrBtnNotAgree;
  int m_nForm = 1;
};
