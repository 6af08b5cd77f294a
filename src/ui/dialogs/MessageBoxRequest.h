#pragma once
// What the main window asks through its message box: the texts, the icon, the buttons shown
// and the form. Results: 1 OK (blue), 2 cancel, 7 grey, 8 close button; a box closed by the
// system returns ui::kSystemCloseCode.
#include <functional>
#include <string>

struct MessageBoxRequest {
  enum Kind { kSuccess = 0, kWarning = 1, kError = 2, kNoIcon = 3, kDiskFull = 4 };
  enum Form { kCompact = 1, kWide = 2, kWideWithFolder = 3 };

  int kind = kWarning;
  std::wstring title;       // empty: "information", "warning" or "error" for kinds 0..2
  std::wstring content;
  std::wstring okText;      // "btn_ok", result 1; empty hides it
  std::wstring cancelText;  // "btn_cancel", result 2; empty hides it
  bool showClose = false;   // compact form's close button; the overlay stays visible
  int form = kCompact;
  std::wstring grayText;    // "btn_gray", result 7; empty hides it
  std::wstring path;        // the folder row of kWideWithFolder, and its suffix
  std::wstring suffix;
  // Called with a folder the user picked with the folder row's browse button.
  std::function<void(const std::wstring&)> folderHandler;
};
