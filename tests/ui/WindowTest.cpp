/*
 * Exercises the headless toolkit through TestWindow on the shared dialog skin. The tests cover
 * skin loading and its failure handler, hit-tested clicks and the notify map, edits, check boxes
 * and combos, and control and window timers on the hand-moved clock. They also cover modal loops
 * and their close codes, geometry, run-time attributes and text measuring, caption drags, web
 * views, and the recording shell. Each test opens its own window at 100,50 through
 * WindowTest::Open, and the expected positions below are derived from that origin and the skin's
 * coordinates.
 */
#include <gtest/gtest.h>

#include "platform/WindowRegistry.h"
#include "ToolkitFixture.h"
#include "ui/toolkit/Combo.h"
#include "ui/toolkit/Controls.h"
#include "ui/toolkit/UiInvoker.h"

using namespace ui;
using uitest::TestWindow;

namespace {

// Builds an ImageDesc to compare with GetImage. The corner defaults to an empty rectangle.
ImageDesc Img(const wchar_t* file, Rect corner = Rect{}) {
  ImageDesc d;
  d.file = file;
  d.corner = corner;
  return d;
}

using Events = std::vector<std::string>;

class WindowTest : public uitest::ToolkitTest {
 protected:
  void SetUp() override { AddSkin("dialog.xml", uitest::kDialogSkin); }
  // Every window opens at 100,50, so the 300 by 200 skin size gives the window rectangle
  // 100,50,400,250.
  std::unique_ptr<TestWindow> Open(CWindowUI* owner = nullptr) {
    auto w = std::make_unique<TestWindow>(context, L"dialog.xml");
    EXPECT_TRUE(w->Create(owner, L"Test dialog", 100, 50));
    return w;
  }
};

TEST_F(WindowTest, BuildsTheSkinAndFindsControls) {
  auto w = Open();
  EXPECT_EQ(w->inits, 1);
  EXPECT_EQ(w->GetClientSize(), (Size{300, 200}));
  EXPECT_EQ(w->GetWindowRect(), (Rect{100, 50, 400, 250}));
  EXPECT_NE(w->FindControl(L"btn_ok"), nullptr);
  EXPECT_EQ(w->FindControl(L"no_such_control"), nullptr);
  // Finding by kind: a button is not an edit.
  EXPECT_EQ(w->FindControlAs<CEditUI>(L"btn_ok"), nullptr);
  EXPECT_NE(w->FindControlAs<CEditUI>(L"edit_contact"), nullptr);
  // Another process finds the window by class and title.
  EXPECT_EQ(plat::FindWindow("qev_test", "Test dialog"), w->GetHWND());
  // Non-floating children follow the layout; floating ones sit inside their parent.
  EXPECT_EQ(w->FindControl(L"btn_close")->GetPos(), (Rect{270, 0, 300, 30}));
  // btn_ok floats at 10,10,90,40 inside body. Body begins below the 30-high caption row, so its
  // top and bottom move down by 30.
  EXPECT_EQ(w->FindControl(L"btn_ok")->GetPos(), (Rect{10, 40, 90, 70}));
}

// All three cases fail to build. missing.xml is absent, broken.xml never closes its Label, and
// latin1.xml holds a lone 0xE9 byte that is not valid UTF-8. The handler receives the file name,
// and InitWindow never runs.
TEST_F(WindowTest, MissingOrBrokenSkinGoesToTheFailureHandler) {
  AddSkin("broken.xml", "<Window><Label></Window>");
  AddSkin("latin1.xml", "<Window><Label text=\"\xE9\"/></Window>");
  for (const wchar_t* file : {L"missing.xml", L"broken.xml", L"latin1.xml"}) {
    std::vector<std::wstring> failed;
    context.SetSkinFailureHandler([&](const std::wstring& f) { failed.push_back(f); });
    TestWindow w(context, file);
    EXPECT_FALSE(w.Create(nullptr, L"x"));
    EXPECT_EQ(failed, std::vector<std::wstring>{file});
    EXPECT_EQ(w.inits, 0);
    EXPECT_FALSE(w.IsCreated());
  }
}

TEST_F(WindowTest, MissingSkinByDefaultShowsTheMessageAndExitsWithOne) {
  // With the threadsafe style, gtest runs the death test in a freshly executed child process,
  // which then exits with code 1 after printing the message.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TestWindow w(context, L"missing.xml");
        w.Create(nullptr, L"x");
      },
      ::testing::ExitedWithCode(1), "Duilib: 加载资源文件失败：missing.xml");
}

