// The message box and the install confirmation on a real screen (Xvfb): each form as the
// installer fills it, photographed into build/screenshots/ and read back (its texts and
// buttons through OCR; its read-only folder field without a caret when the keyboard is in it),
// and one prompt answered by a real click.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ScreenSession.h"
#include "ScreenText.h"
#include "support/Sandbox.h"

namespace {

std::string ShotPath(const std::string& name) {
  const std::string dir = std::string(QEV_BIN_DIR) + "/../screenshots";
  mkdir(dir.c_str(), 0755);
  return dir + "/" + name + ".png";
}

class DialogsOnScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!m_x.Start(why)) FAIL() << "no screen for this test: " << why;
  }
  bool Open(const std::string& box) {
    std::string why;
    m_viewer = std::make_unique<uitest::SkinViewer>();
    const bool ok = m_viewer->StartProgram(m_x,
                                       {qevtest::BinPath("qev-boxview"), "--skin-dir", qevtest::SourcePath("data/skin"),
                                        "--lang", qevtest::SourcePath("data/lang.xml"), "--box", box},
                                       box, why);
    EXPECT_TRUE(ok) << why;
    return ok;
  }
  bool Click(const std::string& control) {
    const auto it = Box().controls.find(control);
    if (it == Box().controls.end()) return false;
    const ui::Rect& rc = it->second.rc;
    return uitest::XdoTool(m_x, {"mousemove", "--sync", std::to_string(Box().window.left + (rc.left + rc.right) / 2),
                                 std::to_string(Box().window.top + (rc.top + rc.bottom) / 2), "click", "1"});
  }

  uitest::SkinViewer& Box() { return *m_viewer; }
  // A shot of the dialog as build/screenshots/dialog-<name>.png.
  std::string Shot(const std::string& name) {
    const std::string path = ShotPath("dialog-" + name);
    Box().Send("shot " + path);
    EXPECT_EQ(Box().WaitFor("shot "), "shot " + path + " ok");
    return path;
  }
  // The inside of a shown control: its frame and a pixel of the text padding left out.
  ui::Rect Inside(const std::string& control) {
    const ui::Rect& rc = Box().controls.at(control).rc;
    return {rc.left + 3, rc.top + 3, rc.right - 3, rc.bottom - 3};
  }

  uitest::XvfbServer m_x;
  std::unique_ptr<uitest::SkinViewer> m_viewer;
};

// Every form, as the user sees it: its size follows its texts, it shows the controls of its
// form and reads as the installer filled it; a read-only folder field with the keyboard in it
// shows no caret.
TEST_F(DialogsOnScreenTest, EveryFormPaints) {
  struct Case {
    const char* box;
    int width;
    std::vector<std::string> shown, hidden;
    std::vector<std::string> texts;               // read anywhere in the dialog
    std::map<std::string, std::string> labels;  // read on the control, as one line
  } cases[] = {
      {"running", 476, {"lab_icon", "lbl_title", "edit_content", "btn_ok", "btn_cancel"}, {"btn_close", "edit_path"},
       {"Warning", "lumen is running. Please close it before the installation continues, or let the installer close it for you."},
       {{"btn_ok", "Close it for me"}, {"btn_cancel", "I have closed it"}}},
      {"disk", 476, {"lab_icon", "edit_content", "lbl_folder_bk", "edit_path", "btn_browse", "btn_ok", "btn_cancel"},
       {"btn_close", "btn_gray"},
       {"Not enough disk space", "There is not enough free space on the disk. Please choose another folder or free up some disk space."},
       {{"edit_path", "/data/apps/Corvane/Lumen/"}, {"btn_ok", "Continue installing"}, {"btn_cancel", "Clean up disk"}}},
      {"stop", 248, {"lab_icon", "btn_close", "btn_ok", "btn_cancel"}, {"edit_path", "btn_gray"},
       {"Warning", "Are you sure you want to quit the installation?"}, {{"btn_ok", "OK"}, {"btn_cancel", "Cancel"}}},
      {"notice", 248, {"lbl_title", "btn_ok", "btn_gray"}, {"lab_icon", "btn_close", "edit_content"},
       {"This version or a newer one is already installed. Do you want to install it again?"},
       {{"btn_ok", "OK"}, {"btn_gray", "Cancel"}}},
      {"confirm", 450, {"lab_icon", "lbl_title", "edit_path", "btn_browse", "btn_install"}, {},
       {"The product will be installed in this folder. You can change it now."},
       {{"edit_path", "/opt/Corvane/Lumen/"}, {"btn_install", "Install now"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    if (!Open(c.box)) continue;
    EXPECT_EQ(Box().window.Width(), c.width);
    for (const std::string& name : c.shown) EXPECT_TRUE(Box().controls.count(name)) << name;
    for (const std::string& name : c.hidden) EXPECT_FALSE(Box().controls.count(name)) << name;
    const std::string path = Shot(c.box);
    std::string why;
    const std::string reading = uitest::OcrText(path, why);
    EXPECT_EQ(why, "");
    for (const std::string& text : c.texts) EXPECT_TRUE(uitest::Shows(reading, text)) << text << " in\n" << reading;
    EXPECT_EQ(uitest::WrongLabels(path, Box().controls, c.labels), "") << path;
    if (Box().controls.count("edit_path")) {
      // The folder row with the keyboard in it: still one frame, the painted one, and no
      // caret. Two shots half of GTK's 1.2 s blink apart, so a blinking caret is on in one.
      const ui::Rect field = Inside("edit_path");
      ASSERT_TRUE(Click("edit_path"));
      const std::string focused = Shot(std::string(c.box) + "-focused");
      usleep(600000);
      const std::string later = Shot(std::string(c.box) + "-focused-later");
      EXPECT_EQ(uitest::DifferingPixels(path, focused, field), 0) << "a caret in the read-only field: " << focused;
      EXPECT_EQ(uitest::DifferingPixels(path, later, field), 0) << "a caret in the read-only field: " << later;
      // The keyboard was in the field: select-all marks its text.
      ASSERT_TRUE(uitest::XdoTool(m_x, {"key", "ctrl+a"}));
      const std::string selected = Shot(std::string(c.box) + "-selected");
      EXPECT_GT(uitest::DifferingPixels(path, selected, field), 100) << "the click did not focus the field: " << selected;
    }
    EXPECT_EQ(Box().Quit(), 0);
  }
}

// A real click on "I have closed it" answers 2; the confirmation's button answers 1.
TEST_F(DialogsOnScreenTest, PromptAnsweredByARealClick) {
  struct Case {
    const char* box;
    const char* button;
    const char* result;
  } cases[] = {{"running", "btn_cancel", "result 2"}, {"stop", "btn_ok", "result 1"}, {"confirm", "btn_install", "result 1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    if (!Open(c.box)) continue;
    ASSERT_TRUE(Click(c.button));
    EXPECT_EQ(Box().WaitFor("result "), c.result);
    EXPECT_EQ(Box().Quit(), 0);
  }
}

}  // namespace
