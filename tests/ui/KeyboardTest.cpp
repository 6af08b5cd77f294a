// The keyboard alone: the tab order of a window, what Tab, Space, Enter and Escape do in the
// toolkit, and each dialog's default button and cancel path, on the headless backend.
#include <gtest/gtest.h>

#include "PromptFixture.h"
#include "QevWndDialogFixture.h"
#include "ToolkitFixture.h"
#include "ui/dialogs/InstallConfirmWnd.h"
#include "ui/dialogs/MessageBoxWnd.h"
#include "ui/dialogs/PrivacyBoxWnd.h"
#include "ui/dialogs/RedeemBoxWnd.h"
#include "ui/toolkit/Controls.h"
#include "ui/toolkit/FocusOrder.h"

namespace {

using ui::KeyEvent;
using ui::PressKey;

const KeyEvent kTab{ui::VK_TAB};
const KeyEvent kBackTab{ui::VK_TAB, false, true};
const KeyEvent kSpace{ui::VK_SPACE};
const KeyEvent kEnter{ui::VK_RETURN};
const KeyEvent kEscape{ui::VK_ESCAPE};

TEST(FocusOrderTest, NextTabStopWrapsAroundBothWays) {
  struct Case {
    int count, current;
    bool backward;
    int next;
  } cases[] = {
      {0, -1, false, -1}, {0, -1, true, -1},  // nothing to focus
      {3, -1, false, 0},  {3, -1, true, 2},   // nothing focused yet: first or last
      {3, 0, false, 1},   {3, 1, true, 0},    {3, 2, false, 0},  // wraps forward
      {3, 0, true, 2},                                           // wraps backward
      {1, 0, false, 0},   {1, 0, true, 0},    // one stop keeps it
      {3, 7, false, 0},   {3, 7, true, 2},    // a stale position counts as none
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::NextTabStop(c.count, c.current, c.backward), c.next)
        << c.count << " stops, at " << c.current << (c.backward ? " backward" : " forward");
  }
}

// A page of every kind of control that is and is not a tab stop, in the skin's order.
const char* const kTabSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="300,200">
  <Container name="root">
    <Container name="page" float="true" pos="0,0,300,200">
      <Button name="btn_first" float="true" pos="10,10,90,40"/>
      <Label name="lbl_text" float="true" pos="10,50,90,70" text="label"/>
      <CheckBox name="cbx_agree" float="true" pos="10,80,26,96"/>
      <Button name="btn_disabled" float="true" pos="100,10,180,40" enabled="false"/>
      <Button name="btn_hidden" float="true" pos="100,50,180,80" visible="false"/>
      <Edit name="edit_path" float="true" pos="10,110,200,134" readonly="true"/>
      <Edit name="edit_mail" float="true" pos="10,140,200,164"/>
      <Button name="btn_fold" float="true" pos="10,210,90,230"/>
      <Button name="btn_empty" float="true" pos="50,50,50,50"/>
    </Container>
    <Container name="other_page" float="true" pos="0,0,300,200" visible="false">
      <Button name="btn_other" float="true" pos="10,10,90,40"/>
    </Container>
    <HorizontalLayout name="caption" float="true" pos="0,0,300,30">
      <Control/>
      <Button name="btn_close" width="30"/>
    </HorizontalLayout>
  </Container>
</Window>)";

class KeyWindow : public uitest::TestWindow {
 public:
  using TestWindow::TestWindow;
  ui::CControlUI* GetDefaultButton() override { return defaultButton ? FindControl(defaultButton) : nullptr; }
  const wchar_t* defaultButton = nullptr;
};

class KeyboardTest : public uitest::ToolkitTest {
 protected:
  std::unique_ptr<KeyWindow> Open() {
    AddSkin("tabs.xml", kTabSkin);
    auto w = std::make_unique<KeyWindow>(context, L"tabs.xml");
    EXPECT_TRUE(w->Create(nullptr, L"Tabs", 100, 50));
    w->ShowWindow();
    return w;
  }
  static std::string FocusName(const ui::CWindowUI& w) {
    return w.GetFocus() ? plat::WideToUtf8(w.GetFocus()->GetName()) : "";
  }
};

