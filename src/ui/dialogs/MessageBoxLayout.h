#pragma once
// Where the message box puts its rows, from its request and the sizes the toolkit measured
// for its texts. Two forms: the wide one (icon left, texts right, buttons in one row on the
// right, optionally a folder row) and the compact one (a 248-pixel column).
#include <string>

#include "ui/dialogs/MessageBoxRequest.h"
#include "ui/toolkit/Geometry.h"

namespace dialogs {

// Measured texts, each in the font of the control that shows it.
struct MessageBoxMeasures {
  int contentLineHeight = 16;
  int contentWrappedWide = 0;     // content broken into lines of 364 pixels
  int contentWrappedCompact = 0;  // content broken into lines of 200 pixels
  int titleWrappedCompact = 0;    // title broken into lines of 200 pixels
  int okTextWidth = 0, cancelTextWidth = 0, grayTextWidth = 0;
};

// The compact form's rows as the skin places them.
struct MessageBoxSkinRows {
  ui::Rect title{24, 86, 224, 110};
  ui::Rect content{24, 114, 224, 152};
  ui::Rect ok{24, 162, 224, 196};
  ui::Rect cancel{24, 204, 224, 236};
};

struct MessageBoxLayout {
  bool wide = false;
  std::wstring iconImage;  // empty: no icon
  ui::Rect icon, title, content;
  bool titleCentered = true;
  bool contentShown = false;
  bool folderRow = false;
  ui::Rect folderFrame, pathField, divider, browse;
  bool okShown = false, cancelShown = false, grayShown = false, closeShown = false;
  ui::Rect ok, cancel, gray;
  bool cancelAsLink = false;  // compact form 1: a plain text link in the lower left corner
  ui::Size window;
};

bool IsWideForm(int form);
// "success.png", "warn.png", "diskFull.png" or empty for the kind.
std::wstring IconImageFor(int kind);
MessageBoxLayout LayOutMessageBox(const MessageBoxRequest& request, const MessageBoxMeasures& m,
                                  const MessageBoxSkinRows& skin = {});

// The folder row's text: the path, a separator when a suffix follows and the path lacks
// one, then the suffix.
std::wstring FolderRowText(const std::wstring& path, const std::wstring& suffix);

}  // namespace dialogs
