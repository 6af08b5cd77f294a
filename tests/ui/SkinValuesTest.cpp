/*
 * Checks the toolkit's value parsers one input at a time: colours, rectangles, sizes, booleans,
 * alignment and image descriptions, the brace markup that turns text into styled runs, and the
 * fixed advances of the headless text metrics. Each table pairs an input with the result expected,
 * and failing parses are also checked to leave their output untouched.
 */
#include "ui/toolkit/SkinValues.h"

#include <gtest/gtest.h>

#include "ui/toolkit/Markup.h"
#include "ui/toolkit/headless/HeadlessMetrics.h"

using namespace ui;

namespace {

// Helpers that build an expected ImageDesc in which only the named fields differ from the default.
ImageDesc Img(const wchar_t* file, Rect corner = Rect{}) {
  ImageDesc d;
  d.file = file;
  d.corner = corner;
  return d;
}
ImageDesc WithDest(ImageDesc d, Rect dest) {
  d.hasDest = true;
  d.dest = dest;
  return d;
}
ImageDesc WithFade(ImageDesc d, int fade) {
  d.fade = fade;
  return d;
}
ImageDesc Res(int id, const wchar_t* type) {
  ImageDesc d;
  d.resId = id;
  d.resType = type;
  return d;
}

TEST(SkinValues, Colours) {
  struct Case {
    const wchar_t* text;
    bool ok;
    Color value;
  } cases[] = {
      {L"#ff7a7b7f", true, 0xFF7A7B7F},
      {L"#7a7b7f", true, 0xFF7A7B7F},   // six digits: opaque
      {L"#007A7B7F", true, 0x007A7B7F},  // alpha kept, upper case digits
      {L"#80FFFFFF", true, 0x80FFFFFF},
      {L"0xFF1398F0", true, 0xFF1398F0},
      {L" #123456 ", true, 0xFF123456},
      {L"#12345", false, 0},
      {L"#1234567", false, 0},
      {L"#12345g", false, 0},
      {L"123456", false, 0},
      {L"", false, 0},
  };
  for (const Case& c : cases) {
    // Preset, so a failed parse can be shown to leave out unchanged.
    Color out = 0xDEADBEEF;
    EXPECT_EQ(ParseColor(c.text, out), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? c.value : 0xDEADBEEF) << c.text;
  }
}

TEST(SkinValues, RectsSizesAndFlags) {
  Rect rc;
  EXPECT_TRUE(ParseRect(L"174,404,442,428", rc));
  EXPECT_EQ(rc, (Rect{174, 404, 442, 428}));
  // Fewer than four values are allowed and the rest become 0. More than four values, an empty
  // field, or a value out of int range are refused.
  EXPECT_TRUE(ParseRect(L"-2, 3", rc));
  EXPECT_EQ(rc, (Rect{-2, 3, 0, 0}));
  EXPECT_FALSE(ParseRect(L"1,2,3,4,5", rc));
  EXPECT_FALSE(ParseRect(L"1,,3", rc));
  EXPECT_FALSE(ParseRect(L"99999999999,0,0,0", rc));  // no overflow into a small number
  Size s;
  EXPECT_TRUE(ParseSize(L"600,400", s));
  EXPECT_EQ(s, (Size{600, 400}));
  EXPECT_FALSE(ParseSize(L"600", s));
  bool b = false;
  // Upper case TRUE is accepted, as is 0, but yes is refused.
  EXPECT_TRUE(ParseBool(L"TRUE", b) && b);
  EXPECT_TRUE(ParseBool(L"0", b) && !b);
  EXPECT_FALSE(ParseBool(L"yes", b));
  // The second argument is the starting alignment. center replaces only its horizontal part, so
  // ALIGN_VCENTER survives; with 0, both parts come from the text.
  EXPECT_EQ(ParseAlign(L"center", ALIGN_LEFT | ALIGN_VCENTER), ALIGN_CENTER | ALIGN_VCENTER);
  EXPECT_EQ(ParseAlign(L"right,bottom", 0), ALIGN_RIGHT | ALIGN_BOTTOM);
}

TEST(SkinValues, ImageDescriptions) {
  struct Case {
    const wchar_t* text;
    bool ok;
    ImageDesc want;
  } cases[] = {
      {L"down.png", true, Img(L"down.png")},
      {L"file='btn_normal.png' corner='20,0,20,0'", true, Img(L"btn_normal.png", {20, 0, 20, 0})},
      {L"file='icon.png' dest='0,0,16,16'", true, WithDest(Img(L"icon.png"), {0, 0, 16, 16})},
      {L"file=\"a b.png\" fade='128'", true, WithFade(Img(L"a b.png"), 128)},
      {L"res='136' restype='PNG'", true, Res(136, L"PNG")},
      {L"file='x.png' mask='#ff00ff' xtiled='true'", true, Img(L"x.png")},  // unknown keys ignored
      {L"", true, ImageDesc()},  // removes the image
      {L"file='x.png' corner='1,2'", true, Img(L"x.png", {1, 2, 0, 0})},
      {L"file='x.png", false, ImageDesc()},
      {L"file=x.png", false, ImageDesc()},
      {L"corner='1,1,1,1'", false, ImageDesc()},  // no image at all
      {L"file='x.png' corner='-1,0,0,0'", false, ImageDesc()},
      {L"res='abc'", false, ImageDesc()},
  };
  for (const Case& c : cases) {
    ImageDesc out;
    // out.file is set beforehand so a refused description can be shown to leave out untouched.
    out.file = L"untouched";
    EXPECT_EQ(ParseImageDesc(c.text, out), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(out, c.want) << c.text;
    else EXPECT_EQ(out.file, L"untouched") << c.text;
  }
}

TEST(Markup, Spans) {
  const Color grey = 0xFF7A7B7F;
  struct Case {
    const wchar_t* text;
    // Run initialisers are in this order: text, font (-1 for none), hasColor, color, underline,
    // link.
    std::vector<TextRun> want;
  } cases[] = {
      {L"plain", {{L"plain"}}},
      {L"{f 1}{u}{l}{c #7a7b7f}隐私政策{/c}{/l}{/u}{/f}", {{L"隐私政策", 1, true, grey, true, true}}},
      {L"a{u}b{/u}c", {{L"a"}, {L"b", -1, false, 0, true}, {L"c"}}},
      {L"{f 2}x{f 3}y{/f}z{/f}w", {{L"x", 2}, {L"y", 3}, {L"z", 2}, {L"w"}}},
      {L"{c #ff0000}r{c #00ff00}g{/c}r{/c}", {{L"r", -1, true, 0xFFFF0000}, {L"g", -1, true, 0xFF00FF00}, {L"r", -1, true, 0xFFFF0000}}},
      {L"line{n}two", {{L"line\ntwo"}}},
      // Not markup: kept as typed.
      {L"{b}bold{/b}", {{L"{b}bold{/b}"}}},
      {L"{c red}x{/c}", {{L"{c red}x"}}},
      {L"50% {off", {{L"50% {off"}}},
      {L"{/u}{/l}{/f}{/c}x", {{L"x"}}},
      {L"", {}},
  };
  for (const Case& c : cases) {
    // Unknown tags are kept as typed. Closing tags with nothing open are dropped, and a closing f
    // tag returns to the enclosing font, as the z run shows.
    EXPECT_EQ(ParseMarkup(c.text), c.want) << c.text;
  }
  // PlainText joins the runs' text with all markup removed.
  EXPECT_EQ(PlainText(ParseMarkup(L"{f 1}{l}隐私政策{/l}{/f} and {u}EULA{/u}")), L"隐私政策 and EULA");
}

TEST(HeadlessMetrics, FixedAdvancesWiderForCjk) {
  // Headless widths are fixed. At size 12, Latin is 6 px per character and CJK 12 px, with a line
  // height of 16. At bold 14, each character is 8 px and a line is 18 px. The multi-line case is 4
  // x 6 = 24 wide with two lines of 16, and empty text still has one line.
  CHeadlessMetrics m;
  FontDesc f12;
  f12.size = 12;
  FontDesc bold14;
  bold14.size = 14;
  bold14.bold = true;
  struct Case {
    const FontDesc& font;
    const wchar_t* text;
    Size want;
  } cases[] = {
      {f12, L"", {0, 16}},
      {f12, L"Install", {42, 16}},
      {f12, L"安装", {24, 16}},
      {f12, L"a安", {18, 16}},
      {f12, L"ab\nabcd", {24, 32}},
      {bold14, L"OK", {16, 18}},
  };
  for (const Case& c : cases) EXPECT_EQ(m.Measure(c.font, c.text), c.want) << c.text;

  // Wrapped: words stay whole, CJK breaks anywhere, an over-long word breaks by characters.
  EXPECT_EQ(m.MeasureWrapped(f12, L"aaa bbb", 100), 16);
  // At 30 px "aaa " (24 px) fits, but "aaa bbb" (42 px) does not.
  EXPECT_EQ(m.MeasureWrapped(f12, L"aaa bbb", 30), 32);   // "aaa " then "bbb"
  EXPECT_EQ(m.MeasureWrapped(f12, L"安装安装安装", 36), 32);  // 3 + 3 characters
  EXPECT_EQ(m.MeasureWrapped(f12, L"abcdefghij", 24), 48);   // 4 + 4 + 2 characters
  // The empty middle line counts, so three lines give 3 x 16 = 48.
  EXPECT_EQ(m.MeasureWrapped(f12, L"a\n\nb", 100), 48);
}

}  // namespace
