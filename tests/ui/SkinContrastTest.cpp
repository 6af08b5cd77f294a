// Every text of the shipped skin against what lies under it: the WCAG contrast ratio of the
// text colour against the painted background, at least 4.5:1 (3:1 for large text: 24 pixels,
// or 19 pixels bold). The background is the window painted with that text left out, and the
// ratio the worst over the pixels where the text goes, so a text on an image is measured on
// the image's own pixels. Each control is measured in its normal, hot and pushed states
// (disabled controls are exempt), shown with its page even where the skin hides it at first.
// The windows are measured as the skin files build them and, where a window restyles its
// controls at run time (the message box's forms, the privacy box, the start page's agreement
// line), as the window leaves them.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "QevWndDialogFixture.h"
#include "platform/TextConv.h"
#include "support/Sandbox.h"
#include "ui/PrivacyPolicy.h"
#include "ui/dialogs/MessageBoxWnd.h"
#include "ui/dialogs/PrivacyBoxWnd.h"
#include "ui/toolkit/Controls.h"
#include "ui/toolkit/ImageCache.h"
#include "ui/toolkit/WebBrowser.h"
#include "ui/toolkit/gtk/GtkPainter.h"

namespace {

double Channel(uint8_t v) {
  const double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(ui::Color c) {
  return 0.2126 * Channel(ui::RedOf(c)) + 0.7152 * Channel(ui::GreenOf(c)) + 0.0722 * Channel(ui::BlueOf(c));
}

double Ratio(ui::Color a, ui::Color b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(ContrastRatioTest, KnownPairs) {
  struct Case {
    ui::Color a, b;
    double ratio;
  } cases[] = {
      {0xFF000000, 0xFFFFFFFF, 21.0},  {0xFFFFFFFF, 0xFF000000, 21.0},  // either order
      {0xFF767676, 0xFFFFFFFF, 4.54},  // the lightest grey that passes on white
      {0xFF777777, 0xFFFFFFFF, 4.48},  {0xFF1398F0, 0xFFFFFFFF, 3.10},
      {0xFF808080, 0xFF808080, 1.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(Ratio(c.a, c.b), c.ratio, 0.005) << std::hex << c.a << " on " << c.b;
}

std::string Hex(ui::Color c) { return plat::Format("#%06X", c & 0xFFFFFFu); }

// What the painter paints a text in, in the control's state.
ui::Color TextColorOf(const ui::CControlUI& c) {
  if (c.IsPushed() && c.GetPushedTextColor()) return c.GetPushedTextColor();
  if (c.IsHot() && c.GetHotTextColor()) return c.GetHotTextColor();
  return c.GetTextColor() ? c.GetTextColor() : 0xFF2B2F36;
}

bool CarriesText(ui::CControlUI& c) {
  if (dynamic_cast<ui::CContainerUI*>(&c) || dynamic_cast<ui::CWebBrowserUI*>(&c)) return false;
  return !c.GetText().empty() || !c.GetAttribute(L"textcolor").empty() || !c.GetAttribute(L"font").empty();
}

class ContrastMeter {
 public:
  ContrastMeter(ui::CWindowUI& window, ui::CImageCache& images, std::string where)
      : m_window(window), m_images(images), m_where(std::move(where)) {}

  // Every text of the window, each in its states; failures as readable lines.
  std::vector<std::string> Failures() {
    std::vector<ui::CControlUI*> all;
    m_window.GetRoot()->Collect(all);
    std::vector<std::string> failures;
    for (ui::CControlUI* c : all) {
      if (!CarriesText(*c)) continue;
      const bool enabled = c->IsEnabled();
      c->SetEnabled(true);  // measured as it is once enabled; disabled texts are exempt
      std::vector<std::pair<ui::CControlUI*, bool>> shown;
      ShowWithItsPage(*c, shown);
      auto* edit = dynamic_cast<ui::CEditUI*>(c);
      const std::wstring text = c->GetText().empty() ? std::wstring(L"Sample text") : c->GetText();
      for (int state = 0; state < 3; ++state) {
        if (state == 1 && !c->GetHotTextColor() && c->GetImage(ui::ImageSlot::Hot).IsEmpty()) continue;
        if (state == 2 && !c->GetPushedTextColor() && c->GetImage(ui::ImageSlot::Pushed).IsEmpty()) continue;
        c->SetHot(state == 1);
        c->SetPushed(state == 2);
        Measure(*c, text, TextColorOf(*c), state, failures);
        if (edit && (!edit->GetTipValue().empty() || !c->GetAttribute(L"tipvaluecolor").empty())) {
          Measure(*c, edit->GetTipValue().empty() ? text : edit->GetTipValue(), edit->GetTipValueColor(), 3, failures);
        }
      }
      c->SetHot(false);
      c->SetPushed(false);
      for (auto it = shown.rbegin(); it != shown.rend(); ++it) it->first->SetVisible(it->second);
      c->SetEnabled(enabled);
    }
    return failures;
  }

 private:
  // The control, its parents, and only its own page among the overlapping pages of a parent.
  // Texts and buttons a window puts in the same place (a grey button where the cancel button
  // would be, an error line over the tip line) are alternatives and leave the picture; plain
  // backgrounds under the control stay.
  void ShowWithItsPage(ui::CControlUI& c, std::vector<std::pair<ui::CControlUI*, bool>>& changed) {
    for (ui::CControlUI* a = &c; a; a = a->GetParent()) {
      changed.emplace_back(a, a->IsVisible());
      a->SetVisible(true);
      ui::CContainerUI* parent = a->GetParent();
      if (!parent) continue;
      for (int i = 0; i < parent->GetCount(); ++i) {
        ui::CControlUI* sibling = parent->GetItemAt(i);
        if (sibling == a || !dynamic_cast<ui::CContainerUI*>(sibling)) continue;
        changed.emplace_back(sibling, sibling->IsVisible());
        sibling->SetVisible(false);
      }
    }
    m_window.EnsureLayout();  // a control the skin hid is placed once shown
    if (ui::CContainerUI* parent = c.GetParent()) {
      const ui::Rect& mine = c.GetPos();
      for (int i = 0; i < parent->GetCount(); ++i) {
        ui::CControlUI* other = parent->GetItemAt(i);
        const ui::Rect& r = other->GetPos();
        const bool overlaps = r.left < mine.right && mine.left < r.right && r.top < mine.bottom && mine.top < r.bottom;
        if (other == &c || !overlaps || !(CarriesText(*other) || other->IsInteractive())) continue;
        changed.emplace_back(other, other->IsVisible());
        other->SetVisible(false);
      }
    }
  }

  void Measure(ui::CControlUI& c, const std::wstring& text, ui::Color color, int state,
               std::vector<std::string>& failures) {
    // The window painted without this text (over white, as the screen paints it).
    const std::wstring kept = c.GetText();
    c.SetText(L"");
    auto* edit = dynamic_cast<ui::CEditUI*>(&c);
    const std::wstring keptTip = edit ? edit->GetTipValue() : std::wstring();
    if (edit) edit->SetTipValue(L"");
    const ui::Size size = m_window.GetClientSize();
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.cx, size.cy);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    ui::PaintOptions options;
    options.widgetsDrawEditText = true;
    ui::PaintWindow(cr, m_window, m_images, options);
    cairo_destroy(cr);
    c.SetText(kept);
    if (edit) edit->SetTipValue(keptTip);
    cairo_surface_flush(s);

    // Where the text goes: its measured extent, aligned in the text box.
    const ui::FontDesc& font = m_window.GetFontDesc(c.GetFont());
    const ui::Rect& rc = c.GetPos();
    const ui::Rect& pad = c.GetTextPadding();
    const ui::Rect box{rc.left + pad.left, rc.top + pad.top, rc.right - pad.right, rc.bottom - pad.bottom};
    ui::Rect ink = box;
    if (!c.IsWordBreak()) {
      const ui::Size extent = m_metrics.Measure(font, text);
      const unsigned h = c.GetAlign() & 3u, v = c.GetAlign() & 12u;
      const int w = std::min(extent.cx, box.Width()), ht = std::min(extent.cy, box.Height());
      ink.left = h == ui::ALIGN_CENTER ? box.left + (box.Width() - w) / 2 : h == ui::ALIGN_RIGHT ? box.right - w : box.left;
      ink.top = v == ui::ALIGN_VCENTER ? box.top + (box.Height() - ht) / 2 : v == ui::ALIGN_BOTTOM ? box.bottom - ht : box.top;
      ink.right = ink.left + w;
      ink.bottom = ink.top + ht;
    }
    ink = ui::Rect{std::max(ink.left, 0), std::max(ink.top, 0), std::min(ink.right, size.cx), std::min(ink.bottom, size.cy)};
    double worst = 99;
    ui::Color worstBk = 0;
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = ink.top; y < ink.bottom; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
      for (int x = ink.left; x < ink.right; ++x) {
        const ui::Color bk = 0xFF000000u | (row[x] & 0xFFFFFFu);
        const double r = Ratio(color, bk);
        if (r < worst) {
          worst = r;
          worstBk = bk;
        }
      }
    }
    cairo_surface_destroy(s);
    if (ink.IsEmpty()) return;
    const bool large = font.size >= 24 || (font.bold && font.size >= 19);
    const double needed = large ? 3.0 : 4.5;
    if (worst + 1e-9 < needed) {
      static const char* const kStates[] = {"normal", "hot", "pushed", "placeholder"};
      failures.push_back(plat::Format("%s %s (%s): %s on %s is %.2f:1, needs %.1f:1", m_where.c_str(),
                                      plat::WideToUtf8(c.GetName()).c_str(), kStates[state], Hex(color).c_str(),
                                      Hex(worstBk).c_str(), worst, needed));
    }
  }

  ui::CWindowUI& m_window;
  ui::CImageCache& m_images;
  std::string m_where;
  ui::CPangoMetrics m_metrics;
};

class SkinContrastTest : public uitest::QevWndDialogTest {
 protected:
  void SetUp() override {
    QevWndDialogTest::SetUp();
    // The skin that ships (the one the demo and the maker's kit pack), replacing the test skins.
    for (const auto& entry : std::filesystem::directory_iterator(qevtest::SourcePath("data/skin"))) {
      const std::string name = entry.path().filename().string();
      skin.AddFile(name, qevtest::ReadSourceFile("data/skin/" + name));
      if (entry.path().extension() == ".xml") xmlFiles.push_back(name);
    }
    std::sort(xmlFiles.begin(), xmlFiles.end());
  }
  std::vector<std::string> Measure(ui::CWindowUI& window, const std::string& where) {
    window.EnsureLayout();
    return ContrastMeter(window, images, where).Failures();
  }

  ui::CImageCache images{skin};
  std::vector<std::string> xmlFiles;
};

using Failures = std::vector<std::string>;

TEST_F(SkinContrastTest, EveryTextOfEverySkinFileAsBuilt) {
  ASSERT_GE(xmlFiles.size(), 7u);
  for (const std::string& file : xmlFiles) {
    uitest::TestWindow window(context, plat::Utf8ToWide(file));
    ASSERT_TRUE(window.Create(nullptr, L"contrast")) << file;
    EXPECT_EQ(Measure(window, file), Failures{});
  }
}

TEST_F(SkinContrastTest, EveryTextAsTheWindowsRestyleThem) {
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  EXPECT_EQ(Measure(wnd, "start page"), Failures{});
  // The space line in its warning colour.
  wnd.FindControl(L"lbl_space_info")->SetTextColor(qevwnd::SpaceInfoColor(0, 1));
  EXPECT_EQ(Measure(wnd, "space line short"), Failures{});

  struct Form {
    const char* what;
    int form;
    std::wstring cancel, gray;
  } forms[] = {
      {"stop prompt", MessageBoxRequest::kWide, L"", L"Quit"},
      {"wide box", MessageBoxRequest::kWide, L"No", L"Later"},
      {"compact box, cancel as a link", MessageBoxRequest::kCompact, L"No", L""},
  };
  for (const Form& f : forms) {
    MessageBoxRequest r;
    r.form = f.form;
    r.title = L"Stop the download";
    r.content = L"The download is 12% complete. If you quit now, the installation stops.";
    r.okText = L"Continue";
    r.cancelText = f.cancel;
    r.grayText = f.gray;
    CMessageBoxWnd box(context, r, L"Pick");
    ASSERT_TRUE(box.Create(nullptr, L"box")) << f.what;
    EXPECT_EQ(Measure(box, f.what), Failures{});
  }

  CPrivacyBoxWnd privacy(context, mgr, lang, lang.GetText(L"privacy_wnd_title"), lang.GetText(L"privacy_wnd_tip"),
                         lang.GetText(L"privacy_wnd_agree_install"), lang.GetText(L"privacy_wnd_not_agree"), 1);
  ASSERT_TRUE(privacy.Create(nullptr, L"privacy"));
  EXPECT_EQ(Measure(privacy, "privacy box"), Failures{});
}

}  // namespace
