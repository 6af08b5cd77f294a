// The message box and the install confirmation on a real screen (Xvfb): each form as the
// installer fills it, photographed into build/screenshots/, and one prompt answered by a
// real click.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "ScreenSession.h"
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

  uitest::XvfbServer m_x;
  std::unique_ptr<uitest::SkinViewer> m_viewer;
};

// Every form, as the user sees it; the window's size follows its texts.
TEST_F(DialogsOnScreenTest, EveryFormPaints) {
  struct Case {
    const char* box;
    int width;
    std::vector<std::string> shown, hidden;
  } cases[] = {
      {"running", 476, {"lab_icon", "lbl_title", "edit_content", "btn_ok", "btn_cancel"}, {"btn_close", "edit_path"}},
      {"disk", 476, {"lab_icon", "edit_content", "lbl_folder_bk", "edit_path", "btn_browse", "btn_ok", "btn_cancel"},
       {"btn_close", "btn_gray"}},
      {"stop", 248, {"lab_icon", "btn_close", "btn_ok", "btn_cancel"}, {"edit_path", "btn_gray"}},
      {"notice", 248, {"lbl_title", "btn_ok", "btn_gray"}, {"lab_icon", "btn_close", "edit_content"}},
      {"confirm", 450, {"lab_icon", "lbl_title", "edit_path", "btn_browse", "btn_install"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    if (!Open(c.box)) continue;
    EXPECT_EQ(Box().window.Width(), c.width);
    for (const std::string& name : c.shown) EXPECT_TRUE(Box().controls.count(name)) << name;
    for (const std::string& name : c.hidden) EXPECT_FALSE(Box().controls.count(name)) << name;
    const std::string path = ShotPath(std::string("dialog-") + c.box);
    Box().Send("shot " + path);
    EXPECT_EQ(Box().WaitFor("shot "), "shot " + path + " ok");
    if (Box().controls.count("edit_path")) {
      // The folder row with the keyboard in it: still one frame, the painted one.
      ASSERT_TRUE(Click("edit_path"));
      const std::string focused = ShotPath(std::string("dialog-") + c.box + "-focused");
      Box().Send("shot " + focused);
      EXPECT_EQ(Box().WaitFor("shot "), "shot " + focused + " ok");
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
