/*
 * Turns a message box request and the text sizes the window measured into a rectangle for each
 * control and a window size. LayOutMessageBox first records which rows show, from the request's
 * non-empty texts and its form. It then passes the same layout object to one of two routines. The
 * wide routine stacks rows at fixed coordinates. The compact routine starts from the skin's row
 * rectangles and pushes rows down as wrapped texts grow. Both routines read the shown flags, so
 * those flags must be filled first.
 */
#include "ui/dialogs/MessageBoxLayout.h"

#include <algorithm>

namespace dialogs {

namespace {

constexpr int kWideWidth = 476;
constexpr int kWideTextLeft = 88;
constexpr int kWideTextRight = 452;
constexpr int kWideButtonHeight = 32;
constexpr int kButtonGap = 12;
constexpr int kCompactWidth = 248;
constexpr int kCompactColumn = 200;

// Turns an origin and a size into edges: At(88, 54, 364, 64) gives left 88, top 54, right 452,
// bottom 118.
ui::Rect At(int x, int y, int cx, int cy) { return ui::Rect{x, y, x + cx, y + cy}; }

// Text width plus 30 pixels of padding, never under 80: a 60-pixel label gives 90, and a 40-pixel
// one stays at 80.
int WideButtonWidth(int textWidth) { return std::max(80, textWidth + 30); }

void LayOutWide(const MessageBoxMeasures& m, MessageBoxLayout& out) {
  out.wide = true;
  out.icon = At(24, 20, 48, 48);
  out.title = At(kWideTextLeft, 24, 364, 26);
  out.titleCentered = false;
  // Below the title; the content keeps one spare line under its text as the gap to the
  // next row.
  int next = out.title.bottom + 12;
  if (out.contentShown) {
    // With 16-pixel lines, 48 pixels of wrapped text is 3 lines, and one spare line makes 64,
    // which is above the 50 floor. The inner max keeps a zero line height from dividing by zero.
    const int lines = std::max(1, m.contentWrappedWide / std::max(1, m.contentLineHeight));
    const int height = std::max(50, m.contentLineHeight * (lines + 1));
    out.content = At(kWideTextLeft, 54, 364, height);
    next = out.content.bottom;
  }
  if (out.folderRow) {
    out.folderFrame = At(kWideTextLeft, next, 364, 32);
    out.pathField = At(kWideTextLeft + 1, next + 1, 331, 30);
    out.divider = At(420, next, 1, 32);
    out.browse = At(423, next + 4, 24, 24);
    next = out.folderFrame.bottom + 20;
  }
  // One row, right-aligned: OK rightmost, then cancel, then grey.
  int right = kWideTextRight;
  int bottom = next;
  auto place = [&](bool shown, int textWidth, ui::Rect& rc) {
    if (!shown) return;
    const int width = WideButtonWidth(textWidth);
    // Each shown button takes the current right edge, then moves it left by its width plus the
    // 12-pixel gap. With a 40-pixel OK text and a 70-pixel cancel text, OK spans 372..452 and
    // cancel spans 260..360. A hidden button changes neither the edge nor the bottom.
    rc = At(right - width, next, width, kWideButtonHeight);
    right = rc.left - kButtonGap;
    bottom = rc.bottom;
  };
  place(out.okShown, m.okTextWidth, out.ok);
  place(out.cancelShown, m.cancelTextWidth, out.cancel);
  place(out.grayShown, m.grayTextWidth, out.gray);
  out.closeShown = false;
  // As much room under the buttons as above the title.
  out.window = ui::Size{kWideWidth, std::max(153, bottom + 24)};
}

void LayOutCompact(const MessageBoxRequest& r, const MessageBoxMeasures& m, const MessageBoxSkinRows& skin,
                   MessageBoxLayout& out) {
  out.icon = At(100, 28, 48, 48);
  out.closeShown = r.showClose && r.kind != MessageBoxRequest::kNoIcon;
  int contentTop = skin.content.top;
  if (r.kind == MessageBoxRequest::kNoIcon) {
    // No icon: the title moves up and may take several lines, centred.
    const int h = m.titleWrappedCompact;
    out.title = ui::Rect{skin.title.left, 40, skin.title.right, h + 40};
    contentTop = h + 60;
  } else {
    // A long title grows downwards and pushes the rows below it.
    const int h = std::max(skin.title.Height(), m.titleWrappedCompact);
    out.title = ui::Rect{skin.title.left, skin.title.top, skin.title.right, skin.title.top + h};
    // With the default skin, a title wrapped to 48 pixels, against the skin's 24, spans 86..134
    // and moves the content top from 114 to 138.
    contentTop += h - skin.title.Height();
  }
  int next = contentTop;
  if (out.contentShown) {
    const int h = std::max(skin.content.Height(), m.contentWrappedCompact);
    out.content = At(skin.content.left, contentTop, kCompactColumn, h);
    // The skin's gap between content and OK, 10 pixels by default, is kept under the grown
    // content.
    next = out.content.bottom + (skin.ok.top - skin.content.bottom);
  }
  int bottom = next;
  if (out.okShown) {
    out.ok = At(skin.ok.left, next, kCompactColumn, skin.ok.Height());
    bottom = out.ok.bottom;
    next = bottom + 8;
  }
  out.cancelAsLink = out.cancelShown && r.form == MessageBoxRequest::kCompact;
  if (out.cancelShown && !out.cancelAsLink) {
    out.cancel = At(skin.cancel.left, next, kCompactColumn, skin.cancel.Height());
    bottom = out.cancel.bottom;
    next = bottom + 8;
  }
  if (out.grayShown) {
    // The grey button reuses the cancel row's left edge and height, since the skin rows have none
    // for it.
    out.gray = At(skin.cancel.left, next, kCompactColumn, skin.cancel.Height());
    bottom = out.gray.bottom;
  }
  out.window = ui::Size{kCompactWidth, std::max(248, bottom + 32)};
  if (out.cancelAsLink) {
    const int h = skin.cancel.Height();
    // The link is placed only once the window height is known: 10 pixels from the left, on the
    // bottom edge, as wide as its text plus 20.
    out.cancel = At(10, out.window.cy - h, m.cancelTextWidth + 20, h);
  }
}

}  // namespace

bool IsWideForm(int form) { return form == MessageBoxRequest::kWide || form == MessageBoxRequest::kWideWithFolder; }

std::wstring IconImageFor(int kind) {
  switch (kind) {
    case MessageBoxRequest::kSuccess: return L"success.png";
    case MessageBoxRequest::kWarning:
    case MessageBoxRequest::kError: return L"warn.png";
    case MessageBoxRequest::kDiskFull: return L"diskFull.png";
    // kNoIcon and any unknown kind give an empty name, which the window treats as no icon.
    default: return L"";
  }
}

MessageBoxLayout LayOutMessageBox(const MessageBoxRequest& r, const MessageBoxMeasures& m,
                                  const MessageBoxSkinRows& skin) {
  MessageBoxLayout out;
  out.iconImage = IconImageFor(r.kind);
  out.contentShown = !r.content.empty();
  out.okShown = !r.okText.empty();
  out.cancelShown = !r.cancelText.empty();
  out.grayShown = !r.grayText.empty();
  out.folderRow = r.form == MessageBoxRequest::kWideWithFolder;
  if (IsWideForm(r.form)) {
    LayOutWide(m, out);
  } else {
    LayOutCompact(r, m, skin, out);
  }
  return out;
}

std::wstring FolderRowText(const std::wstring& path, const std::wstring& suffix) {
  std::wstring text = path;
  // "C:/a" with "b" gives "C:/a/b". An empty path gives just "b", and an empty suffix leaves the
  // path as it is.
  if (!suffix.empty() && !text.empty() && text.back() != L'/') text += L'/';
  return text + suffix;
}

}  // namespace dialogs
