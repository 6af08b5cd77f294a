/*
 * Keeps the combo's owned items and selected index, setting the button text from the selected item
 * on each selection and clearing it when the selection goes. Items sit outside any container, so
 * the host reaches them through SetHost here.
 */
#include "ui/toolkit/Combo.h"

namespace ui {

void CComboUI::RemoveAll() {
  m_items.clear();
  m_selected = -1;
  SetText(L"");
}

void CComboUI::Add(std::unique_ptr<CListLabelElementUI> item) {
  if (!item) return;
  item->SetHost(GetHost());
  m_items.push_back(std::move(item));
}

CListLabelElementUI* CComboUI::GetItemAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return m_items[static_cast<size_t>(index)].get();
}

bool CComboUI::RemoveAt(int index) {
  if (index < 0 || index >= GetCount()) return false;
  m_items.erase(m_items.begin() + index);
  // Indices after the removed one shift down, e.g. with selection 3, removing 1 leaves the same
  // item selected at 2; removing the selected item itself clears the selection.
  if (m_selected == index) {
    m_selected = -1;
    SetText(L"");
  } else if (m_selected > index) {
    --m_selected;
  }
  return true;
}

bool CComboUI::SelectItem(int index, bool notify) {
  if (index < -1 || index >= GetCount()) return false;
  m_selected = index;
  SetText(index < 0 ? std::wstring() : m_items[static_cast<size_t>(index)]->GetText());
  // With index -1 the cast turns wParam into the all-ones value.
  if (notify) Notify(L"itemselect", static_cast<uint64_t>(index));
  return true;
}

void CComboUI::ChooseItem(int index) {
  // Ignores -1, so a user's choice never clears the selection.
  if (index >= 0 && index < GetCount()) SelectItem(index, true);
}

bool CComboUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  Color c = 0;
  if (name == L"itemselectedbkcolor") {
    // A malformed value returns before the base call, so it is not recorded for GetAttribute.
    if (!ParseColor(value, c)) return false;
    m_itemSelectedBk = c;
  } else if (name == L"itemhotbkcolor") {
    if (!ParseColor(value, c)) return false;
    m_itemHotBk = c;
  } else if (name == L"itemtextpadding") {
    Rect rc;
    if (!ParseRect(value, rc)) return false;
    m_itemTextPadding = rc;
  } else if (name == L"dropboxsize") {
    Size s;
    if (!ParseSize(value, s)) return false;
    m_dropBox = s;
  }
  return CButtonUI::SetAttribute(name, value);
}

void CComboUI::Activate() {
  if (IsEnabled() && GetHost()) Notify(L"dropdown");
}

void CComboUI::SetHost(IControlHost* host) {
  CButtonUI::SetHost(host);
  for (auto& item : m_items) item->SetHost(host);
}

}  // namespace ui