TEST_F(WindowTest, ClicksGoThroughTheHitTestAndTheMessageMap) {
  auto w = Open();
  std::vector<std::string> mapped;
  w->AddNotify(L"click", L"btn_cancel", [&](TNotifyUI& msg) { mapped.push_back(plat::WideToUtf8(msg.pSender->GetName())); });
  w->ShowWindow();

  // The map entry takes the click, so OnClick never sees it.
  EXPECT_TRUE(ClickControl(*w, L"btn_cancel"));  // handled by the map entry, not OnClick
  EXPECT_EQ(mapped, std::vector<std::string>{"btn_cancel"});
  EXPECT_TRUE(w->clicks.empty());

  // 20,45 lies inside btn_ok's 10,40,90,70.
  ClickAt(*w, Point{20, 45});  // inside btn_ok by coordinates
  EXPECT_EQ(w->clicks, std::vector<std::string>{"btn_ok"});

  // Disabled: no click. Hidden: not clickable. Covered: the hit test finds the cover.
  w->clicks.clear();
  w->FindControl(L"btn_gray")->SetEnabled(false);
  // A disabled button can still be found and clicked, so this returns true, but no click is
  // recorded.
  EXPECT_TRUE(ClickControl(*w, L"btn_gray"));
  w->FindControl(L"btn_gray")->SetVisible(false);
  EXPECT_FALSE(ClickControl(*w, L"btn_gray"));
  // lbl_cover has the same position as btn_cancel. Once it is shown, the hit test at 140,55 finds
  // the cover and not the button, so the mapped count stays at 1.
  w->FindControl(L"lbl_cover")->SetVisible(true);
  EXPECT_FALSE(ClickControl(*w, L"btn_cancel"));
  ClickAt(*w, Point{140, 55});
  EXPECT_TRUE(w->clicks.empty());
  EXPECT_EQ(mapped.size(), 1u);

  // A press that leaves the button before release is no click.
  w->OnMouseDown(Point{20, 45}, Point{});
  w->OnMouseUp(Point{250, 190});
  EXPECT_TRUE(w->clicks.empty());
}

TEST_F(WindowTest, CheckBoxToggles) {
  auto w = Open();
  w->ShowWindow();
  auto* agree = w->FindControlAs<CCheckBoxUI>(L"cbx_agree");
  ASSERT_TRUE(ClickControl(*w, L"cbx_agree"));
  EXPECT_TRUE(agree->IsSelected());
  // A user click notifies selectchanged before click.
  EXPECT_EQ(w->events, (Events{"selectchanged:cbx_agree", "click:cbx_agree"}));
  w->events.clear();
  // As used here, the second argument decides whether the change is notified: false raises
  // nothing, and true raises selectchanged.
  agree->Selected(false, false);
  EXPECT_FALSE(agree->IsSelected());
  EXPECT_TRUE(w->events.empty());
  agree->Selected(true, true);
  EXPECT_EQ(w->events, (Events{"selectchanged:cbx_agree"}));
}

TEST_F(WindowTest, EditsTakeTypedTextAndReportFocus) {
  auto w = Open();
  w->ShowWindow();
  auto* contact = w->FindControlAs<CEditUI>(L"edit_contact");
  EXPECT_EQ(contact->GetTipValue(), L"mail");
  ASSERT_TRUE(TypeText(*w, L"edit_contact", L"张三 zhang@example.com"));
  EXPECT_EQ(contact->GetText(), L"张三 zhang@example.com");
  // Typing first focuses the edit, then changes its text.
  EXPECT_EQ(w->events, (Events{"setfocus:edit_contact", "textchanged:edit_contact"}));
  w->events.clear();
  // A read-only edit takes the focus, which raises killfocus on the previous edit first, but it
  // keeps its text.
  ASSERT_TRUE(TypeText(*w, L"edit_path", L"/tmp/"));  // read-only: focus moves, text stays
  EXPECT_EQ(w->FindControl(L"edit_path")->GetText(), L"/opt/");
  EXPECT_EQ(w->events, (Events{"killfocus:edit_contact", "setfocus:edit_path"}));
  // Text set by the program raises nothing.
  w->events.clear();
  contact->SetText(L"x");
  EXPECT_TRUE(w->events.empty());
}

