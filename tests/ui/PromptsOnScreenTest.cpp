// The privacy box, the retention offer box and the overlay as the installer shows them, on a
// private Xvfb, laid out from the product's texts; screenshots in build/screenshots/, read
// back through OCR.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "ScreenSession.h"
#include "ScreenText.h"
#include "ViewerScreenTest.h"
#include "support/Sandbox.h"

using namespace uitest;

namespace {

class PromptsOnScreen : public ViewerScreenTest {
 protected:
  bool Open(const std::string& kind) {
    std::string why;
    const bool ok = m_viewer.StartWindow(m_x, kind, why);
    EXPECT_TRUE(ok) << why;
    return ok;
  }
  bool Shown(const std::string& name) const { return m_viewer.controls.count(name) != 0; }
  const ui::Rect& Pos(const std::string& name) const { return m_viewer.controls.at(name).rc; }
  // The window captured to build/screenshots/NAME.png; its path.
  std::string Shot(const std::string& name) {
    const std::string dir = std::string(QEV_BIN_DIR) + "/../screenshots";
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/" + name + ".png";
    m_viewer.Send("shot " + path);
    EXPECT_EQ(m_viewer.WaitFor("shot "), "shot " + path + " ok");
    return path;
  }
  // Whether the picture reads every text, anywhere in it.
  static void ExpectReads(const std::string& png, const std::vector<std::string>& texts, const ui::Rect& area = {}) {
    std::string why;
    const std::string reading = OcrText(png, why, area);
    EXPECT_EQ(why, "");
    for (const std::string& text : texts) EXPECT_TRUE(Shows(reading, text)) << png << " lacks " << text << "; it reads:\n" << reading;
  }
  std::string Text(const std::string& name) {
    m_viewer.Send("text " + name);
    return m_viewer.WaitFor("text " + name);
  }
};

TEST_F(PromptsOnScreen, PrivacyBoxLaysItselfOutFromItsTexts) {
  if (!Open("privacybox")) return;
  EXPECT_EQ(m_viewer.window.Width(), 430);
  EXPECT_GE(m_viewer.window.Height(), 166);
  for (const char* name : {"lbl_title", "lbl_content", "box_btn_privacy", "box_lbl_and", "box_btn_eula", "box_lbl_tail",
                           "btn_agree_install", "btn_not_agree"}) {
    EXPECT_TRUE(Shown(name)) << name;
  }
  if (Shown("btn_agree_install") && Shown("box_lbl_tail")) {
    EXPECT_EQ(Pos("btn_agree_install").right, 414);
    EXPECT_EQ(Pos("btn_agree_install").top, Pos("box_lbl_tail").bottom);
    EXPECT_EQ(Pos("btn_not_agree").right, Pos("btn_agree_install").left + 2);
  }
  const std::string png = Shot("privacybox-window");
  ExpectReads(png, {"Privacy and license",
                    "Before you install, please read the documents below. By choosing Agree and install you accept them.",
                    "Privacy Policy and License Agreement",
                    "Corvane respects your privacy and only uses your data as described there."});
  EXPECT_EQ(WrongLabels(png, m_viewer.controls, {{"btn_agree_install", "Agree and install"}, {"btn_not_agree", "Disagree"}}),
            "");
}

TEST_F(PromptsOnScreen, OfferBoxShowsTheAddressErrorUnderTheField) {
  if (access("/usr/bin/xdotool", X_OK) != 0) FAIL() << "xdotool is not installed (scripts/bootstrap installs it)";
  if (!Open("redeembox")) return;
  ASSERT_TRUE(Shown("edit_email"));
  ASSERT_TRUE(ClickOn("edit_email"));
  ASSERT_TRUE(XdoTool(m_x, {"type", "--delay", "30", "lea@localhost"}));
  ASSERT_TRUE(ClickOn("btn_ok"));
  EXPECT_EQ(Text("lbl_error_tip"), "text lbl_error_tip Please enter a valid e-mail address.");
  EXPECT_EQ(Text("edit_email"), "text edit_email lea@localhost");
  // On the screen: the error where the field's hint was, under the address typed.
  const std::string png = Shot("redeembox-error");
  ExpectReads(png, {"Leave your e-mail address and we send you a free month of Lumen Plus once the installation is done."});
  // The error line (hidden when the window came up, so not among the controls listed then)
  // sits where the skin puts it, 24,204-264,222.
  std::map<std::string, ShownControl> shown = m_viewer.controls;
  shown["lbl_error_tip"] = {"Label", ui::Rect{24, 204, 264, 222}};
  EXPECT_EQ(WrongLabels(png, shown,
                        {{"edit_email", "lea@localhost"}, {"lbl_error_tip", "Please enter a valid e-mail address."},
                         {"btn_ok", "Continue installing"}, {"btn_cancel", "No, thanks"}}),
            "");
}

// Two windows, so the screen is captured and cut to the main window.
TEST_F(PromptsOnScreen, OverlayCarriesItsButtonsAndTipOverTheDownloadPage) {
  if (!Open("mask")) return;
  EXPECT_EQ(m_viewer.window.Width(), 600);
  Shot("overlay-main-only");  // waits for the frames of both windows
  const std::string screen = std::string(QEV_BIN_DIR) + "/../screenshots/overlay-screen.png";
  ASSERT_TRUE(CaptureScreen(m_x, screen));
  const std::string dir = std::string(QEV_BIN_DIR) + "/../screenshots";
  const std::string path = dir + "/overlay.png";
  cairo_surface_t* whole = cairo_image_surface_create_from_png(screen.c_str());
  ASSERT_EQ(cairo_surface_status(whole), CAIRO_STATUS_SUCCESS);
  const ui::Rect& w = m_viewer.window;
  cairo_surface_t* cut = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w.Width(), w.Height());
  cairo_t* cr = cairo_create(cut);
  cairo_set_source_surface(cr, whole, -w.left, -w.top);
  cairo_paint(cr);
  cairo_destroy(cr);
  EXPECT_EQ(cairo_surface_write_to_png(cut, path.c_str()), CAIRO_STATUS_SUCCESS);
  // The tip bubble is drawn over the page: its area differs from the page alone.
  cairo_surface_t* page = cairo_image_surface_create_from_png((dir + "/overlay-main-only.png").c_str());
  ASSERT_EQ(cairo_surface_status(page), CAIRO_STATUS_SUCCESS);
  const auto pixel = [](cairo_surface_t* s, int x, int y) {
    cairo_surface_flush(s);
    const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s));
    return row[x] & 0xFFFFFFu;
  };
  int differing = 0;
  for (int y = 50; y < 120; y += 4) {
    for (int x = 310; x < 590; x += 4) differing += pixel(cut, x, y) != pixel(page, x, y);
  }
  EXPECT_GT(differing, 100);
  // The bubble (lbl_tips of the overlay's skin, 318,56-556,112) carries the offer's answer;
  // the page under it is the download page.
  ExpectReads(path, {"This offer has already been claimed with this address."}, ui::Rect{304, 44, 592, 122});
  ExpectReads(path, {"Downloading"});
  cairo_surface_destroy(page);
  cairo_surface_destroy(cut);
  cairo_surface_destroy(whole);
  unlink(screen.c_str());
  unlink((dir + "/overlay-main-only.png").c_str());
}

}  // namespace
