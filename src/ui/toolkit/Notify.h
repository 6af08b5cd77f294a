#pragma once
// Notifications from controls to their window, and the window's message map.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/toolkit/Geometry.h"

namespace ui {

class CControlUI;

struct TNotifyUI {
  std::wstring sType;  // "click", "itemselect", "textchanged", "setfocus", "killfocus", "timer", ...
  CControlUI* pSender = nullptr;
  uint64_t dwTimestamp = 0;  // milliseconds of the loop's clock
  Point ptMouse;
  uint64_t wParam = 0;
  int64_t lParam = 0;
};

using NotifyHandler = std::function<void(TNotifyUI&)>;

// Entries are searched in the order added; the first whose type matches and whose sender
// filter is empty or equals the sender's name handles the notification.
class CNotifyMap {
 public:
  void Add(std::wstring type, std::wstring sender, NotifyHandler handler);
  // False when no entry matched.
  bool Dispatch(TNotifyUI& msg) const;

 private:
  struct Entry {
    std::wstring type;
    std::wstring sender;
    NotifyHandler handler;
  };
  std::vector<Entry> m_entries;
};

}  // namespace ui
