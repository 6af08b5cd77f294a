/*
 * Drives the message box window. On init it writes the request's texts into the skin's controls
 * and measures them. It reads the compact rows from the skin and gets a layout from
 * LayOutMessageBox. It then shows, hides, places and styles each control and sizes the window.
 * Clicks map buttons to close codes. The browse button runs the folder picker without closing and
 * stores the pick in the held request, so Path() returns the latest folder.
 */
#include "ui/dialogs/MessageBoxWnd.h"

#include "ui/dialogs/DialogControls.h"
#include "ui/toolkit/Controls.h"

using dialogs::SetAttributes;

namespace {

constexpr int kWideColumn = 364;
constexpr int kCompactColumn = 200;

// Missing controls are skipped. A hidden control is not moved, so it keeps its old rectangle.
void Place(ui::CControlUI* c, const ui::Rect& rc, bool shown = true) {
  if (!c) return;
  c->SetVisible(shown);
  if (shown) dialogs::PlaceControl(c, rc);
}

// A missing control or empty text measures 0, which the wide layout raises to its 80-pixel
// minimum.
int TextWidth(ui::CControlUI* c, const std::wstring& text) { return c && !text.empty() ? c->MeasureText(text).cx : 0; }

}  // namespace

CMessageBoxWnd::CMessageBoxWnd(ui::CUiContext& context, MessageBoxRequest request, std::wstring pickerTitle)
    : CWindowUI(context), m_request(std::move(request)), m_pickerTitle(std::move(pickerTitle)) {}

void CMessageBoxWnd::InitWindow() {
  ui::CControlUI* title = FindControl(L"lbl_title");
  ui::CControlUI* content = FindControl(L"edit_content");
  const bool wide = dialogs::IsWideForm(m_request.form);
  if (title) {
    // An empty request title keeps the skin's own title text, and that text is what gets measured
    // below.
    if (!m_request.title.empty()) title->SetText(m_request.title);
    title->SetAttribute(L"font", L"4");
    title->SetAttribute(L"align", wide ? L"left" : L"center");
    title->SetAttribute(L"wordbreak", wide ? L"false" : L"true");
  }
  if (content) {
    content->SetText(m_request.content);
    content->SetAttribute(L"align", wide ? L"left" : L"center");
  }
  if (auto* ok = FindControl(L"btn_ok")) ok->SetText(m_request.okText);
  if (auto* cancel = FindControl(L"btn_cancel")) cancel->SetText(m_request.cancelText);
  if (auto* gray = FindControl(L"btn_gray")) gray->SetText(m_request.grayText);

  dialogs::MessageBoxMeasures m;
  if (content) {
    // One line of the content font, measured on "A", is the line unit the wide layout counts in.
    m.contentLineHeight = content->MeasureText(L"A").cy;
    if (!m_request.content.empty()) {
      m.contentWrappedWide = content->MeasureWrappedText(m_request.content, kWideColumn);
      m.contentWrappedCompact = content->MeasureWrappedText(m_request.content, kCompactColumn);
    }
  }
  // This measures the control's current text, so the skin's default title counts when the request
  // gave none.
  if (title) m.titleWrappedCompact = title->MeasureWrappedText(title->GetText(), kCompactColumn);
  m.okTextWidth = TextWidth(FindControl(L"btn_ok"), m_request.okText);
  m.cancelTextWidth = TextWidth(FindControl(L"btn_cancel"), m_request.cancelText);
  m.grayTextWidth = TextWidth(FindControl(L"btn_gray"), m_request.grayText);
  // Texts must be set before measuring, and the layout must exist before ApplyLayout uses it.
  m_layout = dialogs::LayOutMessageBox(m_request, m, SkinRows());
  ApplyLayout();
}

dialogs::MessageBoxSkinRows CMessageBoxWnd::SkinRows() const {
  dialogs::MessageBoxSkinRows rows;
  auto read = [this](const wchar_t* name, ui::Rect& rc) {
    const ui::CControlUI* c = FindControl(name);
    // A row overrides the built-in default only when its control exists with a positive fixed
    // width and height.
    if (!c || c->GetFixedWidth() <= 0 || c->GetFixedHeight() <= 0) return;
    const ui::Point p = c->GetFixedXY();
    rc = ui::Rect{p.x, p.y, p.x + c->GetFixedWidth(), p.y + c->GetFixedHeight()};
  };
  read(L"lbl_title", rows.title);
  read(L"edit_content", rows.content);
  read(L"btn_ok", rows.ok);
  read(L"btn_cancel", rows.cancel);
  return rows;
}

