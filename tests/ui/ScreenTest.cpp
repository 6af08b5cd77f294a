// The skins on a real screen (a private Xvfb per test): they open, paint something a
// person would recognise (their texts read back through OCR), take clicks and typed text (CJK
// included) through the GTK backend. Screenshots land in build/screenshots/.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "MainSkinRects.h"
#include "ScreenSession.h"
#include "ScreenText.h"
#include "ViewerScreenTest.h"
#include "platform/TextConv.h"
#include "support/Sandbox.h"

using namespace uitest;

namespace {

std::string ScreenshotPath(const std::string& skin) {
  const std::string dir = std::string(QEV_BIN_DIR) + "/../screenshots";
  mkdir(dir.c_str(), 0755);
  return dir + "/" + skin.substr(0, skin.find('.')) + ".png";
}

bool PixelAt(const std::string& png, int x, int y, uint32_t& rgb) { return Png(png).Pixel(x, y, rgb); }

int Brightness(uint32_t rgb) { return int((rgb >> 16) & 0xFF) + int((rgb >> 8) & 0xFF) + int(rgb & 0xFF); }

struct PixelCensus {
  int width = 0;
  int height = 0;
  size_t colours = 0;
  double mostCommonShare = 1.0;  // share of the most frequent colour
};

bool Census(const std::string& png, PixelCensus& out) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return false;
  }
  out.width = cairo_image_surface_get_width(s);
  out.height = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  std::map<uint32_t, size_t> counts;
  for (int y = 0; y < out.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < out.width; ++x) ++counts[row[x] & 0xFFFFFFu];
  }
  size_t top = 0;
  for (const auto& [c, n] : counts) top = std::max(top, n);
  out.colours = counts.size();
  out.mostCommonShare = double(top) / (double(out.width) * out.height);
  cairo_surface_destroy(s);
  return true;
}

class ScreenTest : public ViewerScreenTest {
 protected:
  // Opens the skin; fails the test when it does not come up.
  bool Open(const std::string& skin, bool web = false) {
    std::string why;
    const bool ok = m_viewer.Start(m_x, skin, web, why);
    EXPECT_TRUE(ok) << why;
    return ok;
  }
  void NeedXdoTool() {
    if (access("/usr/bin/xdotool", X_OK) != 0) FAIL() << "xdotool is not installed (scripts/bootstrap installs it)";
  }
  // A point in window coordinates (for controls shown after the window came up).
  bool ClickAtClient(int x, int y) {
    return XdoTool(m_x, {"mousemove", "--sync", std::to_string(m_viewer.window.left + x),
                         std::to_string(m_viewer.window.top + y), "click", "1"});
  }
};

struct SkinCase {
  const char* file;
  int width;
  int height;
  bool web;
  std::vector<std::string> texts;               // the skin's own texts, read anywhere
  std::map<std::string, std::string> labels;  // read on the control, as one line
};

void PrintTo(const SkinCase& c, std::ostream* os) { *os << c.file; }

class SkinOnScreen : public ScreenTest, public ::testing::WithParamInterface<SkinCase> {};

TEST_P(SkinOnScreen, OpensAndPaintsItself) {
  const SkinCase& c = GetParam();
  if (!Open(c.file, c.web)) return;
  EXPECT_EQ(m_viewer.window.Width(), c.width);
  EXPECT_EQ(m_viewer.window.Height(), c.height);
  const std::string path = ScreenshotPath(c.file);
  m_viewer.Send("shot " + path);
  EXPECT_EQ(m_viewer.WaitFor("shot "), "shot " + path + " ok");
  PixelCensus census;
  ASSERT_TRUE(Census(path, census)) << path;
  EXPECT_EQ(census.width, c.width);
  EXPECT_EQ(census.height, c.height);
  // A painted skin has text and images: many colours, and no single colour covers it all.
  EXPECT_GT(census.colours, 40u) << path;
  EXPECT_LT(census.mostCommonShare, 0.97) << path;
  std::string why;
  const std::string reading = OcrText(path, why);
  EXPECT_EQ(why, "");
  for (const std::string& text : c.texts) EXPECT_TRUE(Shows(reading, text)) << path << " lacks " << text << "; it reads:\n" << reading;
  EXPECT_EQ(WrongLabels(path, m_viewer.controls, c.labels), "") << path;
}