TEST_F(KeyboardTest, TabStopsAreTheShownEnabledInteractiveControlsInTreeOrder) {
  auto w = Open();
  w->EnsureLayout();
  std::vector<std::string> names;
  for (ui::CControlUI* c : ui::TabStops(*w->GetRoot(), w->GetClientSize())) names.push_back(plat::WideToUtf8(c->GetName()));
  EXPECT_EQ(names, (std::vector<std::string>{"btn_first", "cbx_agree", "edit_mail", "btn_close"}));

  // The other page shown instead: its button joins, the first page's leave.
  w->FindControl(L"page")->SetVisible(false);
  w->FindControl(L"other_page")->SetVisible(true);
  w->EnsureLayout();
  names.clear();
  for (ui::CControlUI* c : ui::TabStops(*w->GetRoot(), w->GetClientSize())) names.push_back(plat::WideToUtf8(c->GetName()));
  EXPECT_EQ(names, (std::vector<std::string>{"btn_other", "btn_close"}));
}

TEST_F(KeyboardTest, TabAndShiftTabWalkTheStopsAndRingTheFocus) {
  auto w = Open();
  const std::vector<std::pair<KeyEvent, std::string>> steps = {
      {kTab, "btn_first"}, {kTab, "cbx_agree"}, {kTab, "edit_mail"}, {kTab, "btn_close"},
      {kTab, "btn_first"},  // wraps
      {kBackTab, "btn_close"}, {kBackTab, "edit_mail"},
  };
  for (const auto& [key, focus] : steps) {
    EXPECT_TRUE(PressKey(*w, key));
    EXPECT_EQ(FocusName(*w), focus);
    EXPECT_TRUE(w->IsFocusRingShown());
  }
  EXPECT_TRUE(w->FindControl(L"edit_mail")->IsFocused());
  EXPECT_FALSE(w->FindControl(L"btn_close")->IsFocused());
  // The mouse takes over: no ring until the keyboard moves the focus again.
  ui::ClickAt(*w, ui::Point{150, 180});
  EXPECT_FALSE(w->IsFocusRingShown());
  EXPECT_TRUE(PressKey(*w, kTab));
  EXPECT_TRUE(w->IsFocusRingShown());
  // The focused control hidden: the ring goes with it, and Tab starts from the top.
  w->FindControl(L"page")->SetVisible(false);
  EXPECT_FALSE(w->IsFocusRingShown());
  EXPECT_TRUE(PressKey(*w, kTab));
  EXPECT_EQ(FocusName(*w), "btn_close");
}

// What each key does where the focus is: (focus, key) -> used, clicks, check box state.
TEST_F(KeyboardTest, SpaceAndEnterActivateTheFocusEnterFallsBackToTheDefault) {
  struct Case {
    const char* what;
    int tabs;  // from no focus; 0: nothing focused
    const wchar_t* defaultButton;
    KeyEvent key;
    bool used;
    std::vector<std::string> clicks;
    bool checked;
  } cases[] = {
      {"space on a button", 1, nullptr, kSpace, true, {"btn_first"}, false},
      {"enter on a button", 1, L"btn_close", kEnter, true, {"btn_first"}, false},
      {"space on the check box", 2, nullptr, kSpace, true, {"cbx_agree"}, true},
      {"enter on the check box", 2, nullptr, kEnter, true, {"cbx_agree"}, true},
      {"space in an edit is text", 3, L"btn_close", kSpace, false, {}, false},
      {"enter in an edit: the default", 3, L"btn_close", kEnter, true, {"btn_close"}, false},
      {"enter in an edit, no default", 3, nullptr, kEnter, false, {}, false},
      {"enter, nothing focused: the default", 0, L"btn_first", kEnter, true, {"btn_first"}, false},
      {"space, nothing focused", 0, L"btn_first", kSpace, false, {}, false},
      {"a disabled default", 0, L"btn_disabled", kEnter, false, {}, false},
      {"ctrl+enter is not enter", 1, nullptr, KeyEvent{ui::VK_RETURN, true}, false, {}, false},
  };
  for (const Case& c : cases) {
    auto w = Open();
    w->defaultButton = c.defaultButton;
    for (int i = 0; i < c.tabs; ++i) PressKey(*w, kTab);
    w->clicks.clear();
    EXPECT_EQ(PressKey(*w, c.key), c.used) << c.what;
    EXPECT_EQ(w->clicks, c.clicks) << c.what;
    EXPECT_EQ(w->FindControlAs<ui::CCheckBoxUI>(L"cbx_agree")->IsSelected(), c.checked) << c.what;
  }
}