TEST_F(WindowTest, ComboItemsAndChoice) {
  auto w = Open();
  w->ShowWindow();
  auto* combo = w->FindControlAs<CComboUI>(L"cmb_language");
  for (const wchar_t* text : {L"English", L"简体中文", L"Deutsch"}) {
    auto item = std::make_unique<CListLabelElementUI>();
    item->SetText(text);
    item->SetFixedHeight(32);
    combo->Add(std::move(item));
  }
  // The combo is 80 wide (210 to 290), and three 32-high items plus 2 give a height of 98.
  combo->SetDropBoxSize(Size{combo->GetWidth(), combo->GetCount() * 32 + 2});
  EXPECT_EQ(combo->GetDropBoxSize(), (Size{80, 98}));
  combo->SetAttribute(L"itemselectedbkcolor", L"#FF1398F0");
  EXPECT_EQ(combo->GetItemSelectedBkColor(), 0xFF1398F0u);

  // Selecting from code with false raises no event. Choosing like a user raises itemselect with
  // the index.
  combo->SelectItem(0, false);
  EXPECT_EQ(combo->GetText(), L"English");
  EXPECT_TRUE(w->events.empty());
  ASSERT_TRUE(ChooseComboItem(*w, L"cmb_language", 1));
  EXPECT_EQ(combo->GetCurSel(), 1);
  EXPECT_EQ(combo->GetText(), L"简体中文");
  EXPECT_EQ(w->events, (Events{"itemselect:cmb_language:1"}));

  EXPECT_TRUE(combo->RemoveAt(0));
  // After index 0 is removed, the selected item moves from index 1 to 0. Removing that item then
  // leaves nothing selected, so the result is -1.
  EXPECT_EQ(combo->GetCurSel(), 0);  // the selection follows its item
  EXPECT_TRUE(combo->RemoveAt(0));
  EXPECT_EQ(combo->GetCurSel(), -1);
  EXPECT_EQ(combo->GetCount(), 1);
  EXPECT_EQ(combo->GetItemAt(0)->GetText(), L"Deutsch");
  combo->RemoveAll();
  EXPECT_EQ(combo->GetCount(), 0);
}

// On the fake clock, the control timer fires at 100 ms as a "timer" notification. The callback
// timer fires at 250 ms (99 + 1 + 150) and reaches neither the events nor the message handler. The
// window timer fires at 1000 ms (250 + 750) and reaches HandleCustomMessage.
TEST_F(WindowTest, ControlAndWindowTimers) {
  auto w = Open();
  auto* progress = w->FindControl(L"progress");
  ASSERT_TRUE(progress->SetTimer(1988, 100));
  ASSERT_TRUE(w->SetTimer(1982, 1000));
  int callbacks = 0;
  ASSERT_TRUE(w->SetTimer(7, 250, [&] { ++callbacks; }));

  Advance(99);
  RunPending(loop);
  EXPECT_TRUE(w->events.empty());
  Advance(1);
  RunPending(loop);
  EXPECT_EQ(w->events, (Events{"timer:progress:1988"}));
  Advance(150);
  RunPending(loop);
  EXPECT_EQ(callbacks, 1);
  EXPECT_TRUE(w->timers.empty());  // callback timers do not reach the message handler
  Advance(750);
  RunPending(loop);
  EXPECT_EQ(w->timers, std::vector<uint32_t>{1982});

  ASSERT_TRUE(progress->KillTimer(1988));
  // Killing a timer a second time reports that there was nothing to kill.
  EXPECT_FALSE(progress->KillTimer(1988));
  w->events.clear();
  Advance(1000);
  RunPending(loop);
  EXPECT_TRUE(w->events.empty());

  // A control that leaves the tree takes its timers with it.
  auto* ok = w->FindControl(L"btn_ok");
  ASSERT_TRUE(ok->SetTimer(5, 10));
  // btn_ok's 10 ms timer would be long due after 1000 ms. It raises nothing because the control
  // was removed.
  ASSERT_TRUE(ok->GetParent()->Remove(ok));
  Advance(1000);
  RunPending(loop);
  EXPECT_TRUE(w->events.empty());
}

