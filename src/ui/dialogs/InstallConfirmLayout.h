#pragma once
// The install confirmation's rows from the title's wrapped height and the install button's
// text width, and its countdown text.
#include <string>

#include "ui/toolkit/Geometry.h"

namespace dialogs {

struct InstallConfirmLayout {
  int titleHeight = 0;
  ui::Rect icon, title, folderFrame, pathField, browse, divider, install;
  ui::Size window;
};

// The title's wrapping width.
constexpr int kConfirmTitleWidth = 314;

// titleHeight <= 0 (not measured) counts as one 24-pixel line.
InstallConfirmLayout LayOutInstallConfirm(int titleHeight, int installTextWidth);

// "<install> (<n>s)".
std::wstring CountdownText(const std::wstring& install, int seconds);

// The folder the product will occupy: the base folder (a separator added when missing),
// then the brand and the startup product name, each followed by a separator and each only
// when it is a safe single folder name (not empty, no separator, no "..").
std::wstring InstallDisplayPath(const std::wstring& base, const std::wstring& brand, const std::wstring& product);

}  // namespace dialogs