// The message box answers Enter with OK and Escape as its close button would, in every
// form, whether the close button shows or not; Tab then Space picks the other buttons.
class MessageBoxKeysTest : public uitest::QevWndDialogTest {};

TEST_F(MessageBoxKeysTest, EnterIsOkEscapeIsTheCloseButton) {
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  wnd.ShowWindow(true);
  ui::RunPending(loop);
  struct Case {
    const char* what;
    int form;
    bool showClose;
    std::vector<KeyEvent> keys;
    int result;
  } cases[] = {
      {"stop prompt, enter", MessageBoxRequest::kWide, false, {kEnter}, ui::IDOK},
      {"stop prompt, escape continues", MessageBoxRequest::kWide, false, {kEscape}, ui::ID_CLOSE_BUTTON},
      {"compact, escape", MessageBoxRequest::kCompact, true, {kEscape}, ui::ID_CLOSE_BUTTON},
      {"wide: tab to OK, enter", MessageBoxRequest::kWide, false, {kTab, kEnter}, ui::IDOK},
      {"wide: OK, cancel, grey", MessageBoxRequest::kWide, false, {kTab, kTab, kTab, kSpace}, ui::ID_GRAY},
      {"wide: back to cancel", MessageBoxRequest::kWide, false, {kBackTab, kBackTab, kSpace}, ui::IDCANCEL},
  };
  for (const Case& c : cases) {
    MessageBoxRequest r;
    r.form = c.form;
    r.title = L"Stop";
    r.content = L"Do you want to stop the download?";
    r.okText = L"Continue";
    r.cancelText = L"No";
    r.grayText = c.form == MessageBoxRequest::kWide ? L"Quit" : L"";
    r.showClose = c.showClose;
    ui::AnswerNextModal(backend, [&](ui::CWindowUI& box) {
      for (const KeyEvent& key : c.keys) EXPECT_TRUE(PressKey(box, key)) << c.what;
    });
    EXPECT_EQ(wnd.ShowMessageBox(r), c.result) << c.what;
  }
}

// The start page by keys: its reading order, the licence links opening their views with Enter,
// the agreement ticked with Space; Escape never closes the main window.
class MainWindowKeysTest : public uitest::QevWndDialogTest {};

TEST_F(MainWindowKeysTest, StartPageInReadingOrderLinksOpenWithEnter) {
  mgr.m_wstrLicenseUrl = L"http://127.0.0.1:9/agreement.html";
  mgr.m_product.Url_License = mgr.m_wstrLicenseUrl;
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  wnd.ShowWindow(true);
  ui::RunPending(loop);
  std::vector<std::string> order;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(PressKey(wnd, kTab));
    order.push_back(wnd.GetFocus() ? plat::WideToUtf8(wnd.GetFocus()->GetName()) : "");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"btn_install", "cbx_agree", "btn_privacy", "btn_eula", "btn_settings",
                                             "btn_downIcon", "btn_minimal", "btn_close"}));
  struct Step {
    KeyEvent key;
    const char* focus;
    int height;
  } steps[] = {
      {kTab, "btn_install", 400},  {kTab, "cbx_agree", 400},  {kSpace, "cbx_agree", 400},
      {kTab, "btn_privacy", 400},  {kTab, "btn_eula", 400},   {kEnter, "btn_eula", 536},  // the licence view
      {kEnter, "btn_eula", 400},   // the same link again folds it
      {kEscape, "btn_eula", 400},  // eaten, nothing happens
  };
  for (const Step& s : steps) {
    EXPECT_TRUE(PressKey(wnd, s.key)) << s.focus;
    ui::RunPending(loop);
    EXPECT_EQ(plat::WideToUtf8(wnd.GetFocus()->GetName()), s.focus);
    EXPECT_EQ(wnd.CurrentHeight(), s.height) << s.focus;
  }
  EXPECT_TRUE(wnd.FindControlAs<ui::CCheckBoxUI>(L"cbx_agree")->IsSelected());
  EXPECT_TRUE(wnd.IsWindowVisible());
}

// The privacy box: Enter agrees, Escape declines as "not now" does (the same report), and the
// links open their documents with Enter and leave the box open.
class PrivacyBoxKeysTest : public uitest::PromptTest {};