INSTANTIATE_TEST_SUITE_P(
    EverySkin, SkinOnScreen,
    ::testing::Values(
        SkinCase{"skin.xml", 600, 400, true, {"Corvane Lumen", "Light, fast and ready in a minute"},
                 {{"btn_install", "Install now"}, {"btn_privacy", "Privacy Policy"}, {"btn_eula", "License Agreement"}}},
        SkinCase{"messagebox.xml", 248, 248, false, {"Notice"}, {{"btn_ok", "OK"}}},
        // Its title is laid out by the dialog, which the bare skin lacks: too long for one row.
        SkinCase{"installconfirm.xml", 450, 166, false, {}, {{"edit_path", "/opt/Corvane/Lumen/"}, {"btn_install", "Install (10s)"}}},
        SkinCase{"privacybox.xml", 248, 244, false,
                 {"Before you install", "Please read and agree to the terms below to continue the installation."},
                 {{"btn_agree_install", "Agree and install"}}},
        SkinCase{"redeembox.xml", 288, 344, false, {"We only use it to send your offer."},
                 {{"btn_ok", "Continue installing"}, {"btn_cancel", "Give up"}}},
        SkinCase{"mask.xml", 600, 330, false, {"The download goes on while you wait."}, {}},
        SkinCase{"selectfolder.xml", 320, 200, false, {"Choose a folder", "The product and its data will be kept here."},
                 {{"edit_path", "/opt/"}, {"btn_ok", "OK"}, {"btn_cancel", "Cancel"}}}),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           return n.substr(0, n.find('.'));
                         });

// The main window's other pages, as its logic will set them up.
TEST_F(ScreenTest, MainSkinPagesPaint) {
  if (!Open("skin.xml")) return;
  const struct {
    const char* page;
    std::vector<std::string> commands;
    std::vector<std::string> texts;  // the page reads them
    const char* gone;                // the page before's text, no longer shown
  } pages[] = {
      {"skin-download",
       {"visible lay_before 0", "visible lay_caption 0", "visible lay_download 1", "set progress_download value 46",
        "set lbl_progress_tip text Downloading Corvane Lumen", "set lbl_progress_value text 46.20%",
        "set lbl_wait_for_time_tip text About two minutes left"},
       {"Downloading Corvane Lumen", "46.20%", "About two minutes left"},
       "Light, fast and ready in a minute"},
      {"skin-settings",
       {"visible lay_download 0", "visible lay_caption 1", "visible lay_before 1", "resize 600,472",
        "visible lbl_install_dir 1", "visible lbl_folder_bk 1", "visible edit_install_dir 1",
        "set edit_install_dir text /opt/Corvane/Lumen/", "visible btn_select_dir 1", "visible line_select_dir 1",
        "visible cbx_ext_install 1", "set cbx_ext_install text Also install Corvane Lens", "visible btn_downIcon 0",
        "visible btn_upIcon 1"},
       {"Corvane Lumen", "Install to", "/opt/Corvane/Lumen/", "Browse", "Also install Corvane Lens"},
       "Downloading Corvane Lumen"},
      {"skin-failed",
       {"resize 600,400", "visible lay_before 0", "visible lay_failed 1", "set lbl_title text Corvane Lumen",
        "set lbl_tip1 text Please check the following and try again:", "set lbl_tip2 text 1. The network connection",
        "set lbl_tip3 text 2. Free space on the disk", "set lbl_tip4 text 3. Run the installer once more",
        "set btn_download_pkg text Download the full package instead",
        "set lbl_contact text Leave a contact and we will help you", "set edit_contact tipvalue E-mail or phone",
        "set edit_remark tipvalue What happened? (optional)", "set btn_help text Get help"},
       {"The installation did not finish", "Please check the following and try again", "1. The network connection",
        "2. Free space on the disk", "3. Run the installer once more", "Download the full package instead",
        "Leave a contact and we will help you", "What happened? (optional)", "Get help", "Send report"},
       "Also install Corvane Lens"},
      {"skin-finished", {"visible lay_failed 0", "visible lay_after 1"}, {"Installation complete"},
       "The installation did not finish"},
  };
  for (const auto& p : pages) {
    for (const std::string& c : p.commands) m_viewer.Send(c);
    const std::string path = ScreenshotPath(std::string(p.page) + ".png");
    m_viewer.Send("shot " + path);
    ASSERT_EQ(m_viewer.WaitFor("shot "), "shot " + path + " ok");
    PixelCensus census;
    ASSERT_TRUE(Census(path, census)) << path;
    EXPECT_GT(census.colours, 40u) << path;
    EXPECT_LT(census.mostCommonShare, 0.97) << path;
    std::string why;
    std::string reading = OcrText(path, why);
    if (why.empty()) reading += "\n" + OcrText(path, why, {}, OcrMode::kPageInverted);
    EXPECT_EQ(why, "");
    for (const std::string& text : p.texts) EXPECT_TRUE(Shows(reading, text)) << path << " lacks " << text << "; it reads:\n" << reading;
    EXPECT_FALSE(Shows(reading, p.gone)) << path << " still shows " << p.gone;
  }
  // The download page's bar is as full as its value, 46; the finished page's button reads.
  EXPECT_NEAR(FilledShare(Png(ScreenshotPath("skin-download.png")), mainskin::kProgressBar), 0.46, 0.01);
  EXPECT_EQ(WrongLabels(ScreenshotPath("skin-finished.png"), {{"btn_run", {"Button", mainskin::kRunButton}}},
                        {{"btn_run", "Start now"}}),
            "");
  // The failed page's contact edit is a real widget: hidden with its page, it leaves nothing.
  const Png finished(ScreenshotPath("skin-finished.png"));
  for (int x = 24; x < 190; x += 3) {
    for (int y = 236; y < 264; y += 3) {
      uint32_t rgb = 0;
      ASSERT_TRUE(finished.Pixel(x, y, rgb));
      ASSERT_EQ(rgb, 0xFFFFFFu) << "at " << x << "," << y;
    }
  }
}

