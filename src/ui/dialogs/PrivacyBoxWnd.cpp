/*
 * Lays out and runs the privacy agreement box. PlacePrivacyBox is a pure calculation from measured
 * single-line widths to rectangles. CPrivacyBoxWnd fills the skin's controls with the
 * constructor's texts and the language table's link texts and measures them. It applies the
 * placement only for form 1. Each click first reports an analytics event. It then either closes
 * the box with 1 or 2, or opens a document in the browser while the box stays open.
 */
#include "ui/dialogs/PrivacyBoxWnd.h"

#include <algorithm>

#include "config/LangTable.h"
#include "manager/QevMgr.h"
#include "platform/TextConv.h"
#include "reporting/AnalyticsReporter.h"
#include "shell/simpleLog.h"
#include "ui/dialogs/DialogControls.h"
#include "ui/toolkit/Controls.h"

namespace qevdlg {

namespace {

constexpr int kLeft = 32;
constexpr int kColumn = 382;
constexpr int kLine = 20;

// Lines a text of this single-line width needs in the column, as line height.
int WrappedHeight(int width) { return width / kColumn * kLine + kLine; }

}  // namespace

PrivacyBoxPlacement PlacePrivacyBox(const PrivacyBoxWidths& w) {
  PrivacyBoxPlacement p;
  p.title = ui::Rect{kLeft, 22, kLeft + kColumn, 22 + 26};
  const int contentHeight = WrappedHeight(w.content);
  p.content = ui::Rect{kLeft, 52, kLeft + kColumn, 52 + contentHeight};
  int y = 52 + contentHeight;
  // The lambda captures y by value at the link row's top, so later moves of y do not shift the
  // three link rects. Each rect is its text width plus 2.
  const auto row = [y](int x, int width) { return ui::Rect{x, y, x + width + 2, y + kLine}; };
  p.privacy = row(kLeft, w.privacy);
  // Joiner and eula follow on the same line, 5 pixels apart: with P 60 and N 20, the joiner starts
  // at x 97 and the eula at 122.
  p.joiner = row(kLeft + w.privacy + 5, w.joiner);
  p.eula = row(kLeft + w.privacy + w.joiner + 10, w.eula);
  y += kLine;
  // A zero width drops the tail row. A missing control or empty text gives zero.
  p.showTail = w.tail > 0;
  if (p.showTail) {
    const int tailHeight = WrappedHeight(w.tail);
    p.tail = ui::Rect{kLeft, y, kLeft + kColumn, y + tailHeight};
    y += tailHeight;
  }
  const int agree = std::max(80, w.agree + 26);
  const int notAgree = std::max(80, w.notAgree + 20);
  // The agree button ends at x 414, padded by 26 and at least 80 wide. Not-agree sits to its left,
  // with its x clamped at 0.
  p.agree = ui::Rect{414 - agree, y, 414, y + 26};
  const int notAgreeX = std::max(0, 416 - notAgree - agree);
  p.notAgree = ui::Rect{notAgreeX, y, notAgreeX + notAgree, y + 26};
  // Example: 500 pixels of content takes 40. The links then take 92..112, and with no tail the
  // buttons sit at 112..138. That gives 112+46 = 158, which falls under the 166 floor.
  p.window = ui::Size{430, std::max(166, y + 46)};
  return p;
}

}  // namespace qevdlg

namespace {

using dialogs::PlaceControl;
using dialogs::SetAttributes;
using dialogs::StyleAsPlainButton;

int LineWidth(ui::CControlUI* c, const std::wstring& text) { return c && !text.empty() ? c->MeasureText(text).cx : 0; }

}  // namespace

CPrivacyBoxWnd::CPrivacyBoxWnd(ui::CUiContext& context, QevMgr& mgr, LangTable& lang, std::wstring title,
                               std::wstring content, std::wstring agree, std::wstring notAgree, int form)
    : CWindowUI(context),
      m_mgr(mgr),
      m_lang(lang),
      m_wstrTitle(std::move(title)),
      m_wstrContent(std::move(content)),
      m_wstrBtnAgreeInstall(std::move(agree)),
      m_wstrBtnNotAgree(std::move(notAgree)),
      m_nForm(form) {
  Log(3, "[INFO] wstrTitle = %s", plat::WideToAnsi(m_wstrTitle).c_str());
  Log(3, "[INFO] wstrContent = %s", plat::WideToAnsi(m_wstrContent).c_str());
  Log(3, "[INFO] m_wstrBtnAgreeInstall = %s", plat::WideToAnsi(m_wstrBtnAgreeInstall).c_str());
  Log(3, "[INFO] m_wstrBtnNotAgree = %s", plat::WideToAnsi(m_wstrBtnNotAgree).c_str());
}

