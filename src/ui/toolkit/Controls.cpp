/*
 * Adds the interactive kinds: buttons notify on click, check boxes toggle their state before that
 * click, and edits and progress bars hold their own settings and repaint on change. Each
 * SetAttribute parses its own names, then passes the name on to its base.
 */
#include "ui/toolkit/Controls.h"

#include <algorithm>

namespace ui {

void CButtonUI::Activate() {
  if (IsEnabled()) Notify(L"click");
}

void CCheckBoxUI::Selected(bool selected, bool notify) {
  if (selected == m_selected) return;
  m_selected = selected;
  Invalidate();
  if (notify) Notify(L"selectchanged");
}

void CCheckBoxUI::Activate() {
  if (!IsEnabled()) return;
  // The order gives "selectchanged" before "click", both only while enabled.
  Selected(!m_selected, true);
  CButtonUI::Activate();
}

bool CCheckBoxUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"selected") {
    bool on = false;
    // A malformed value returns before the base call, so the raw value is not recorded and no
    // relayout is requested.
    if (!ParseBool(value, on)) return false;
    m_selected = on;
  }
  return CButtonUI::SetAttribute(name, value);
}

void CEditUI::SetReadOnly(bool readOnly) {
  m_readOnly = readOnly;
  Invalidate();
}

void CEditUI::SetTipValue(const std::wstring& tip) {
  m_tipValue = tip;
  Invalidate();
}

void CEditUI::SetTextFromUser(const std::wstring& text) {
  // Only a real change is reported, so setting the same text twice raises "textchanged" once.
  if (text == GetText()) return;
  SetText(text);
  Notify(L"textchanged");
}

bool CEditUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  bool flag = false;
  int n = 0;
  if (name == L"readonly") {
    if (!ParseBool(value, flag)) return false;
    m_readOnly = flag;
  } else if (name == L"password") {
    if (!ParseBool(value, flag)) return false;
    m_password = flag;
  } else if (name == L"tipvalue") {
    m_tipValue = std::wstring(value);
  } else if (name == L"tipvaluecolor") {
    Color c = 0;
    if (!ParseColor(value, c)) return false;
    m_tipValueColor = c;
  } else if (name == L"maxchar") {
    // Zero and negative limits are rejected.
    if (!ParseInt(value, n) || n <= 0) return false;
    m_maxChar = n;
  }
  return CLabelUI::SetAttribute(name, value);
}

bool CRichEditUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  bool flag = false;
  if (name == L"multiline") {
    if (!ParseBool(value, flag)) return false;
    m_multiLine = flag;
  } else if (name == L"wantreturn") {
    if (!ParseBool(value, flag)) return false;
    m_wantReturn = flag;
  }
  return CEditUI::SetAttribute(name, value);
}

void CProgressUI::SetValue(int value) {
  // If max is below min the upper bound becomes min, e.g. min 10, max 5 pins every value at 10;
  // with 0..100, 150 becomes 100.
  value = std::clamp(value, m_min, std::max(m_min, m_max));
  if (value == m_value) return;
  m_value = value;
  Invalidate();
}

bool CProgressUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  int n = 0;
  bool flag = false;
  if (name == L"min") {
    if (!ParseInt(value, n)) return false;
    m_min = n;
  } else if (name == L"max") {
    if (!ParseInt(value, n)) return false;
    m_max = n;
  } else if (name == L"value") {
    if (!ParseInt(value, n)) return false;
    // Taken as written, without the clamp SetValue applies.
    m_value = n;
  } else if (name == L"hor") {
    if (!ParseBool(value, flag)) return false;
    m_horizontal = flag;
  }
  return CLabelUI::SetAttribute(name, value);
}

}  // namespace ui