TEST_F(ScreenTest, ClickOnAButtonArrivesAsClick) {
  NeedXdoTool();
  if (!Open("messagebox.xml")) return;
  ASSERT_TRUE(ClickOn("btn_ok"));
  EXPECT_EQ(m_viewer.WaitFor("notify click "), "notify click btn_ok 0");
  ASSERT_TRUE(ClickOn("btn_cancel"));
  EXPECT_EQ(m_viewer.WaitFor("notify click "), "notify click btn_cancel 0");
  // Beside every control: no click.
  ASSERT_TRUE(XdoTool(m_x, {"mousemove", "--sync", std::to_string(m_viewer.window.left + 4),
                            std::to_string(m_viewer.window.top + 120), "click", "1"}));
  ASSERT_TRUE(ClickOn("btn_ok"));
  EXPECT_EQ(m_viewer.WaitFor("notify click "), "notify click btn_ok 0");
}

TEST_F(ScreenTest, TypedTextReachesTheEditAndReadsBack) {
  NeedXdoTool();
  if (!Open("redeembox.xml")) return;
  ASSERT_TRUE(ClickOn("edit_email"));
  EXPECT_EQ(m_viewer.WaitFor("notify setfocus "), "notify setfocus edit_email 0");
  const std::string typed = "张三 li@例子.cn";
  ASSERT_TRUE(XdoTool(m_x, {"type", "--delay", "40", typed}));
  std::string last;
  for (std::string line; !(line = m_viewer.WaitFor("text edit_email ", 5000)).empty();) {
    last = line;
    if (line == "text edit_email " + typed) break;
  }
  EXPECT_EQ(last, "text edit_email " + typed);
  m_viewer.Send("text edit_email");
  EXPECT_EQ(m_viewer.WaitFor("text edit_email "), "text edit_email " + typed);
}

// Selection and the clipboard work in the real edits, the rich one included.
TEST_F(ScreenTest, CopyFromOneEditAndPasteIntoAnother) {
  NeedXdoTool();
  if (!Open("skin.xml")) return;
  m_viewer.Send("visible lay_before 0");
  m_viewer.Send("visible lay_failed 1");
  m_viewer.Send("sync");
  ASSERT_FALSE(m_viewer.WaitFor("synced").empty());
  const std::string typed = "ask 李四 at +86";
  ASSERT_TRUE(ClickAtClient(300, 250));  // edit_contact of the failed page
  // xdotool types a character that is not on the keyboard map by remapping a spare key, and
  // on a loaded machine the server may see the next one before the map changed: the source
  // is typed again until it holds the whole text, since the clipboard is what is tested here.
  std::string source;
  for (int attempt = 0; attempt < 3 && source != "text edit_contact " + typed; ++attempt) {
    if (attempt > 0) {
      ASSERT_TRUE(XdoTool(m_x, {"key", "--delay", "60", "ctrl+a", "BackSpace"}));
    }
    ASSERT_TRUE(XdoTool(m_x, {"type", "--delay", "60", typed}));
    // The edit's changes come as lines, then the answer to the question; the last one counts.
    m_viewer.Send("text edit_contact");
    for (std::string line; source != "text edit_contact " + typed &&
                           !(line = m_viewer.WaitFor("text edit_contact ", 2000)).empty();) {
      source = line;
    }
  }
  ASSERT_EQ(source, "text edit_contact " + typed);
  ASSERT_TRUE(XdoTool(m_x, {"key", "--delay", "60", "ctrl+a", "ctrl+c"}));
  ASSERT_TRUE(ClickAtClient(300, 300));  // edit_remark
  ASSERT_TRUE(XdoTool(m_x, {"key", "--delay", "60", "ctrl+v"}));
  std::string last;
  for (std::string line; last != "text edit_remark " + typed && !(line = m_viewer.WaitFor("text edit_remark ", 5000)).empty();) {
    last = line;
  }
  EXPECT_EQ(last, "text edit_remark " + typed);
  m_viewer.Send("text edit_contact");
  EXPECT_EQ(m_viewer.WaitFor("text edit_contact "), "text edit_contact " + typed);
}

