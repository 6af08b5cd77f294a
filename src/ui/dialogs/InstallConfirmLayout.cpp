#include "ui/dialogs/InstallConfirmLayout.h"

#include <algorithm>

#include "platform/Folders.h"

namespace dialogs {

InstallConfirmLayout LayOutInstallConfirm(int titleHeight, int installTextWidth) {
  InstallConfirmLayout l;
  const int h = titleHeight > 0 ? titleHeight : 24;
  l.titleHeight = h;
  // Everything right of the icon ends at x 420, the window's right margin being as wide as
  // its left one.
  l.icon = ui::Rect{30, 22, 86, 78};
  l.title = ui::Rect{106, 22, 106 + kConfirmTitleWidth, 22 + h};
  l.folderFrame = ui::Rect{106, h + 46, 420, h + 78};
  l.pathField = ui::Rect{107, h + 47, 387, h + 77};
  l.divider = ui::Rect{388, h + 46, 389, h + 78};
  l.browse = ui::Rect{392, h + 50, 416, h + 74};
  const int width = std::clamp(installTextWidth + 30, 92, 390);
  l.install = ui::Rect{420 - width, h + 106, 420, h + 134};
  l.window = ui::Size{450, std::max(166, h + 152)};
  return l;
}

std::wstring CountdownText(const std::wstring& install, int seconds) {
  return install + L" (" + std::to_wstring(seconds) + L"s)";
}

std::wstring InstallDisplayPath(const std::wstring& base, const std::wstring& brand, const std::wstring& product) {
  std::wstring path = base;
  if (!path.empty() && path.back() != L'/') path += L'/';
  for (const std::wstring* level : {&brand, &product}) {
    // Names from the configuration never climb out of the folder or add levels of their own.
    if (plat::IsSafePathComponent(*level)) path += *level + L'/';
  }
  return path;
}

}  // namespace dialogs