TEST_F(WindowTest, ModalLoopReturnsTheCloseCode) {
  CUiInvoker invoker(loop);
  auto owner = Open();
  owner->ShowWindow();
  struct Case {
    const wchar_t* button;
    int code;
  } cases[] = {{L"btn_ok", IDOK}, {L"btn_cancel", IDCANCEL}, {L"btn_gray", ID_GRAY}, {L"btn_close", ID_CLOSE_BUTTON}};
  for (const Case& c : cases) {
    auto dialog = Open(owner.get());
    bool ownerDisabled = false;
    // The posted task runs inside the dialog's modal loop. That lets it see the owner disabled
    // while the dialog is up before clicking the button that ends the loop.
    invoker.Post([&] {
      ownerDisabled = !CHeadlessBackend::SurfaceOf(*owner)->IsEnabled();
      EXPECT_TRUE(ClickControl(*dialog, c.button));
    });
    EXPECT_EQ(dialog->ShowModal(), c.code) << plat::WideToUtf8(c.button);
    EXPECT_TRUE(ownerDisabled);
    // Once ShowModal returns, the owner is enabled again and the dialog is destroyed.
    EXPECT_TRUE(CHeadlessBackend::SurfaceOf(*owner)->IsEnabled());
    EXPECT_FALSE(dialog->IsCreated());
  }

  // The system's close request ends the loop with the system close code.
  auto dialog = Open(owner.get());
  invoker.Post([&] { dialog->PostSystemClose(); });
  EXPECT_EQ(dialog->ShowModal(), kSystemCloseCode);

  // A quit ends the modal loop and is handed on to the outer loop.
  dialog = Open(owner.get());
  invoker.Post([&] { loop.PostQuitMessage(5); });
  // The quit ends the modal loop with the system close code. WM_QUIT is then found still queued
  // with its code 5, so the outer loop can end as well.
  EXPECT_EQ(dialog->ShowModal(), kSystemCloseCode);
  plat::Message m;
  ASSERT_TRUE(loop.PeekMessage(m));
  EXPECT_EQ(m.message, plat::WM_QUIT);
  EXPECT_EQ(m.wParam, 5u);
}

TEST_F(WindowTest, NestedModalLoops) {
  CUiInvoker invoker(loop);
  auto outer = Open();
  int innerCode = -1;
  // The inner modal loop runs inside a task of the outer modal loop. Only after the inner loop
  // returns does the task click the outer dialog's cancel button, so the two codes must come back
  // in that nesting order.
  invoker.Post([&] {
    auto inner = Open(outer.get());
    invoker.Post([&] { ClickControl(*inner, L"btn_gray"); });
    innerCode = inner->ShowModal();
    ClickControl(*outer, L"btn_cancel");
  });
  EXPECT_EQ(outer->ShowModal(), IDCANCEL);
  EXPECT_EQ(innerCode, ID_GRAY);
}

TEST_F(WindowTest, GeometryAndRoundCorners) {
  auto w = Open();
  auto* surface = CHeadlessBackend::SurfaceOf(*w);
  w->SetRoundCorner(12, 12);
  w->ResizeClient(300, 260);
  ASSERT_GE(surface->Shapes().size(), 2u);
  // The newest shape pairs the round corner size with the new client size.
  EXPECT_EQ(surface->Shapes().back(), (std::pair<Size, Size>{{12, 12}, {300, 260}}));
  // Resizing keeps the top-left corner, so 300 by 260 at 100,50 ends at 400,310.
  EXPECT_EQ(w->GetWindowRect(), (Rect{100, 50, 400, 310}));  // position kept
  EXPECT_EQ(w->FindControl(L"body")->GetPos(), (Rect{0, 30, 300, 260}));
  w->MoveWindow(10, 20);
  EXPECT_EQ(w->GetWindowRect(), (Rect{10, 20, 310, 280}));
  w->SetTopmost(true);
  EXPECT_TRUE(surface->IsTopmost());

  auto child = Open(w.get());
  child->ResizeClient(100, 60);
  child->CenterWindow();
  // The owner spans 10,20 to 310,280, so its centre is 160,150. A 100 by 60 child centred there
  // starts at 110,120.
  EXPECT_EQ(child->GetWindowRect(), (Rect{110, 120, 210, 180}));
}