// Where a compositor runs, corners are rounded by transparency and a shadow lies around the
// window, outside the area that takes input.
TEST_F(ScreenTest, WithACompositorCornersAreRoundAndTheWindowCastsAShadow) {
  std::string why;
  if (!m_x.StartCompositor(why)) FAIL() << "no compositor on the screen: " << why;
  if (!Open("messagebox.xml")) return;
  ASSERT_TRUE(m_viewer.Composited()) << "the viewer saw no compositor";
  const std::string shot = ScreenshotPath("composited-screen.png");
  ASSERT_TRUE(CaptureScreen(m_x, shot));
  const ui::Rect& w = m_viewer.window;
  uint32_t corner = 0, inside = 0, shadow = 0, far = 0;
  ASSERT_TRUE(PixelAt(shot, w.left, w.top, corner));
  ASSERT_TRUE(PixelAt(shot, w.left + w.Width() / 2, w.top + 4, inside));
  ASSERT_TRUE(PixelAt(shot, w.left + w.Width() / 2, w.bottom + 2, shadow));
  ASSERT_TRUE(PixelAt(shot, w.left + w.Width() / 2, w.bottom + 60, far));
  EXPECT_EQ(inside, 0xFFFFFFu);
  EXPECT_EQ(corner, far) << "the corner pixel is the screen behind the window";
  EXPECT_LT(Brightness(shadow) + 15, Brightness(far)) << "the shadow darkens the screen below the window";
  ASSERT_TRUE(ClickOn("btn_ok"));  // the shadow margin does not shift input
  EXPECT_EQ(m_viewer.WaitFor("notify click "), "notify click btn_ok 0");
}

// The page bridge on a real web view: the page calls the host synchronously and gets its
// answer back in the same call.
TEST_F(ScreenTest, PageCallsTheHostThroughTheBridge) {
  if (!Open("skin.xml", true)) return;
  EXPECT_EQ(m_viewer.WaitFor("web-complete web_license ", 15000), "web-complete web_license about:blank");
  const std::string page =
      "data:text/html,<script>var a = window.external.CVClientFunction('ping');"
      "window.external.CVClientFunction('got ' %2B a);</script>";
  m_viewer.Send("navigate web_license " + page);
  EXPECT_EQ(m_viewer.WaitFor("web-call web_license ", 15000), "web-call web_license ping");
  EXPECT_EQ(m_viewer.WaitFor("web-call web_license ", 5000), "web-call web_license got echo:ping");
}

// No frame goes to a local file, whoever asks: the host's own address or a page.
TEST_F(ScreenTest, WebViewsNeverShowLocalFiles) {
  if (!Open("skin.xml", true)) return;
  EXPECT_EQ(m_viewer.WaitFor("web-complete web_license ", 15000), "web-complete web_license about:blank");
  m_viewer.Send("navigate web_license file:///etc/hostname");
  EXPECT_EQ(m_viewer.WaitFor("web-complete web_license file:", 4000), "");
  m_viewer.Send("navigate web_banner data:text/html,<script>location.href='file:///etc/hostname'</script>");
  EXPECT_EQ(m_viewer.WaitFor("web-complete web_banner file:", 4000), "");
  // The views still load pages.
  m_viewer.Send("navigate web_license data:text/html,<p>after</p>");
  EXPECT_EQ(m_viewer.WaitFor("web-complete web_license data:", 15000), "web-complete web_license data:text/html,<p>after</p>");
}

}  // namespace
