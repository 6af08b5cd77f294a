#pragma once
// "Combo": a button that shows the selected item's text and drops down a list of items of a
// fixed height. The list is the backend's (a menu on screen, a scripted choice headless);
// a choice made there comes back through ChooseItem.
#include <memory>
#include <vector>

#include "ui/toolkit/Controls.h"

namespace ui {

class CComboUI : public CButtonUI {
 public:
  std::wstring_view GetClass() const override { return L"Combo"; }

  void RemoveAll();
  // Takes ownership; the item's height is its fixed height (32 where the windows add them).
  void Add(std::unique_ptr<CListLabelElementUI> item);
  int GetCount() const { return static_cast<int>(m_items.size()); }
  CListLabelElementUI* GetItemAt(int index) const;
  bool RemoveAt(int index);
  int GetCurSel() const { return m_selected; }
  // -1 clears the selection. notify: raise "itemselect".
  bool SelectItem(int index, bool notify = false);
  // A choice made by the user in the drop-down list: selects and raises "itemselect".
  void ChooseItem(int index);

  Size GetDropBoxSize() const { return m_dropBox; }
  void SetDropBoxSize(Size size) { m_dropBox = size; }
  Color GetItemSelectedBkColor() const { return m_itemSelectedBk; }
  Color GetItemHotBkColor() const { return m_itemHotBk; }
  const Rect& GetItemTextPadding() const { return m_itemTextPadding; }
  bool SetAttribute(std::wstring_view name, std::wstring_view value) override;

  // A click opens the drop-down list.
  void Activate() override;
  void SetHost(IControlHost* host) override;

 private:
  std::vector<std::unique_ptr<CListLabelElementUI>> m_items;
  int m_selected = -1;
  Size m_dropBox{0, 150};
  Color m_itemSelectedBk = 0xFF1398F0;
  Color m_itemHotBk = 0xFFAFDCFA;
  Rect m_itemTextPadding{8, 0, 8, 0};
};

}  // namespace ui
