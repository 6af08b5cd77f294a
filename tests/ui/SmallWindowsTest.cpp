// The privacy box, the retention offer box and the overlay in the headless backend: their
// layouts from their texts, their clicks and results, the address check, and the tip that
// hides itself.
#include <gtest/gtest.h>

#include "PromptFixture.h"
#include "ui/QevWndMessages.h"
#include "ui/dialogs/MaskWnd.h"
#include "ui/dialogs/PrivacyBoxWnd.h"
#include "ui/dialogs/RedeemBoxWnd.h"

namespace {

using uitest::PromptTest;

// Each case feeds PlacePrivacyBox a set of widths and checks the rows it places. Every extra line
// of content or tail moves the buttons 20 pixels down (92, 112, 132, 152, 172). The height is the
// buttons' top plus 46 but never under 166, so 132 gives 178, while 92 and 112 both give 166. Tail
// widths 381 and 382 mark where the tail takes a second line.
TEST(PrivacyBoxLayoutTest, RowsFollowTheTexts) {
  struct Case {
    const char* what;
    qevdlg::PrivacyBoxWidths w;
    int buttonsY;
    int height;
    bool tail;
  } cases[] = {
      // One content line: the minimum height holds with or without a tail line.
      {"short, no tail", {100, 80, 20, 110, 0, 100, 30}, 92, 166, false},
      {"short, one tail line", {100, 80, 20, 110, 200, 100, 30}, 112, 166, true},
      // Three content lines: the tail line's 20 pixels show.
      {"long, no tail", {800, 80, 20, 110, 0, 100, 30}, 132, 178, false},
      {"long, one tail line", {800, 80, 20, 110, 381, 100, 30}, 152, 198, true},
      {"long, two tail lines", {800, 80, 20, 110, 382, 100, 30}, 172, 218, true},
      {"content of exactly one column", {382, 80, 20, 110, 0, 100, 30}, 112, 166, false},
  };
  for (const Case& c : cases) {
    const qevdlg::PrivacyBoxPlacement p = qevdlg::PlacePrivacyBox(c.w);
    EXPECT_EQ(p.agree.top, c.buttonsY) << c.what;
    // The width stays at 430 whatever the texts.
    EXPECT_EQ(p.window, (ui::Size{430, c.height})) << c.what;
    EXPECT_EQ(p.showTail, c.tail) << c.what;
    // The link row right under the content, each link its text plus 2 wide.
    EXPECT_EQ(p.privacy.top, p.content.bottom) << c.what;
    // The joiner starts 5 pixels past the first link's 80. The eula link spans its 110 plus 2, so
    // its right edge lies 112 past its left.
    EXPECT_EQ(p.joiner.left, 32 + 80 + 5) << c.what;
    EXPECT_EQ(p.eula, (ui::Rect{32 + 80 + 20 + 10, p.content.bottom, 32 + 80 + 20 + 10 + 112, p.content.bottom + 20}))
        << c.what;
  }
  // Buttons: agree right-aligned to 414 and at least 80 wide; not-agree left of it.
  const qevdlg::PrivacyBoxPlacement p = qevdlg::PlacePrivacyBox({100, 80, 20, 110, 0, 100, 30});
  // Agree ends at 414 and spans 126 pixels, from the buttons' top at 92 to 118. Not-agree is 80
  // wide and ends 2 pixels past agree's left edge.
  EXPECT_EQ(p.agree, (ui::Rect{414 - 126, 92, 414, 118}));
  EXPECT_EQ(p.notAgree, (ui::Rect{416 - 80 - 126, 92, 416 - 126, 118}));
  const qevdlg::PrivacyBoxPlacement wide = qevdlg::PlacePrivacyBox({100, 80, 20, 110, 0, 420, 60});
  // With a sixth width of 420, the 430-wide box leaves no room for not-agree to the left of agree,
  // so its left edge is held at 0.
  EXPECT_EQ(wide.notAgree.left, 0);  // no room left of a very wide agree button
}

class PrivacyBoxTest : public PromptTest {
 protected:
  // The layout is forced at once, so tests can read positions without showing the box.
  std::unique_ptr<CPrivacyBoxWnd> Make() {
    auto box = std::make_unique<CPrivacyBoxWnd>(context, mgr, lang, lang.GetText(L"privacy_wnd_title"),
                                                lang.GetText(L"privacy_wnd_tip"),
                                                lang.GetText(L"privacy_wnd_agree_install"),
                                                lang.GetText(L"privacy_wnd_not_agree"), 1);
    EXPECT_TRUE(box->Create(nullptr, L"Lumen"));
    box->EnsureLayout();
    return box;
  }
};

TEST_F(PrivacyBoxTest, LaysItselfOutFromItsTextsAndHidesAnEmptyTail) {
  auto box = Make();
  // Creating the box alone reports the pop_view event.
  EXPECT_EQ(Events(), (std::vector<std::string>{"pop_view Privacy_Policy"}));
  EXPECT_TRUE(Logged("[INFO] m_wstrBtnAgreeInstall = Agree and install"));
  EXPECT_EQ(box->FindControl(L"lbl_content")->GetText(), lang.GetText(L"privacy_wnd_tip"));
  EXPECT_EQ(box->FindControl(L"box_btn_eula")->GetText(), L"License Agreement");
  EXPECT_EQ(box->FindControl(L"box_lbl_and")->GetTextColor(), 0xFF3C3C3Cu);
  EXPECT_EQ(box->FindControl(L"box_btn_eula")->GetFont(), 3);
  EXPECT_EQ(box->GetRoundCorner(), (ui::Size{12, 12}));
  // The height with the tail line is kept here to compare with the tail-less box below.
  const int withTail = box->GetClientSize().cy;
  EXPECT_TRUE(Shown(*box, L"box_lbl_tail"));
  const ui::CControlUI* agree = box->FindControl(L"btn_agree_install");
  EXPECT_EQ(agree->GetPos().right, 414);
  EXPECT_EQ(agree->GetPos().top, box->FindControl(L"box_lbl_tail")->GetPos().bottom);
  EXPECT_EQ(box->FindControl(L"btn_not_agree")->GetAttribute(L"normalimage"), L"");

  // The same box without a tail text.
  std::string doc = qevtest::ReadSourceFile("data/lang.xml");
  const std::string tail = plat::WideToUtf8(lang.GetText(L"privacy_wnd_tip_tail"));
  // The tail text must appear verbatim in lang.xml. Cutting it out and reloading the document
  // gives every later Make an empty tail.
  doc.replace(doc.find(tail), tail.size(), "");
  ASSERT_TRUE(lang.LoadLangDocument(doc, L"Corvane"));
  auto shorter = Make();
  EXPECT_FALSE(Shown(*shorter, L"box_lbl_tail"));
  // The tail's height is read from the first box, which still shows it.
  const int tailLines = box->FindControl(L"box_lbl_tail")->GetPos().Height();
  // Without the tail the box shrinks by the tail's height, but never below the 166 minimum.
  EXPECT_EQ(shorter->GetClientSize().cy, std::max(166, withTail - tailLines));
  EXPECT_EQ(shorter->FindControl(L"btn_agree_install")->GetPos().top,
            shorter->FindControl(L"box_btn_eula")->GetPos().bottom);
}

TEST_F(PrivacyBoxTest, ClicksCloseOrOpenTheDocuments) {
  // The address is set before any box is made, so each box reads it at creation, as the log check
  // at the end confirms.
  mgr.m_product.PrivacyAgreementUrl = L"http://127.0.0.1:9/privacy.html";
  struct Case {
    std::vector<const wchar_t*> clicks;
    int result;
    std::vector<std::string> events;
    std::vector<std::string> opened;
  } cases[] = {
      {{L"btn_agree_install"}, 1, {"downloader_click privacy_policy/agree"}, {}},
      {{L"btn_not_agree"}, 2, {"downloader_click privacy_policy/disagree"}, {}},
      {{L"box_btn_privacy", L"btn_not_agree"},
       2,
       {"downloader_click privacy_policy/privacy_policy", "downloader_click privacy_policy/disagree"},
       {"xdg-open http://127.0.0.1:9/privacy.html"}},
      // No licence address: logged, nothing opened, the box stays.
      {{L"box_btn_eula", L"btn_agree_install"},
       1,
       {"downloader_click privacy_policy/eula", "downloader_click privacy_policy/agree"},
       {}},
  };
  // Each case gets a fresh box. Events and launch records are cleared after Make, so the box's own
  // pop_view event is not counted.
  for (const Case& c : cases) {
    auto box = Make();
    ClearEvents();
    launched.clear();
    // The clicks run inside the modal loop, and posted work is drained after each one. The click
    // that closes the box ends the loop, and its code becomes the result. A document link only
    // opens its address, so the box stays until a button closes it.
    const int result = ShowModalWith(*box, [&] {
      for (const wchar_t* name : c.clicks) {
        EXPECT_TRUE(ui::ClickControl(*box, name)) << plat::WideToUtf8(name);
        ui::RunPending(loop);
      }
    });
    const std::string what = plat::WideToUtf8(c.clicks.front());
    EXPECT_EQ(result, c.result) << what;
    EXPECT_EQ(Events(), c.events) << what;
    EXPECT_EQ(launched, c.opened) << what;
  }
  EXPECT_TRUE(Logged("[INFO] PrivacyAgreementUrl = http://127.0.0.1:9/privacy.html"));
  // The empty licence address is logged, and its line may end in either newline style.
  EXPECT_TRUE(Logged("[INFO] UserAgreementUrl = \n") || Logged("[INFO] UserAgreementUrl = \r\n"));
}

// The codes are 0 for a valid address, 1 for empty, 2 for a failed pattern and 3 for longer than
// 50. 38 letters plus the 12 characters of @example.com make 50 and pass the length check, while
// 39 make 51 and give 3. Length is checked before the pattern: 51 characters ending in .comx still
// give 3, and the 50-character address with é passes the length check and then fails the pattern.
TEST(RedeemEmailTest, CodesByLengthAndPattern) {
  struct Case {
    std::wstring text;
    int code;
  } cases[] = {
      {L"", 1},
      {L"lea@mail.example", 0},
      {L"first_last-1@mail-box.co.uk", 0},
      {L"lea@localhost", 2},  // no dot in the domain
      {L"lea@mail.", 2},
      {L"lea.name@mail.example", 2},
      {L" lea@mail.example", 2},
      {std::wstring(38, L'a') + L"@example.com", 0},  // 50 characters: on to the pattern
      {std::wstring(39, L'a') + L"@example.com", 3},  // 51
      {std::wstring(39, L'a') + L"@example.comx", 3},
      // 50 characters of which one is not ASCII: a wrong address, not a long one.
      {std::wstring(37, L'a') + L"\u00e9@example.com", 2},
      {L"l\u00e9a@mail.example", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(qevdlg::CheckRedeemEmail(c.text), c.code) << plat::WideToUtf8(c.text);
}

class RedeemBoxTest : public PromptTest {
 protected:
  // Feeds agreement.agreed, which is read when OK is clicked, not when the box is made.
  bool agreed = false;
  int privacyAnswer = 2;
  int privacyAsked = 0;
  // Written only by askPrivacy, so it keeps the previous case's value when the privacy box is not
  // asked.
  bool hiddenWhileAsked = false;
  std::unique_ptr<CRedeemBoxWnd> box;

  void Make() {
    // The three error texts are shown verbatim, which is why the test can compare lbl_error_tip
    // with these keys.
    CRedeemBoxWnd::Texts texts{L"please_input_email", L"please_input_correct_email", L"email_long_than_50",
                               L"E-mail address", L"Your benefits will be sent to this address."};
    CRedeemBoxWnd::Agreement agreement;
    agreement.agreed = [this] { return agreed; };
    // Counts each request for the privacy answer and records whether the box was hidden at that
    // moment.
    agreement.askPrivacy = [this] {
      ++privacyAsked;
      hiddenWhileAsked = !box->IsWindowVisible();
      return privacyAnswer;
    };
    box = std::make_unique<CRedeemBoxWnd>(context, L"", L"A free month for you.", L"Continue installing",
                                          L"No, thanks", texts, agreement);
    ASSERT_TRUE(box->Create(nullptr, L"Lumen"));
  }
};

TEST_F(RedeemBoxTest, AddressErrorsShowUnderTheFieldUntilItIsFocusedAgain) {
  Make();
  EXPECT_EQ(box->FindControl(L"lbl_content")->GetText(), L"A free month for you.");
  EXPECT_EQ(box->FindControlAs<ui::CEditUI>(L"edit_email")->GetTipValue(), L"E-mail address");
  EXPECT_TRUE(Logged("[INFO] lessThanFifty = email_long_than_50"));
  // The steps run inside the modal loop, and a cancel click ends that loop.
  const int result = ShowModalWith(*box, [&] {
    struct Step {
      std::wstring typed;
      const wchar_t* error;  // nullptr: the tip shows
    } steps[] = {
        {L"", L"please_input_email"},
        {L"lea@localhost", L"please_input_correct_email"},
        {std::wstring(39, L'a') + L"@example.com", L"email_long_than_50"},
    };
    for (const Step& s : steps) {
      // Typing focuses the field, which takes any earlier error away.
      ASSERT_TRUE(ui::TypeText(*box, L"edit_email", s.typed));
      EXPECT_TRUE(Shown(*box, L"lbl_tip"));
      EXPECT_FALSE(Shown(*box, L"lbl_error_tip"));
      // A bad address keeps the box open and swaps the tip for the error, whose text depends on
      // the case: empty, wrong, or longer than 50.
      ui::ClickControl(*box, L"btn_ok");
      ui::RunPending(loop);
      EXPECT_TRUE(Shown(*box, L"lbl_error_tip")) << plat::WideToUtf8(s.typed);
      EXPECT_FALSE(Shown(*box, L"lbl_tip"));
      EXPECT_EQ(box->FindControl(L"lbl_error_tip")->GetText(), s.error);
      EXPECT_TRUE(box->IsWindowVisible());
    }
    ui::ClickControl(*box, L"btn_cancel");
  });
  // Cancelling gives 2 and stores no address.
  EXPECT_EQ(result, 2);
  EXPECT_EQ(box->Email(), "");
}

TEST_F(RedeemBoxTest, ValidAddressClosesOnceTheAgreementsAreAccepted) {
  struct Case {
    const char* what;
    bool agreed;
    int privacyAnswer;
    const wchar_t* button;
    int result;
    int privacyAsked;
    std::string email;
  } cases[] = {
      {"agreed", true, 2, L"btn_ok", 1, 0, "lea@mail.example"},
      {"privacy box agreed", false, 1, L"btn_ok", 1, 1, "lea@mail.example"},
      {"privacy box declined", false, 2, L"btn_ok", 2, 1, ""},
      {"privacy box closed", false, 8, L"btn_ok", 2, 1, ""},
      {"give up", true, 2, L"btn_cancel", 2, 0, ""},
      {"close button", true, 2, L"btn_close", 8, 0, ""},
  };
  for (const Case& c : cases) {
    agreed = c.agreed;
    privacyAnswer = c.privacyAnswer;
    privacyAsked = 0;
    // Make replaces the previous box, after the agreement fields have been set for this case.
    Make();
    const int result = ShowModalWith(*box, [&] {
      ASSERT_TRUE(ui::TypeText(*box, L"edit_email", L"lea@mail.example"));
      EXPECT_TRUE(ui::ClickControl(*box, c.button));
    });
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(privacyAsked, c.privacyAsked) << c.what;
    EXPECT_EQ(box->Email(), c.email) << c.what;
    // Checked only when the privacy box was asked, because only then was hiddenWhileAsked written
    // during this case.
    if (c.privacyAsked) {
      EXPECT_TRUE(hiddenWhileAsked) << c.what;
    }
  }
}

// A main window that records what the overlay sends it.
class OwnerWindow : public uitest::TestWindow {
 public:
  using TestWindow::TestWindow;
  // Messages from WM_APP upward are recorded before the usual handling, so timer messages are
  // still counted by TestWindow.
  int64_t HandleCustomMessage(const plat::Message& m, bool& handled) override {
    if (m.message >= plat::WM_APP) messages.push_back(m.message);
    return TestWindow::HandleCustomMessage(m, handled);
  }
  std::vector<uint32_t> messages;
};

class MaskTest : public PromptTest {
 protected:
  // The owner must exist before the overlay, whose constructor and Create both take it. The
  // overlay starts at the owner's origin, 100,80, with the same width but 300 high.
  void SetUp() override {
    PromptTest::SetUp();
    AddSkin("owner.xml", uitest::kDialogSkin);
    ASSERT_TRUE(owner.Create(nullptr, L"Lumen", 100, 80, 600, 400));
    mask = std::make_unique<CMaskWnd>(context, owner);
    ASSERT_TRUE(mask->Create(&owner, L"Lumen", 100, 80, 600, 300));
    mask->ShowWindow(true);
  }
  OwnerWindow owner{context, L"owner.xml"};
  std::unique_ptr<CMaskWnd> mask;
};

TEST_F(MaskTest, TipHidesItselfAfterFifteenSecondsOrByItsButton) {
  EXPECT_FALSE(Shown(*mask, L"lbl_tips"));
  mask->PopRedeemTips(L"The offer could not be applied. Please try again later.");
  EXPECT_TRUE(Shown(*mask, L"lbl_tips"));
  EXPECT_TRUE(Shown(*mask, L"lbl_tips_bkg"));
  EXPECT_TRUE(Shown(*mask, L"btn_close_tip"));
  EXPECT_EQ(mask->FindControl(L"lbl_tips")->GetText(), L"The offer could not be applied. Please try again later.");
  EXPECT_TRUE(mask->FindControl(L"lbl_tips")->IsWordBreak());
  EXPECT_TRUE(Logged("[INFO] PopRedeemTips width = "));
  // At 14999 ms the tip is still shown. One more millisecond reaches 15000, and the timer hides
  // it.
  Advance(14999);
  ui::RunPending(loop);
  EXPECT_TRUE(Shown(*mask, L"lbl_tips"));
  Advance(1);
  ui::RunPending(loop);
  EXPECT_FALSE(Shown(*mask, L"lbl_tips"));
  EXPECT_FALSE(Shown(*mask, L"btn_close_tip"));
  // The timer is gone: a later tip gets its own 15 seconds.
  Advance(10000);
  mask->PopRedeemTips(L"again");
  Advance(10000);
  ui::RunPending(loop);
  EXPECT_TRUE(Shown(*mask, L"lbl_tips"));

  // The close button hides the background along with the text.
  ASSERT_TRUE(ui::ClickControl(*mask, L"btn_close_tip"));
  ui::RunPending(loop);
  EXPECT_FALSE(Shown(*mask, L"lbl_tips"));
  EXPECT_FALSE(Shown(*mask, L"lbl_tips_bkg"));
}

TEST_F(MaskTest, CaptionButtonsByTheCloseOfferAndWhatTheySend) {
  // Toggling off, on and off checks that the layout moves both ways. With the close button
  // offered, minimise sits 32 pixels further left, at 536 instead of 568.
  for (bool offered : {false, true, false}) {
    mask->SetCloseOffered(offered);
    mask->EnsureLayout();
    EXPECT_EQ(mask->FindControl(L"btn_minimal")->GetPos().left, offered ? 536 : 568);
    EXPECT_EQ(Shown(*mask, L"btn_close"), offered);
  }
  mask->SetCloseOffered(true);
  ASSERT_TRUE(ui::ClickControl(*mask, L"btn_minimal"));
  ASSERT_TRUE(ui::ClickControl(*mask, L"btn_close"));
  // Sent, so handled before the click returns.
  EXPECT_EQ(owner.messages, (std::vector<uint32_t>{qevwnd::WM_HIDE_TO_TRAY, qevwnd::WM_PRIVACY_CLOSE}));
  // Dragged by its background.
  mask->EnsureLayout();
  // A background point drags the window, while a point among the caption buttons stays client.
  EXPECT_EQ(mask->OnNcHitTest(ui::Point{100, 200}), ui::HitTest::Caption);
  EXPECT_EQ(mask->OnNcHitTest(ui::Point{580, 20}), ui::HitTest::Client);
}

TEST_F(MaskTest, DraggingTheOverlayMovesTheMainWindow) {
  // The window manager moves the overlay (the user drags it): the main window follows.
  mask->MoveWindow(300, 200);
  EXPECT_EQ(owner.GetWindowRect().left, 300);
  EXPECT_EQ(owner.GetWindowRect().top, 200);
  // The main window moved by itself: the overlay follows, and its own move is not sent back.
  owner.MoveWindow(50, 60);
  mask->OwnerMoved(ui::Point{50, 60});
  EXPECT_EQ(mask->GetWindowRect().left, 50);
  EXPECT_EQ(owner.GetWindowRect().left, 50);
}

// Expect remembers positions that the filter's own requests will produce. IsEcho is true for a
// remembered position and discards it along with every older one, so {2,2} also consumes {1,1}. A
// position that was not expected, like {9,9}, is false and discards nothing.
TEST(MoveEchoFilterTest, OwnRequestsAreEchoesOnce) {
  qevdlg::MoveEchoFilter f;
  f.Expect({1, 1});
  f.Expect({2, 2});
  f.Expect({3, 3});
  EXPECT_FALSE(f.IsEcho({9, 9}));
  EXPECT_TRUE(f.IsEcho({2, 2}));   // a merged move skips the first
  EXPECT_FALSE(f.IsEcho({1, 1}));  // used up with it
  EXPECT_TRUE(f.IsEcho({3, 3}));
  EXPECT_FALSE(f.IsEcho({3, 3}));
  // After 20 expectations only the newest are kept: {0,0} is forgotten, while {19,0} still counts
  // as an echo.
  for (int i = 0; i < 20; ++i) f.Expect({i, 0});
  EXPECT_FALSE(f.IsEcho({0, 0}));  // only the last few are remembered
  EXPECT_TRUE(f.IsEcho({19, 0}));
}

}  // namespace