TEST_F(PrivacyBoxKeysTest, EnterAgreesEscapeDeclinesLinksOpenWithEnter) {
  mgr.m_product.PrivacyAgreementUrl = L"http://127.0.0.1:9/privacy.html";
  mgr.m_product.UserAgreementUrl = L"http://127.0.0.1:9/eula.html";
  struct Case {
    const char* what;
    std::vector<KeyEvent> keys;
    int result;
    std::vector<std::string> events;
    std::vector<std::string> opened;
  } cases[] = {
      {"enter", {kEnter}, 1, {"downloader_click privacy_policy/agree"}, {}},
      {"escape", {kEscape}, 2, {"downloader_click privacy_policy/disagree"}, {}},
      {"privacy link, then escape",
       {kTab, kEnter, kEscape},
       2,
       {"downloader_click privacy_policy/privacy_policy", "downloader_click privacy_policy/disagree"},
       {"xdg-open http://127.0.0.1:9/privacy.html"}},
      {"licence link, then agree",
       {kTab, kTab, kEnter, kTab, kSpace},
       1,
       {"downloader_click privacy_policy/eula", "downloader_click privacy_policy/agree"},
       {"xdg-open http://127.0.0.1:9/eula.html"}},
  };
  for (const Case& c : cases) {
    CPrivacyBoxWnd box(context, mgr, lang, lang.GetText(L"privacy_wnd_title"), lang.GetText(L"privacy_wnd_tip"),
                       lang.GetText(L"privacy_wnd_agree_install"), lang.GetText(L"privacy_wnd_not_agree"), 1);
    ASSERT_TRUE(box.Create(nullptr, L"Lumen"));
    ClearEvents();
    launched.clear();
    const int result = ShowModalWith(box, [&] {
      for (const KeyEvent& key : c.keys) {
        EXPECT_TRUE(PressKey(box, key)) << c.what;
        ui::RunPending(loop);
      }
    });
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(Events(), c.events) << c.what;
    EXPECT_EQ(launched, c.opened) << c.what;
  }
}

// The retention offer: Enter in the address field sends it, Escape gives up as its close
// button; the install confirmation installs on Enter and has no cancel path for Escape.
class SmallBoxKeysTest : public uitest::PromptTest {};

TEST_F(SmallBoxKeysTest, RedeemSendsOnEnterAndGivesUpOnEscape) {
  struct Case {
    const char* what;
    std::wstring typed;
    KeyEvent key;
    int result;
  } cases[] = {
      {"address, enter", L"lea@mail.example", kEnter, 1},
      {"escape", L"lea@mail.example", kEscape, 8},
  };
  for (const Case& c : cases) {
    CRedeemBoxWnd::Texts texts{L"in", L"correct", L"long", L"E-mail address", L"tip"};
    CRedeemBoxWnd::Agreement agreement;
    agreement.agreed = [] { return true; };
    CRedeemBoxWnd box(context, L"", L"Offer", L"Continue installing", L"No, thanks", texts, agreement);
    ASSERT_TRUE(box.Create(nullptr, L"Lumen"));
    const int result = ShowModalWith(box, [&] {
      EXPECT_TRUE(PressKey(box, kTab));  // the close button comes first in the skin
      EXPECT_TRUE(PressKey(box, kTab));
      ASSERT_EQ(box.GetFocus(), box.FindControl(L"edit_email")) << c.what;
      box.OnEditChanged(*box.FindControlAs<ui::CEditUI>(L"edit_email"), c.typed);
      EXPECT_TRUE(PressKey(box, c.key)) << c.what;
    });
    EXPECT_EQ(result, c.result) << c.what;
  }
}

TEST_F(SmallBoxKeysTest, InstallConfirmationInstallsOnEnterOnly) {
  CInstallConfirmWnd dlg(context, L"/opt/", InstallConfirmTexts{L"Install here", L"Install", L"Pick", L"Corvane", L"Lumen"});
  ASSERT_TRUE(dlg.Create(nullptr, L"Confirm"));
  bool escapeUsed = true;
  bool stillOpen = false;
  ShowModalWith(dlg, [&] {
    escapeUsed = PressKey(dlg, kEscape);
    ui::RunPending(loop);
    stillOpen = dlg.IsWindowVisible();
    EXPECT_TRUE(PressKey(dlg, kEnter));
  });
  EXPECT_FALSE(escapeUsed);
  EXPECT_TRUE(stillOpen);
  EXPECT_TRUE(dlg.Confirmed());
}

}  // namespace
