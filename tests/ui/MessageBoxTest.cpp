// The message box: where its rows go for each request, and what the main window's
// ShowMessageBox answers for each way the user ends it.
#include <gtest/gtest.h>

#include "QevWndDialogFixture.h"
#include "ui/dialogs/MessageBoxLayout.h"
#include "ui/dialogs/MessageBoxWnd.h"

namespace {

using dialogs::LayOutMessageBox;
using dialogs::MessageBoxLayout;
using dialogs::MessageBoxMeasures;
using ui::Rect;

MessageBoxRequest Request(int form, int kind, std::wstring content, std::wstring ok, std::wstring cancel,
                          std::wstring gray = L"") {
  MessageBoxRequest r;
  r.form = form;
  r.kind = kind;
  r.title = L"Title";
  r.content = std::move(content);
  r.okText = std::move(ok);
  r.cancelText = std::move(cancel);
  r.grayText = std::move(gray);
  return r;
}

MessageBoxMeasures Measures(int wideLines, int compactLines = 1, int titleHeight = 21) {
  MessageBoxMeasures m;
  m.contentLineHeight = 16;
  m.contentWrappedWide = 16 * wideLines;
  m.contentWrappedCompact = 16 * compactLines;
  m.titleWrappedCompact = titleHeight;
  m.okTextWidth = 20;       // a short word: the 80-pixel minimum
  m.cancelTextWidth = 100;  // a long one: text + 30
  m.grayTextWidth = 40;
  return m;
}

// The wide form: the content's height from its line count (one spare line, at least 50),
// the button row under it, right-aligned to 452, and the window around it (never below 153).
TEST(MessageBoxLayoutTest, WideFormFollowsItsContent) {
  struct Case {
    const char* name;
    int form, lines;
    bool content;
    Rect contentRc;
    int buttonTop, windowHeight;
  } cases[] = {
      {"one line", 2, 1, true, {88, 54, 452, 104}, 104, 160},
      {"two lines", 2, 2, true, {88, 54, 452, 104}, 104, 160},
      {"three lines", 2, 3, true, {88, 54, 452, 118}, 118, 174},
      {"five lines", 2, 5, true, {88, 54, 452, 150}, 150, 206},
      {"no content", 2, 0, false, {}, 62, 153},
      {"folder row", 3, 1, true, {88, 54, 452, 104}, 156, 212},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageBoxRequest r = Request(c.form, 1, c.content ? L"text" : L"", L"OK", L"Cancel");
    const MessageBoxLayout l = LayOutMessageBox(r, Measures(c.lines));
    EXPECT_TRUE(l.wide);
    EXPECT_EQ(l.icon, (Rect{24, 20, 72, 68}));
    EXPECT_EQ(l.title, (Rect{88, 24, 452, 50}));
    EXPECT_FALSE(l.titleCentered);
    EXPECT_EQ(l.contentShown, c.content);
    if (c.content) {
      EXPECT_EQ(l.content, c.contentRc);
    }
    EXPECT_EQ(l.ok, (Rect{372, c.buttonTop, 452, c.buttonTop + 32}));      // 80 wide
    EXPECT_EQ(l.cancel, (Rect{230, c.buttonTop, 360, c.buttonTop + 32}));  // 100 + 30
    EXPECT_FALSE(l.grayShown);
    EXPECT_FALSE(l.closeShown);
    EXPECT_EQ(l.window, (ui::Size{476, c.windowHeight}));
    EXPECT_EQ(l.folderRow, c.form == 3);
    if (l.folderRow) {
      EXPECT_EQ(l.folderFrame, (Rect{88, 104, 452, 136}));
      EXPECT_EQ(l.pathField, (Rect{89, 105, 420, 135}));
      EXPECT_EQ(l.divider, (Rect{420, 104, 421, 136}));
      EXPECT_EQ(l.browse, (Rect{423, 108, 447, 132}));
    }
  }
}

TEST(MessageBoxLayoutTest, IconsAndShownButtonsFollowTheRequest) {
  struct Case {
    int form, kind;
    const wchar_t *ok, *cancel, *gray;
    const wchar_t* icon;
    bool okShown, cancelShown, grayShown;
  } cases[] = {
      {2, 0, L"OK", L"", L"", L"success.png", true, false, false},
      {2, 1, L"OK", L"No", L"", L"warn.png", true, true, false},
      {0, 2, L"OK", L"", L"", L"warn.png", true, false, false},
      {0, 3, L"OK", L"", L"", L"", true, false, false},
      {3, 4, L"Go on", L"Clean", L"", L"diskFull.png", true, true, false},
      {2, 1, L"", L"", L"Later", L"warn.png", false, false, true},
      {0, 1, L"", L"", L"Later", L"warn.png", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "form " << c.form << " kind " << c.kind);
    const MessageBoxLayout l = LayOutMessageBox(Request(c.form, c.kind, L"text", c.ok, c.cancel, c.gray), Measures(1));
    EXPECT_EQ(l.iconImage, c.icon);
    EXPECT_EQ(l.okShown, c.okShown);
    EXPECT_EQ(l.cancelShown, c.cancelShown);
    EXPECT_EQ(l.grayShown, c.grayShown);
  }
  // Only the grey button: it takes the OK button's place at the right end of the row.
  const MessageBoxLayout grayOnly = LayOutMessageBox(Request(2, 1, L"text", L"", L"", L"Later"), Measures(1));
  EXPECT_EQ(grayOnly.gray, (Rect{372, 104, 452, 136}));
}

TEST(MessageBoxLayoutTest, CompactFormStacksItsRows) {
  struct Case {
    const char* name;
    int form, kind;
    bool showClose;
    int compactLines, titleHeight;
    Rect title, content, ok, cancel;
    bool cancelLink, close;
    int windowHeight;
  } cases[] = {
      // Skin rows as they stand; the cancel button under OK, 8 pixels apart.
      {"two buttons", 0, 1, true, 1, 21, {24, 86, 224, 110}, {24, 114, 224, 152}, {24, 162, 224, 196},
       {24, 204, 224, 236}, false, true, 268},
      // Three lines of content push the buttons down.
      {"long content", 0, 1, false, 3, 21, {24, 86, 224, 110}, {24, 114, 224, 162}, {24, 172, 224, 206},
       {24, 214, 224, 246}, false, false, 278},
      // Form 1: the cancel button is a link in the lower left corner, 100 + 20 wide.
      {"cancel link", 1, 0, false, 1, 21, {24, 86, 224, 110}, {24, 114, 224, 152}, {24, 162, 224, 196},
       {10, 216, 130, 248}, true, false, 248},
      // No icon: the title moves up and takes its wrapped height, the content 60 below
      // that height; no close button even when asked.
      {"no icon", 0, 3, true, 1, 42, {24, 40, 224, 82}, {24, 102, 224, 140}, {24, 150, 224, 184},
       {24, 192, 224, 224}, false, false, 256},
      // A two-line title with an icon grows down and pushes the rest.
      {"long title", 0, 1, false, 1, 42, {24, 86, 224, 128}, {24, 132, 224, 170}, {24, 180, 224, 214},
       {24, 222, 224, 254}, false, false, 286},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageBoxRequest r = Request(c.form, c.kind, L"text", L"OK", L"Cancel");
    r.showClose = c.showClose;
    const MessageBoxLayout l = LayOutMessageBox(r, Measures(1, c.compactLines, c.titleHeight));
    EXPECT_FALSE(l.wide);
    EXPECT_TRUE(l.titleCentered);
    EXPECT_EQ(l.title, c.title);
    EXPECT_EQ(l.content, c.content);
    EXPECT_EQ(l.ok, c.ok);
    EXPECT_EQ(l.cancel, c.cancel);
    EXPECT_EQ(l.cancelAsLink, c.cancelLink);
    EXPECT_EQ(l.closeShown, c.close);
    EXPECT_EQ(l.iconImage.empty(), c.kind == 3);
    EXPECT_EQ(l.window, (ui::Size{248, c.windowHeight}));
  }
}

TEST(MessageBoxLayoutTest, FolderRowTextAddsASeparatorOnlyBeforeASuffix) {
  struct Case {
    const wchar_t *path, *suffix, *text;
  } cases[] = {
      {L"/data/apps", L"Corvane/Lumen/", L"/data/apps/Corvane/Lumen/"},
      {L"/data/apps/", L"Corvane/Lumen/", L"/data/apps/Corvane/Lumen/"},
      {L"/data/apps", L"", L"/data/apps"},
  };
  for (const Case& c : cases) EXPECT_EQ(dialogs::FolderRowText(c.path, c.suffix), c.text) << c.path;
}

class MessageBoxWndTest : public uitest::QevWndDialogTest {};

// Every way out of the box and what ShowMessageBox answers; the main window is disabled
// while the box runs and enabled again after.
TEST_F(MessageBoxWndTest, ResultsOfEachWayOut) {
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  wnd.ShowWindow(true);
  ui::RunPending(loop);
  struct Case {
    int form;
    bool showClose;
    const wchar_t* press;  // nullptr: the system closes it
    int result;
  } cases[] = {
      {0, true, L"btn_ok", 1},   {0, true, L"btn_cancel", 2}, {2, false, L"btn_gray", 7},
      {0, true, L"btn_close", 8}, {2, false, nullptr, ui::kSystemCloseCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.press ? plat::WideToUtf8(c.press) : "system close");
    MessageBoxRequest r = Request(c.form, 1, L"Stop the download?", L"Yes", L"No", L"Later");
    r.showClose = c.showClose;
    bool ownerDisabled = false;
    std::wstring shownTitle;
    ui::AnswerNextModal(backend, [&](ui::CWindowUI& box) {
      ownerDisabled = !ui::CHeadlessBackend::SurfaceOf(wnd)->IsEnabled();
      shownTitle = box.FindControl(L"lbl_title")->GetText();
      if (c.press) {
        EXPECT_TRUE(ui::ClickControl(box, c.press));
      } else {
        box.PostSystemClose();
      }
    });
    EXPECT_EQ(wnd.ShowMessageBox(r), c.result);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_EQ(shownTitle, L"Title");
    EXPECT_TRUE(ui::CHeadlessBackend::SurfaceOf(wnd)->IsEnabled());
  }
}

// The box measured with the toolkit's own text metrics: an empty title takes the kind's
// default, one line of content and two lines give the same height, a third line more.
TEST_F(MessageBoxWndTest, WideBoxSizesItselfFromItsTexts) {
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  struct Case {
    std::wstring content;
    int contentHeight;
  } cases[] = {
      {L"Short.", 50},
      // 70 characters of 6 pixels: two lines of 364.
      {std::wstring(34, L'a') + L" " + std::wstring(35, L'b'), 50},
      // Three words of 60 characters each: three lines, 4 x 16.
      {std::wstring(60, L'a') + L" " + std::wstring(60, L'b') + L" " + std::wstring(60, L'c'), 64},
  };
  for (const Case& c : cases) {
    MessageBoxRequest r = Request(2, 1, c.content, L"OK", L"Cancel");
    r.title.clear();
    ui::CWindowUI* shown = nullptr;
    ui::Size size;
    std::wstring title;
    int contentHeight = 0;
    ui::AnswerNextModal(backend, [&](ui::CWindowUI& box) {
      shown = &box;
      size = box.GetClientSize();
      title = box.FindControl(L"lbl_title")->GetText();
      contentHeight = box.FindControl(L"edit_content")->GetHeight();
      box.PostSystemClose();
    });
    wnd.ShowMessageBox(r);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(title, L"Warning");
    EXPECT_EQ(contentHeight, c.contentHeight);
    EXPECT_EQ(size, (ui::Size{476, 54 + c.contentHeight + 32 + 24}));
  }
}

// The folder row: the browse button hands the picked folder to the handler and shows it
// with the suffix; the box stays open until a button ends it.
TEST_F(MessageBoxWndTest, FolderRowBrowsesWithoutClosing) {
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  MessageBoxRequest r = Request(3, 4, L"Not enough space.", L"Continue", L"Clean");
  r.path = L"/data";
  r.suffix = L"Corvane/Lumen/";
  std::vector<std::wstring> picked;
  r.folderHandler = [&](const std::wstring& folder) { picked.push_back(folder); };
  backend.RecordingShell().folderAnswers = {std::wstring(L"/srv/apps"), std::nullopt};
  std::vector<std::wstring> rows;
  ui::AnswerNextModal(backend, [&](ui::CWindowUI& box) {
    rows.push_back(box.FindControl(L"edit_path")->GetText());
    EXPECT_TRUE(ui::ClickControl(box, L"btn_browse"));
    rows.push_back(box.FindControl(L"edit_path")->GetText());
    EXPECT_TRUE(ui::ClickControl(box, L"btn_browse"));  // cancelled: nothing changes
    rows.push_back(box.FindControl(L"edit_path")->GetText());
    EXPECT_TRUE(box.IsWindowVisible());
    EXPECT_TRUE(ui::ClickControl(box, L"btn_ok"));
  });
  EXPECT_EQ(wnd.ShowMessageBox(r), 1);
  EXPECT_EQ(rows, (std::vector<std::wstring>{L"/data/Corvane/Lumen/", L"/srv/apps/Corvane/Lumen/",
                                             L"/srv/apps/Corvane/Lumen/"}));
  EXPECT_EQ(picked, (std::vector<std::wstring>{L"/srv/apps/"}));
  ASSERT_EQ(backend.RecordingShell().folderRequests.size(), 2u);
  EXPECT_EQ(backend.RecordingShell().folderRequests[0].title, lang.GetText(L"SelectFolderTip"));
  EXPECT_EQ(backend.RecordingShell().folderRequests[0].start, L"/data");
}

// On the download page the box stays above everything; its background drags it.
TEST_F(MessageBoxWndTest, TopmostOnTheDownloadPageAndDraggedByItsBackground) {
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  for (bool downloadPage : {false, true}) {
    if (downloadPage) wnd.ShowDownloadPage();
    bool topmost = !downloadPage;
    ui::HitTest overButton = ui::HitTest::Caption, overBackground = ui::HitTest::Client;
    ui::AnswerNextModal(backend, [&](ui::CWindowUI& box) {
      topmost = ui::CHeadlessBackend::SurfaceOf(box)->IsTopmost();
      const Rect ok = box.FindControl(L"btn_ok")->GetPos();
      overButton = box.OnNcHitTest(ui::Point{ok.left + 2, ok.top + 2});
      overBackground = box.OnNcHitTest(ui::Point{4, 4});
      box.PostSystemClose();
    });
    wnd.ShowMessageBox(Request(0, 1, L"text", L"OK", L""));
    EXPECT_EQ(topmost, downloadPage);
    EXPECT_EQ(overButton, ui::HitTest::Client);
    EXPECT_EQ(overBackground, ui::HitTest::Caption);
  }
}

}  // namespace