TEST_F(WindowTest, AttributesAtRunTime) {
  auto w = Open();
  auto* ok = w->FindControlAs<CButtonUI>(L"btn_ok");
  EXPECT_TRUE(ok->SetAttribute(L"pos", L"20,30,60,50"));
  // The pos attribute is relative to body, which starts at y 30, so 20,30,60,50 becomes
  // 20,60,60,80.
  EXPECT_EQ(ok->GetPos(), (Rect{20, 60, 60, 80}));
  ok->SetFixedXY(Point{0, 0});
  ok->SetFixedWidth(40);
  ok->SetFixedHeight(10);
  EXPECT_EQ(ok->GetPos(), (Rect{0, 30, 40, 40}));
  EXPECT_EQ(ok->GetWidth(), 40);

  EXPECT_TRUE(ok->SetAttribute(L"bkimage", L"file='folder_bk.png' corner='5,5,5,5'"));
  EXPECT_EQ(ok->GetImage(ImageSlot::Bk), Img(L"folder_bk.png", {5, 5, 5, 5}));
  ok->SetNormalImage(L"btn.png");
  ok->SetNormalImage(L"");
  EXPECT_TRUE(ok->GetImage(ImageSlot::Normal).IsEmpty());
  EXPECT_TRUE(ok->SetAttribute(L"textcolor", L"#7a7b7f"));
  // A six-digit colour gets full alpha.
  EXPECT_EQ(ok->GetTextColor(), 0xFF7A7B7Fu);
  EXPECT_FALSE(ok->SetAttribute(L"textcolor", L"grey"));
  EXPECT_EQ(ok->GetTextColor(), 0xFF7A7B7Fu);  // a bad value changes nothing
  EXPECT_TRUE(ok->SetAttribute(L"align", L"left"));
  // Only the low two bits carry the horizontal alignment.
  EXPECT_EQ(ok->GetAlign() & 3u, unsigned{ALIGN_LEFT});
  EXPECT_TRUE(ok->SetAttribute(L"wordbreak", L"true"));
  EXPECT_TRUE(ok->IsWordBreak());
  EXPECT_TRUE(ok->SetAttribute(L"font", L"1"));
  EXPECT_EQ(ok->GetFont(), 1);
  ok->SetUserData(L"protocol");
  EXPECT_EQ(ok->GetUserData(), L"protocol");
  ok->SetToolTip(L"tip");
  EXPECT_EQ(ok->GetToolTip(), L"tip");
  w->FindControlAs<CProgressUI>(L"progress")->SetValue(140);
  // A progress value is clamped to 100.
  EXPECT_EQ(w->FindControlAs<CProgressUI>(L"progress")->GetValue(), 100);

  // Measured in the control's own font (16 px bold: 9 px a Latin character, 17 a CJK one).
  EXPECT_EQ(ok->MeasureText(L"OK"), (Size{18, 21}));
  EXPECT_EQ(ok->MeasureText(L"安装"), (Size{34, 21}));
  // Each four-letter word is 36 pixels wide, and both words together take 81 pixels, which is more
  // than 50. They therefore wrap onto two 21-pixel lines, giving 42.
  EXPECT_EQ(ok->MeasureWrappedText(L"aaaa aaaa", 50), 42);
  // In the default font each Latin character is 6 pixels wide and a line is 16 high.
  EXPECT_EQ(w->FindControl(L"btn_cancel")->MeasureText(L"OK"), (Size{12, 16}));  // default font
}

TEST_F(WindowTest, CaptionDragAndKeyFilter) {
  auto w = Open();
  w->ShowWindow();
  auto* surface = CHeadlessBackend::SurfaceOf(*w);
  // The skin's caption band is the top 30 pixels. A click on the label there starts a drag, which
  // is recorded at the screen point 250,65: the window origin 100,50 plus 150,15.
  ClickAt(*w, Point{150, 15});  // caption band, on a label
  ASSERT_EQ(surface->Drags().size(), 1u);
  EXPECT_EQ(surface->Drags()[0], (Point{250, 65}));
  EXPECT_TRUE(ClickControl(*w, L"btn_close"));  // a button in the band still clicks
  EXPECT_EQ(surface->Drags().size(), 1u);
  EXPECT_EQ(w->clicks, std::vector<std::string>{"btn_close"});

  // PressKey returns what MessageFilter answers: true for Escape only.
  EXPECT_TRUE(PressKey(*w, KeyEvent{VK_ESCAPE}));
  EXPECT_FALSE(PressKey(*w, KeyEvent{VK_F5}));
  EXPECT_EQ(w->keys, (std::vector<uint32_t>{VK_ESCAPE, VK_F5}));
}

