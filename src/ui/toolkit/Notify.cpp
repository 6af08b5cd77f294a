/*
 * Keeps the window's notification map as a list scanned in order. Dispatch stops at the first
 * matching entry and reports a match even when that entry has no handler.
 */
#include "ui/toolkit/Notify.h"

#include "ui/toolkit/Control.h"

namespace ui {

void CNotifyMap::Add(std::wstring type, std::wstring sender, NotifyHandler handler) {
  m_entries.push_back(Entry{std::move(type), std::move(sender), std::move(handler)});
}

bool CNotifyMap::Dispatch(TNotifyUI& msg) const {
  for (const Entry& e : m_entries) {
    if (e.type != msg.sType) continue;
    if (!e.sender.empty() && (!msg.pSender || msg.pSender->GetName() != e.sender)) continue;
    if (e.handler) e.handler(msg);
    return true;
  }
  return false;
}

}  // namespace ui
