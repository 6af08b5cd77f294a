/*
 * Keeps the ownership tree of controls and places it: Add wires parent and host, removals destroy
 * children, and Layout gathers each child's placement data, asks LayoutChildren for one rectangle
 * per child in the same order, then recurses into nested containers. Finding by name walks the
 * tree first-match in child order, while hit testing walks it last child first. A tab layout
 * applies its selection as visibility on each Layout.
 */
#include "ui/toolkit/Containers.h"

namespace ui {

void CContainerUI::Add(std::unique_ptr<CControlUI> child) {
  if (!child) return;
  // Parent and host are set before the child is stored, so its own subtree gets the host through
  // the SetHost override.
  child->SetParent(this);
  child->SetHost(GetHost());
  m_items.push_back(std::move(child));
  Invalidate(true);
}

bool CContainerUI::Remove(CControlUI* child) {
  for (auto it = m_items.begin(); it != m_items.end(); ++it) {
    if (it->get() == child) {
      // Erasing destroys the child, whose destructor tells the host it left the tree.
      m_items.erase(it);
      Invalidate(true);
      return true;
    }
  }
  return false;
}

void CContainerUI::RemoveAll() {
  // Nothing to drop, so no relayout is requested.
  if (m_items.empty()) return;
  m_items.clear();
  Invalidate(true);
}

CControlUI* CContainerUI::GetItemAt(int index) const {
  if (index < 0 || index >= static_cast<int>(m_items.size())) return nullptr;
  return m_items[static_cast<size_t>(index)].get();
}

int CContainerUI::GetItemIndex(const CControlUI* child) const {
  for (size_t i = 0; i < m_items.size(); ++i) {
    if (m_items[i].get() == child) return static_cast<int>(i);
  }
  return -1;
}

bool CContainerUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"inset") {
    Rect rc;
    if (!ParseRect(value, rc)) return false;
    m_inset = rc;
  } else if (name == L"childpadding") {
    int n = 0;
    if (!ParseInt(value, n)) return false;
    m_childPadding = n;
  }
  return CControlUI::SetAttribute(name, value);
}

void CContainerUI::SetHost(IControlHost* host) {
  CControlUI::SetHost(host);
  for (auto& c : m_items) c->SetHost(host);
}

CControlUI* CContainerUI::FindControl(std::wstring_view name) {
  if (GetName() == name) return this;
  for (auto& c : m_items) {
    if (CControlUI* found = c->FindControl(name)) return found;
  }
  return nullptr;
}

CControlUI* CContainerUI::FindControlAt(Point p) {
  // A child outside this container's rectangle is never hit, even when its own rectangle would
  // contain p.
  if (!IsVisible() || !GetPos().Contains(p)) return nullptr;
  // Later children are painted above earlier ones, so they are hit first.
  for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
    if (CControlUI* hit = (*it)->FindControlAt(p)) return hit;
  }
  // No child was hit: the container itself catches p only when mouse-enabled.
  return IsMouseEnabled() ? this : nullptr;
}

void CContainerUI::Collect(std::vector<CControlUI*>& out) {
  out.push_back(this);
  for (auto& c : m_items) c->Collect(out);
}

void CContainerUI::Layout(const Rect& rc) {
  SetPos(rc);
  std::vector<ChildPlacement> placements;
  placements.reserve(m_items.size());
  for (auto& c : m_items) {
    placements.push_back(ChildPlacement{c->IsVisible(), c->IsFloat(), c->GetFixedXY(), c->GetFixedWidth(),
                                        c->GetFixedHeight(), c->GetPadding()});
  }
  const std::vector<Rect> rects = LayoutChildren(GetLayoutKind(), rc, m_inset, m_childPadding, placements);
  for (size_t i = 0; i < m_items.size(); ++i) {
    if (auto* container = dynamic_cast<CContainerUI*>(m_items[i].get())) {
      // Nested containers lay out their own subtree; other controls just take their rectangle.
      container->Layout(rects[i]);
    } else {
      m_items[i]->SetPos(rects[i]);
    }
  }
}

bool CTabLayoutUI::SelectItem(int index) {
  if (index < 0 || index >= GetCount()) return false;
  m_selected = index;
  for (int i = 0; i < GetCount(); ++i) GetItemAt(i)->SetVisible(i == index);
  return true;
}

bool CTabLayoutUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"selectedid") {
    int n = 0;
    // An out-of-range index is still stored; Layout then finds no child to match, so e.g.
    // selectedid 5 with three children hides all three.
    if (!ParseInt(value, n) || n < 0) return false;
    m_selected = n;
  }
  return CContainerUI::SetAttribute(name, value);
}

void CTabLayoutUI::Layout(const Rect& rc) {
  // Children added after the selection was read follow it.
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* c = GetItemAt(i);
    if (c->IsVisible() != (i == m_selected)) c->SetVisible(i == m_selected);
  }
  CContainerUI::Layout(rc);
}

}  // namespace ui
