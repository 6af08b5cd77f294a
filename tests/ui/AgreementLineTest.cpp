#include "ui/AgreementLine.h"

#include <gtest/gtest.h>

#include <string>

#include "ui/toolkit/headless/HeadlessMetrics.h"

using namespace qevwnd;

namespace {

// Widths as the toolkit measures them: texts of n plain characters in a 12-pixel font.
int Measured(int chars) {
  ui::CHeadlessMetrics metrics;
  ui::FontDesc font;
  font.size = 12;
  return metrics.Measure(font, std::wstring(static_cast<size_t>(chars), L'a')).cx;
}

TEST(AgreementLine, WrapsAtItsThresholds) {
  // 6 pixels a character: lead 40, privacy 10, joiner 2, eula 10 characters are
  // 240 + 60 + 12 + 60 = 372 pixels, plus 36 = 408 without a tail.
  struct Case {
    const char* what;
    AgreementWidths w;
    int total, first, second;
    bool split;
    bool privacyOnFirstLine;
  } cases[] = {
      {"479 stays on one line", {Measured(40), Measured(10), Measured(2), Measured(10), 66}, 479, 479, 0, false, true},
      {"480 wraps", {Measured(40), Measured(10), Measured(2), Measured(10), 67}, 480, 261, 214, false, false},
      // privacy 240 + joiner 12 + eula 60 + 10 + tail + 5
      {"a second line of 480 keeps the privacy link on it", {Measured(3), Measured(40), Measured(2), Measured(10), 153},
       524, 39, 480, false, false},
      {"a second line of 481 moves the privacy link up", {Measured(3), Measured(40), Measured(2), Measured(10), 154},
       525, 284, 236, true, true},
  };
  for (const Case& c : cases) {
    const AgreementPlacement p = PlaceAgreementLine(c.w);
    EXPECT_EQ(p.total, c.total) << c.what;
    EXPECT_EQ(p.first, c.first) << c.what;
    EXPECT_EQ(p.second, c.second) << c.what;
    EXPECT_EQ(p.split, c.split) << c.what;
    EXPECT_EQ(p.privacy.y == p.lead.y, c.privacyOnFirstLine) << c.what;
  }
}

TEST(AgreementLine, PlacesEachPartAfterTheOther) {
  AgreementWidths w{Measured(20), Measured(10), Measured(2), Measured(10), Measured(5)};
  AgreementPlacement p = PlaceAgreementLine(w);
  // total = 120 + 60 + 12 + 60 + 36 + 30 + 5 = 323: one line at y 330.
  EXPECT_EQ(p.total, 323);
  EXPECT_EQ(p.checkBox, (ui::Point{(600 - 323) / 2, 330}));
  EXPECT_EQ(p.lead, (ui::Point{138 + 21, 330}));
  EXPECT_EQ(p.privacy, (ui::Point{138 + 21 + 120 + 5, 330}));
  EXPECT_EQ(p.joiner, (ui::Point{284 + 60 + 5, 330}));
  EXPECT_EQ(p.eula, (ui::Point{349 + 12 + 5, 330}));
  EXPECT_EQ(p.tail, (ui::Point{349 + 12 + 60 + 10, 330}));

  // Split: the lead and the privacy link on the first line, the rest 20 pixels below.
  w = {Measured(40), Measured(60), Measured(2), Measured(10), Measured(10)};
  p = PlaceAgreementLine(w);
  ASSERT_TRUE(p.split);
  EXPECT_EQ(p.checkBox.y, 320);
  EXPECT_EQ(p.joiner.y, 340);
  EXPECT_EQ(p.joiner.x, (600 - p.second) / 2);

  // An empty tail is hidden and adds nothing.
  p = PlaceAgreementLine({Measured(20), Measured(10), Measured(2), Measured(10), 0});
  EXPECT_FALSE(p.showTail);
  EXPECT_EQ(p.total, 288);
}

}  // namespace
