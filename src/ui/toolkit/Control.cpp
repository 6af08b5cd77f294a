/*
 * Implements the base control: state setters compare with the old value and ask the host to
 * repaint or relayout, and timers and text measuring go through the host pointer, giving false, an
 * empty size or 0 when there is none. SetAttribute records each raw name and value, then parses
 * the known ones into members. The tree methods give the leaf behaviour that containers override.
 */
#include "ui/toolkit/Control.h"

#include "platform/TextConv.h"
#include "ui/toolkit/Containers.h"

namespace ui {
namespace {

struct SlotName {
  const wchar_t* name;
  ImageSlot slot;
};
// Searched in order by ImageSlotOf; each slot appears once.
constexpr SlotName kSlots[] = {
    {L"bkimage", ImageSlot::Bk},           {L"normalimage", ImageSlot::Normal},
    {L"hotimage", ImageSlot::Hot},         {L"pushedimage", ImageSlot::Pushed},
    {L"disabledimage", ImageSlot::Disabled}, {L"focusedimage", ImageSlot::Focused},
    {L"selectedimage", ImageSlot::Selected}, {L"selectedhotimage", ImageSlot::SelectedHot},
    {L"foreimage", ImageSlot::Fore},
};

}  // namespace

bool ImageSlotOf(std::wstring_view attribute, ImageSlot& slot) {
  for (const SlotName& s : kSlots) {
    if (attribute == s.name) {
      slot = s.slot;
      return true;
    }
  }
  return false;
}

CControlUI::CControlUI() = default;

CControlUI::~CControlUI() {
  // Runs both on Remove and when a parent is destroyed, since children are owned through
  // unique_ptr.
  if (m_host) m_host->ControlRemoved(this);
}

void CControlUI::SetHost(IControlHost* host) { m_host = host; }

void CControlUI::Invalidate(bool layout) {
  if (m_host) m_host->Invalidate(this, layout);
}

void CControlUI::Notify(std::wstring_view type, uint64_t wParam, int64_t lParam) {
  if (m_host) m_host->SendNotify(this, type, wParam, lParam);
}

void CControlUI::SetText(const std::wstring& text) {
  // Unchanged text causes no repaint; SetAttribute with "text" bypasses this and sets the member
  // directly.
  if (text == m_text) return;
  m_text = text;
  Invalidate();
}

std::vector<TextRun> CControlUI::GetTextRuns() const {
  // Parsed on every call, nothing is cached; empty plain text gives no runs.
  if (m_showHtml) return ParseMarkup(m_text);
  std::vector<TextRun> runs;
  if (!m_text.empty()) runs.push_back(TextRun{m_text});
  return runs;
}

void CControlUI::SetVisible(bool visible) {
  if (visible == m_visible) return;
  m_visible = visible;
  Invalidate(true);
}

bool CControlUI::IsShown() const {
  for (const CControlUI* c = this; c; c = c->m_parent) {
    if (!c->m_visible) return false;
  }
  return true;
}

void CControlUI::SetEnabled(bool enabled) {
  if (enabled == m_enabled) return;
  m_enabled = enabled;
  // A disabled control cannot stay hot or pushed, so those states are cleared with it.
  if (!enabled) m_hot = m_pushed = false;
  Invalidate();
}

void CControlUI::SetFloat(bool f) {
  if (f == m_float) return;
  m_float = f;
  Invalidate(true);
}

void CControlUI::SetFixedXY(Point p) {
  m_fixedXY = p;
  Invalidate(true);
}

void CControlUI::SetFixedWidth(int cx) {
  // Negative sizes become 0, which the layout reads as taking a share.
  m_fixedWidth = cx < 0 ? 0 : cx;
  Invalidate(true);
}

void CControlUI::SetFixedHeight(int cy) {
  m_fixedHeight = cy < 0 ? 0 : cy;
  Invalidate(true);
}

const Rect& CControlUI::GetPos() const {
  // Settles pending layout first, so the rectangle read is current even right after a change.
  if (m_host) m_host->EnsureLayout();
  return m_rcItem;
}

bool CControlUI::SetTimer(uint32_t id, uint32_t periodMs) {
  return m_host && m_host->SetControlTimer(this, id, periodMs);
}

bool CControlUI::KillTimer(uint32_t id) { return m_host && m_host->KillControlTimer(this, id); }

Size CControlUI::MeasureText(std::wstring_view text) {
  if (!m_host) return {};
  return m_host->Metrics().Measure(m_host->GetFontDesc(m_font), text);
}

int CControlUI::MeasureWrappedText(std::wstring_view text, int width) {
  if (!m_host) return 0;
  return m_host->Metrics().MeasureWrapped(m_host->GetFontDesc(m_font), text, width);
}

void CControlUI::SetTextColor(Color c) {
  m_textColor = c;
  Invalidate();
}

std::wstring CControlUI::GetAttribute(std::wstring_view name) const {
  auto it = m_attributes.find(name);
  return it == m_attributes.end() ? std::wstring() : it->second;
}

bool CControlUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  // Stored before parsing, so GetAttribute returns even a malformed or unknown value.
  m_attributes[std::wstring(name)] = std::wstring(value);
  bool ok = true;
  Rect rc;
  Color color = 0;
  int n = 0;
  bool flag = false;
  auto setColor = [&](Color& member) {
    // ok holds the parse result and is what SetAttribute finally returns.
    if ((ok = ParseColor(value, color))) member = color;
  };
  auto setFlag = [&](bool& member) {
    if ((ok = ParseBool(value, flag))) member = flag;
  };
  ImageSlot slot;
  if (name == L"name") {
    m_name = std::wstring(value);
  } else if (name == L"text") {
    m_text = std::wstring(value);
  } else if (name == L"pos") {
    // A non-positive width or height from the rectangle becomes 0, i.e. take a share.
    if ((ok = ParseRect(value, rc))) {
      m_fixedXY = Point{rc.left, rc.top};
      m_fixedWidth = rc.Width() > 0 ? rc.Width() : 0;
      m_fixedHeight = rc.Height() > 0 ? rc.Height() : 0;
    }
  } else if (name == L"float") {
    // "0.5,0.5"-style relative placement is taken as plain floating.
    if (!ParseBool(value, flag)) flag = value.find(L',') != std::wstring_view::npos;
    // A value that is neither a bool nor holds a comma makes the control non-floating, and ok
    // stays true.
    m_float = flag;
  } else if (name == L"width") {
    if ((ok = ParseInt(value, n))) m_fixedWidth = n < 0 ? 0 : n;
  } else if (name == L"height") {
    if ((ok = ParseInt(value, n))) m_fixedHeight = n < 0 ? 0 : n;
  } else if (name == L"padding") {
    if ((ok = ParseRect(value, rc))) m_padding = rc;
  } else if (name == L"visible") {
    setFlag(m_visible);
  } else if (name == L"enabled") {
    setFlag(m_enabled);
  } else if (name == L"mouse") {
    setFlag(m_mouse);
  } else if (name == L"font") {
    if ((ok = ParseInt(value, n))) m_font = n;
  } else if (name == L"textcolor") {
    setColor(m_textColor);
  } else if (name == L"disabledtextcolor") {
    setColor(m_disabledTextColor);
  } else if (name == L"hottextcolor") {
    setColor(m_hotTextColor);
  } else if (name == L"pushedtextcolor") {
    setColor(m_pushedTextColor);
  } else if (name == L"bkcolor") {
    setColor(m_bkColor);
  } else if (name == L"hotbkcolor") {
    setColor(m_hotBkColor);
  } else if (name == L"pushedbkcolor") {
    setColor(m_pushedBkColor);
  } else if (name == L"bordercolor") {
    setColor(m_borderColor);
  } else if (name == L"bordersize") {
    if ((ok = ParseInt(value, n))) m_borderSize = n < 0 ? 0 : n;
  } else if (name == L"borderround") {
    Size s;
    // Only the horizontal radius is kept.
    if ((ok = ParseSize(value, s))) m_borderRound = s.cx;
  } else if (name == L"align") {
    // The current alignment goes in with the value, and ok stays true whatever it holds.
    m_align = ParseAlign(value, m_align);
  } else if (name == L"textpadding") {
    if ((ok = ParseRect(value, rc))) m_textPadding = rc;
  } else if (name == L"wordbreak") {
    setFlag(m_wordBreak);
  } else if (name == L"showhtml") {
    setFlag(m_showHtml);
  } else if (name == L"cursor") {
    // Case-insensitive; any value other than "hand" turns the hand cursor off.
    m_handCursor = plat::ToLowerAscii(value) == L"hand";
  } else if (name == L"tooltip") {
    m_toolTip = std::wstring(value);
  } else if (name == L"userdata") {
    m_userData = std::wstring(value);
  } else if (ImageSlotOf(name, slot)) {
    ImageDesc d;
    // The slot's image is replaced only when the description parses.
    if ((ok = ParseImageDesc(value, d))) m_images[static_cast<size_t>(slot)] = d;
  }
  // Every call asks for a relayout, including unknown names and rejected values.
  Invalidate(true);
  return ok;
}

CControlUI* CControlUI::FindControl(std::wstring_view name) { return m_name == name ? this : nullptr; }

CControlUI* CControlUI::FindControlAt(Point p) {
  // Reads m_rcItem directly rather than GetPos, so hit testing does not force a layout; only this
  // control's own visibility is checked here, as parents are filtered by the container walk.
  if (!m_visible || !m_mouse || !m_rcItem.Contains(p)) return nullptr;
  return this;
}

void CControlUI::Collect(std::vector<CControlUI*>& out) { out.push_back(this); }

}  // namespace ui
