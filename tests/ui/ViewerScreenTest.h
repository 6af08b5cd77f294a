#pragma once
// A test on a private screen with qev-skinview on it: the screen is started (the test fails
// when there is none), the viewer asked to quit cleanly at the end, and clicks made
// with xdotool at a shown control's centre.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "ScreenSession.h"

namespace uitest {

class ViewerScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!m_x.Start(why)) FAIL() << "no screen for this test: " << why;
  }
  void TearDown() override {
    if (m_viewer.Running()) {
      EXPECT_EQ(m_viewer.Quit(), 0) << "qev-skinview did not end cleanly (see its standard error)";
    }
  }
  // The screen point at the centre of a control.
  std::pair<std::string, std::string> Centre(const std::string& name) {
    const ShownControl& c = m_viewer.controls.at(name);
    return {std::to_string(m_viewer.window.left + (c.rc.left + c.rc.right) / 2),
            std::to_string(m_viewer.window.top + (c.rc.top + c.rc.bottom) / 2)};
  }
  bool ClickOn(const std::string& name) {
    const auto [x, y] = Centre(name);
    return XdoTool(m_x, {"mousemove", "--sync", x, y, "click", "1"});
  }

  XvfbServer m_x;
  SkinViewer m_viewer;
};

}  // namespace uitest