void CMessageBoxWnd::ApplyLayout() {
  const dialogs::MessageBoxLayout& l = m_layout;
  ui::CControlUI* icon = FindControl(L"lab_icon");
  Place(icon, l.icon, !l.iconImage.empty());
  if (icon && !l.iconImage.empty()) icon->SetAttribute(L"bkimage", l.iconImage);
  // The title is always placed and shown, in both forms.
  Place(FindControl(L"lbl_title"), l.title);
  Place(FindControl(L"edit_content"), l.content, l.contentShown);
  Place(FindControl(L"lbl_folder_bk"), l.folderFrame, l.folderRow);
  Place(FindControl(L"edit_path"), l.pathField, l.folderRow);
  Place(FindControl(L"line_browse"), l.divider, l.folderRow);
  Place(FindControl(L"btn_browse"), l.browse, l.folderRow);
  if (l.folderRow) {
    if (auto* path = FindControl(L"edit_path")) path->SetText(dialogs::FolderRowText(m_request.path, m_request.suffix));
  }
  Place(FindControl(L"btn_ok"), l.ok, l.okShown);
  Place(FindControl(L"btn_cancel"), l.cancel, l.cancelShown);
  Place(FindControl(L"btn_gray"), l.gray, l.grayShown);
  if (auto* close = FindControl(L"btn_close")) close->SetVisible(l.closeShown);
  // Styling comes after placement. Wide forms recolour cancel's text and flatten grey. The compact
  // link form strips cancel's images.
  if (l.wide) StyleWideButtons();
  if (l.cancelAsLink) StyleCancelAsLink();
  if (auto* main = FindControl(L"lay_main")) {
    main->SetFixedWidth(l.window.cx);
    main->SetFixedHeight(l.window.cy);
  }
  // lay_main and the client area both take the layout's window size.
  SetRoundCorner(16, 16);
  ResizeClient(l.window.cx, l.window.cy);
}

void CMessageBoxWnd::StyleWideButtons() {
  SetAttributes(FindControl(L"btn_cancel"), {{L"textcolor", L"#ff0071EB"},
                                             {L"hottextcolor", L"#ff006BDE"},
                                             {L"pushedtextcolor", L"#ff005CBE"},
                                             {L"disabledtextcolor", L"#ffE2E2E2"}});
  dialogs::StyleAsPlainButton(FindControl(L"btn_gray"));
}

void CMessageBoxWnd::StyleCancelAsLink() {
  SetAttributes(FindControl(L"btn_cancel"), {{L"normalimage", L""},
                                             {L"hotimage", L""},
                                             {L"pushedimage", L""},
                                             {L"bkcolor", L"#00000000"},
                                             {L"textcolor", L"#ff747579"},
                                             {L"hottextcolor", L"#ff666666"},
                                             {L"pushedtextcolor", L"#ff666666"},
                                             {L"align", L"left"},
                                             {L"cursor", L"hand"}});
}

void CMessageBoxWnd::OnClick(ui::TNotifyUI& msg) {
  const std::wstring& name = msg.pSender->GetName();
  if (name == L"btn_ok") {
    Close(ui::IDOK);
  } else if (name == L"btn_cancel") {
    Close(ui::IDCANCEL);
  } else if (name == L"btn_gray") {
    Close(ui::ID_GRAY);
  } else if (name == L"btn_close") {
    Close(ui::ID_CLOSE_BUTTON);
  } else if (name == L"btn_browse") {
    OnBrowse();
  }
}

void CMessageBoxWnd::OnBrowse() {
  std::wstring folder;
  // The picker opens at the current path. A failed or cancelled pick, or an empty one, leaves the
  // path, the field and the handler untouched.
  if (!Context().Backend().Shell().PickFolder(this, m_pickerTitle, m_request.path, folder) || folder.empty()) return;
  // With a suffix, the stored folder ends in '/', so FolderRowText adds no second separator. The
  // handler also receives the trailing slash.
  if (!m_request.suffix.empty() && folder.back() != L'/') folder += L'/';
  m_request.path = folder;
  if (auto* path = FindControl(L"edit_path")) path->SetText(dialogs::FolderRowText(folder, m_request.suffix));
  if (m_request.folderHandler) m_request.folderHandler(folder);
}

ui::CControlUI* CMessageBoxWnd::GetDefaultButton() { return FindControl(L"btn_ok"); }

bool CMessageBoxWnd::OnCancelKey() {
  // Escape answers as the close button even when that button is hidden.
  Close(ui::ID_CLOSE_BUTTON);
  return true;
}

ui::HitTest CMessageBoxWnd::OnNcHitTest(ui::Point client) {
  return dialogs::DragByBackground(*this, client, FindControl(L"lay_main"));
}
