#pragma once
// Controls that hold controls: "Container", "VerticalLayout", "HorizontalLayout" and
// "TabLayout". A container owns its children.
#include <memory>
#include <vector>

#include "ui/toolkit/Control.h"
#include "ui/toolkit/Layout.h"

namespace ui {

class CContainerUI : public CControlUI {
 public:
  std::wstring_view GetClass() const override { return L"Container"; }
  virtual LayoutKind GetLayoutKind() const { return LayoutKind::Container; }

  // Takes ownership; the child joins this control's window.
  void Add(std::unique_ptr<CControlUI> child);
  // Removes and destroys the child; false when it is not a child of this container.
  bool Remove(CControlUI* child);
  void RemoveAll();
  int GetCount() const { return static_cast<int>(m_items.size()); }
  CControlUI* GetItemAt(int index) const;
  int GetItemIndex(const CControlUI* child) const;

  const Rect& GetInset() const { return m_inset; }
  int GetChildPadding() const { return m_childPadding; }
  bool SetAttribute(std::wstring_view name, std::wstring_view value) override;

  void SetHost(IControlHost* host) override;
  CControlUI* FindControl(std::wstring_view name) override;
  CControlUI* FindControlAt(Point p) override;
  void Collect(std::vector<CControlUI*>& out) override;
  // Places this control at rc and its subtree below it.
  virtual void Layout(const Rect& rc);

 private:
  std::vector<std::unique_ptr<CControlUI>> m_items;
  Rect m_inset;
  int m_childPadding = 0;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  std::wstring_view GetClass() const override { return L"VerticalLayout"; }
  LayoutKind GetLayoutKind() const override { return LayoutKind::Vertical; }
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  std::wstring_view GetClass() const override { return L"HorizontalLayout"; }
  LayoutKind GetLayoutKind() const override { return LayoutKind::Horizontal; }
};

// Shows one child at a time ("selectedid").
class CTabLayoutUI : public CContainerUI {
 public:
  std::wstring_view GetClass() const override { return L"TabLayout"; }
  int GetCurSel() const { return m_selected; }
  bool SelectItem(int index);
  bool SetAttribute(std::wstring_view name, std::wstring_view value) override;
  void Layout(const Rect& rc) override;

 private:
  int m_selected = 0;
};

}  // namespace ui