// A web event handler that logs page events as text and answers every page call by echoing its
// argument.
class Page : public IWebEventHandler {
 public:
  void OnDocumentComplete(CWebBrowserUI&, const std::wstring& url) override { log.push_back(L"complete " + url); }
  void OnNavigateError(CWebBrowserUI&, const std::wstring& url, int status) override {
    log.push_back(L"error " + url + L" " + std::to_wstring(status));
  }
  std::wstring OnPageCall(CWebBrowserUI&, const std::wstring& argument) override { return L"answer to " + argument; }
  std::vector<std::wstring> log;
};

TEST_F(WindowTest, WebViewsComeAfterTheFirstFrame) {
  auto w = Open();
  auto* web = w->FindControlAs<CWebBrowserUI>(L"web_banner");
  ASSERT_NE(web, nullptr);
  Page page;
  web->SetWebEventHandler(&page);
  web->Navigate(L"about:blank");
  // No view exists before the window is first shown. The navigation requested earlier is replayed
  // to the view once it is created.
  EXPECT_FALSE(web->HasView());
  w->ShowWindow();
  CFakeWebView* view = CHeadlessBackend::PageOf(*web);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->navigations, std::vector<std::wstring>{L"about:blank"});
  web->Navigate(L"https://example.test/#license");
  web->Refresh();
  EXPECT_EQ(view->navigations.back(), L"https://example.test/#license");
  EXPECT_EQ(view->refreshes, 1);
  web->FireDocumentComplete(L"https://example.test/#license");
  web->FireNavigateError(L"https://example.test/x", 404);
  EXPECT_EQ(page.log, (std::vector<std::wstring>{L"complete https://example.test/#license", L"error https://example.test/x 404"}));
  EXPECT_EQ(web->FirePageCall(L"{\"fn\":\"open\"}"), L"answer to {\"fn\":\"open\"}");
}

TEST_F(WindowTest, ShellServicesRecordAndAnswer) {
  auto& shell = backend.RecordingShell();
  int activated = 0;
  std::vector<uint32_t> chosen;
  TrayIcon icon;
  icon.tip = L"Downloading 40%";
  icon.menu = {{1, L"Open"}, {2, L"Exit"}};
  icon.onActivate = [&] { ++activated; };
  icon.onMenu = [&](uint32_t id) { chosen.push_back(id); };
  IShellServices& s = backend.Shell();
  EXPECT_TRUE(s.AddTray(icon));
  EXPECT_TRUE(s.SetTrayTip(L"Installing"));
  EXPECT_EQ(shell.tray->tip, L"Installing");
  EXPECT_TRUE(shell.ClickTray());
  EXPECT_TRUE(shell.ChooseTrayMenu(2));
  // Menu id 3 is not in the tray menu, so choosing it fails.
  EXPECT_FALSE(shell.ChooseTrayMenu(3));
  EXPECT_EQ(activated, 1);
  EXPECT_EQ(chosen, std::vector<uint32_t>{2});
  s.RemoveTray();
  // Once the tray is removed, there is no icon whose tip can change.
  EXPECT_FALSE(s.SetTrayTip(L"gone"));

  // Folder answers are used in order. A string is picked, nullopt is a cancel, and once the list
  // is used up every further request is also a cancel. All three requests are recorded.
  shell.folderAnswers = {std::wstring(L"/data/"), std::nullopt};
  std::wstring folder;
  EXPECT_TRUE(s.PickFolder(nullptr, L"Pick", L"/opt/", folder));
  EXPECT_EQ(folder, L"/data/");
  EXPECT_FALSE(s.PickFolder(nullptr, L"Pick", L"/opt/", folder));
  EXPECT_FALSE(s.PickFolder(nullptr, L"Pick", L"/opt/", folder));  // nothing scripted: cancel
  EXPECT_EQ(shell.folderRequests.size(), 3u);
  EXPECT_TRUE(s.OpenAddress(L"https://example.test/thanks"));
  EXPECT_EQ(shell.openedAddresses, std::vector<std::wstring>{L"https://example.test/thanks"});
}

}  // namespace