void CPrivacyBoxWnd::InitWindow() {
  // The view event is reported first, whatever the form.
  AnalyticsReporter::Instance().ReportEvent("pop_view", "page", "Privacy_Policy");
  ui::CControlUI* title = FindControl(L"lbl_title");
  ui::CControlUI* content = FindControl(L"lbl_content");
  ui::CControlUI* privacy = FindControl(L"box_btn_privacy");
  ui::CControlUI* joiner = FindControl(L"box_lbl_and");
  ui::CControlUI* eula = FindControl(L"box_btn_eula");
  ui::CControlUI* tail = FindControl(L"box_lbl_tail");
  ui::CControlUI* agree = FindControl(L"btn_agree_install");
  ui::CControlUI* notAgree = FindControl(L"btn_not_agree");
  for (ui::CControlUI* c : {content, privacy, joiner, eula, tail}) {
    if (c) c->SetTextColor(0xFF3C3C3C);
  }
  for (ui::CControlUI* c : {privacy, eula}) {
    if (c) c->SetAttribute(L"font", L"3");
  }
  // Copies of the texts are kept here. Entries 4 to 7 are reused below for measuring, so the order
  // of this list matters.
  const std::pair<ui::CControlUI*, std::wstring> texts[] = {
      {title, m_wstrTitle},
      {content, m_wstrContent},
      {agree, m_wstrBtnAgreeInstall},
      {notAgree, m_wstrBtnNotAgree},
      {privacy, m_lang.GetTextOrEmpty(L"privacy_wnd_privacy")},
      {joiner, m_lang.GetTextOrEmpty(L"privacy_wnd_and")},
      {eula, m_lang.GetTextOrEmpty(L"privacy_wnd_eula")},
      {tail, m_lang.GetTextOrEmpty(L"privacy_wnd_tip_tail")},
  };
  for (const auto& [c, text] : texts) {
    if (c) c->SetText(text);
  }
  if (auto* second = FindControl(L"box_lbl_tail2")) second->SetVisible(false);
  // Only form 1 is ever asked for; the others keep the skin's own places.
  if (m_nForm != 1) return;

  // Only form 1 gets round corners, measuring and placement.
  SetRoundCorner(12, 12);
  qevdlg::PrivacyBoxWidths w;
  // Widths are single-line. A missing control or empty text gives 0.
  w.content = LineWidth(content, m_wstrContent);
  w.privacy = LineWidth(privacy, texts[4].second);
  w.joiner = LineWidth(joiner, texts[5].second);
  w.eula = LineWidth(eula, texts[6].second);
  w.tail = LineWidth(tail, texts[7].second);
  w.agree = LineWidth(agree, m_wstrBtnAgreeInstall);
  w.notAgree = LineWidth(notAgree, m_wstrBtnNotAgree);
  const qevdlg::PrivacyBoxPlacement p = qevdlg::PlacePrivacyBox(w);

  if (title) {
    title->SetAttribute(L"font", L"4");
    title->SetAttribute(L"align", L"left");
  }
  if (content) {
    content->SetAttribute(L"align", L"left");
    content->SetAttribute(L"wordbreak", L"true");
  }
  PlaceControl(title, p.title);
  PlaceControl(content, p.content);
  PlaceControl(privacy, p.privacy);
  PlaceControl(joiner, p.joiner);
  PlaceControl(eula, p.eula);
  if (tail) {
    tail->SetVisible(p.showTail);
    if (p.showTail) {
      tail->SetAttribute(L"wordbreak", L"true");
      tail->SetAttribute(L"align", L"left");
      PlaceControl(tail, p.tail);
    }
  }
  PlaceControl(agree, p.agree);
  PlaceControl(notAgree, p.notAgree);
  StyleAsPlainButton(notAgree);
  // This hover colour is applied after the plain style, so it is the last one set.
  SetAttributes(notAgree, {{L"hottextcolor", L"#ff666666"}});
  ResizeClient(p.window.cx, p.window.cy);
}

void CPrivacyBoxWnd::OpenDocument(const char* logFormat, const std::wstring& address) {
  Log(3, logFormat, plat::WideToAnsi(address).c_str());
  // The address is logged even when empty, but only a non-empty one is opened.
  if (!address.empty()) m_mgr.OpenInBrowser(address, false);
}

void CPrivacyBoxWnd::OnClick(ui::TNotifyUI& msg) {
  const std::wstring& name = msg.pSender->GetName();
  AnalyticsReporter& analytics = AnalyticsReporter::Instance();
  if (name == L"btn_agree_install") {
    analytics.ReportClick("privacy_policy", "agree");
    // Agree and not-agree close the box. The two link branches below leave it open.
    Close(1);
  } else if (name == L"btn_not_agree") {
    analytics.ReportClick("privacy_policy", "disagree");
    Close(2);
  } else if (name == L"box_btn_privacy") {
    analytics.ReportClick("privacy_policy", "privacy_policy");
    OpenDocument("[INFO] PrivacyAgreementUrl = %s", m_mgr.m_product.PrivacyAgreementUrl);
  } else if (name == L"box_btn_eula") {
    analytics.ReportClick("privacy_policy", "eula");
    OpenDocument("[INFO] UserAgreementUrl = %s", m_mgr.m_product.UserAgreementUrl);
  }
}

ui::CControlUI* CPrivacyBoxWnd::GetDefaultButton() { return FindControl(L"btn_agree_install"); }

bool CPrivacyBoxWnd::OnCancelKey() {
  ui::CControlUI* notAgree = FindControl(L"btn_not_agree");
  // Without the button, false leaves the key to the default handling. Otherwise Escape activates
  // the button, so it declines as that button does.
  if (!notAgree) return false;
  notAgree->Activate();
  return true;
}

ui::HitTest CPrivacyBoxWnd::OnNcHitTest(ui::Point client) {
  return dialogs::DragByBackground(*this, client, FindControl(L"lay_main"));
}
