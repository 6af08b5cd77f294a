/*
 * Tests the skin loading path from end to end. BuildSkin turns an XML skin into a SkinDocument of
 * window settings, fonts and a control tree, and can take a ControlFactory for extra element
 * names. ZipArchive and CSkinPackage read skin archives from memory and refuse damaged ones, and
 * DecodePng and CImageCache turn package files or resources into images. The qev-pack tool is also
 * run to pack a folder into a resource bundle that the toolkit reads back. Archives and PNGs are
 * made at test time with libzip and cairo, then single bytes are patched at fixed ZIP or PNG
 * offsets to produce each kind of damage.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>
#include <cairo.h>

#include <cstdio>
#include <functional>

#include "ImageDescs.h"
#include "support/Sandbox.h"
#include "ui/toolkit/Combo.h"
#include "ui/toolkit/Controls.h"
#include "ui/toolkit/ImageCache.h"
#include "ui/toolkit/SkinBuilder.h"
#include "ui/toolkit/SkinPackage.h"
#include "ui/toolkit/WebBrowser.h"
#include "ui/toolkit/ZipArchive.h"

using namespace ui;
using uitest::Img;

namespace {


// Shared skin for the reading tests. Each control carries the attributes the first test checks,
// Gadget is an element with no known class, WebBrowserEx can only be built through WebFactory, and
// sparkle is an attribute the test treats as unknown.
const wchar_t* const kSkin = LR"(<?xml version="1.0" encoding="utf-8"?>
<Window size="600,400" bkcolor="#FFFFFFFF" showshadow="true" shadowcolor="#40000000" shadowsize="6"
        caption="0,0,0,0" roundcorner="8,8" madeup="1">
  <Font id="1" name="Noto Sans" size="14" bold="true" default="true"/>
  <Font id="2" name="Noto Sans CJK SC" size="12" italic="true" underline="true"/>
  <VerticalLayout name="lay_main" bkcolor="#FFF5F7FA" inset="1,2,3,4" childpadding="5">
    <HorizontalLayout name="lay_caption" height="30">
      <Label name="lbl_title" text="T &amp; C" font="2" textcolor="#7a7b7f" align="center" sparkle="yes"/>
      <Button name="btn_close" width="30" normalimage="file='close.png' corner='2,2,2,2'" hotimage="close_hot.png"
              cursor="hand" tooltip="Close"/>
    </HorizontalLayout>
    <Container>
      <CheckBox name="cbx_agree" float="true" pos="10,20,26,36" selected="true"/>
      <Edit name="edit_install_dir" readonly="true" tipvalue="folder" tipvaluecolor="#FF999999"/>
      <RichEdit name="edit_remark" multiline="true" wantreturn="true"/>
      <Combo name="cmb_language" itemtextpadding="10,0,10,0"/>
      <Progress name="progress_download" min="0" max="100" value="40" foreimage="bar.png"/>
      <WebBrowserEx name="web_banner" clsid="{8856F961-340A-11D0-A96B-00C04FD705A2}" delaycreate="false"/>
      <Gadget name="unknown_kind"><Button name="inside_unknown"/></Gadget>
      <Button name="btn_privacy2" showhtml="true" text="{f 1}{u}{l}{c #7a7b7f}隐私政策{/c}{/l}{/u}{/f}"/>
    </Container>
  </VerticalLayout>
</Window>)";

// Maps only the WebBrowserEx element name to a web browser control and returns null for every
// other name. Passing it, or nullptr in its place, is the difference between the first two tests.
ControlFactory WebFactory() {
  return [](std::wstring_view name) -> std::unique_ptr<CControlUI> {
    if (name == L"WebBrowserEx") return std::make_unique<CWebBrowserUI>();
    return nullptr;
  };
}

TEST(SkinReading, WindowFontsAndControls) {
  SkinDocument doc;
  std::string error;
  // Streaming error means the builder's own message shows in the test output when the build fails.
  ASSERT_TRUE(BuildSkin(kSkin, WebFactory(), doc, error)) << error;
  EXPECT_EQ(doc.window.size, (Size{600, 400}));
  EXPECT_TRUE(doc.window.showShadow);
  EXPECT_EQ(doc.window.shadowColor, 0x40000000u);
  EXPECT_EQ(doc.window.roundCorner, (Size{8, 8}));
  ASSERT_EQ(doc.fonts.size(), 2u);
  EXPECT_EQ(doc.defaultFont, 1);
  // fonts is indexed by the id from the XML. The three flags are bold, italic and underline in
  // that order, matching the attributes set on each Font element.
  EXPECT_EQ(doc.fonts[1], (FontDesc{1, L"Noto Sans", 14, true, false, false}));
  EXPECT_EQ(doc.fonts[2], (FontDesc{2, L"Noto Sans CJK SC", 12, false, true, true}));

  CControlUI* root = doc.root.get();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetClass(), L"VerticalLayout");
  auto* main = dynamic_cast<CVerticalLayoutUI*>(root);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->GetInset(), (Rect{1, 2, 3, 4}));
  EXPECT_EQ(main->GetChildPadding(), 5);

  auto* title = dynamic_cast<CLabelUI*>(root->FindControl(L"lbl_title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->GetText(), L"T & C");
  EXPECT_EQ(title->GetFont(), 2);
  // The six digit colour #7a7b7f is read as opaque, which is where the FF alpha byte comes from.
  EXPECT_EQ(title->GetTextColor(), 0xFF7A7B7Fu);
  // Only the low two bits, the horizontal part, are compared, so any vertical alignment bits that
  // are set do not matter.
  EXPECT_EQ(title->GetAlign() & 3u, unsigned{ALIGN_CENTER});

  auto* close = dynamic_cast<CButtonUI*>(root->FindControl(L"btn_close"));
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->GetFixedWidth(), 30);
  // corner='2,2,2,2' inside the quoted description becomes the image's corner rectangle, while the
  // plain hotimage value is a bare file name.
  EXPECT_EQ(close->GetImage(ImageSlot::Normal), Img(L"close.png", {2, 2, 2, 2}));
  EXPECT_EQ(close->GetImage(ImageSlot::Hot).file, L"close_hot.png");
  EXPECT_TRUE(close->IsHandCursor());
  EXPECT_EQ(close->GetToolTip(), L"Close");

  auto* agree = dynamic_cast<CCheckBoxUI*>(root->FindControl(L"cbx_agree"));
  ASSERT_NE(agree, nullptr);
  EXPECT_TRUE(agree->IsFloat());
  EXPECT_TRUE(agree->IsSelected());
  EXPECT_EQ(agree->GetFixedXY(), (Point{10, 20}));
  // A floating control takes pos as left, top, right, bottom. The fixed XY is the top-left corner,
  // and the width is 26 - 10 = 16.
  EXPECT_EQ(agree->GetFixedWidth(), 16);

  auto* dir = dynamic_cast<CEditUI*>(root->FindControl(L"edit_install_dir"));
  ASSERT_NE(dir, nullptr);
  EXPECT_TRUE(dir->IsReadOnly());
  EXPECT_EQ(dir->GetTipValue(), L"folder");
  EXPECT_EQ(dir->GetTipValueColor(), 0xFF999999u);
  auto* remark = dynamic_cast<CRichEditUI*>(root->FindControl(L"edit_remark"));
  ASSERT_NE(remark, nullptr);
  EXPECT_TRUE(remark->WantsReturn());
  auto* combo = dynamic_cast<CComboUI*>(root->FindControl(L"cmb_language"));
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->GetItemTextPadding(), (Rect{10, 0, 10, 0}));
  auto* progress = dynamic_cast<CProgressUI*>(root->FindControl(L"progress_download"));
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->GetValue(), 40);
  EXPECT_EQ(progress->GetImage(ImageSlot::Fore).file, L"bar.png");
  // This control exists only because WebFactory supplied a class for WebBrowserEx.
  EXPECT_NE(dynamic_cast<CWebBrowserUI*>(root->FindControl(L"web_banner")), nullptr);

  // An element nobody knows is skipped with its children; its siblings stay.
  EXPECT_EQ(root->FindControl(L"unknown_kind"), nullptr);
  // The Button nested inside the unknown Gadget is dropped along with it.
  EXPECT_EQ(root->FindControl(L"inside_unknown"), nullptr);
  auto* privacy = root->FindControl(L"btn_privacy2");
  ASSERT_NE(privacy, nullptr);
  // The brace markup of showhtml text becomes a single run, because all four spans open before the
  // text and close after it.
  const std::vector<TextRun> runs = privacy->GetTextRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].text, L"隐私政策");
  EXPECT_TRUE(runs[0].link && runs[0].underline && runs[0].hasColor);
  // Unknown attributes are kept as written and change nothing else.
  EXPECT_EQ(title->GetAttribute(L"sparkle"), L"");
  EXPECT_EQ(close->GetAttribute(L"tooltip"), L"Close");
}

TEST(SkinReading, WithoutFactoryTheWebViewIsSkipped) {
  SkinDocument doc;
  std::string error;
  // With a null factory, WebBrowserEx is handled like any unknown element: it is dropped, while
  // BuildSkin still succeeds and its sibling is still built.
  ASSERT_TRUE(BuildSkin(kSkin, nullptr, doc, error)) << error;
  EXPECT_EQ(doc.root->FindControl(L"web_banner"), nullptr);
  EXPECT_NE(doc.root->FindControl(L"btn_privacy2"), nullptr);
}

TEST(SkinReading, RefusesWhatIsNotASkin) {
  std::wstring deep = L"<Window>";
  // Two more Container levels than kMaxSkinDepth, below Window, so the limit is crossed however
  // the depth is counted.
  for (int i = 0; i < kMaxSkinDepth + 2; ++i) deep += L"<Container>";
  for (int i = 0; i < kMaxSkinDepth + 2; ++i) deep += L"</Container>";
  deep += L"</Window>";
  const struct {
    std::wstring xml;
    const char* why;
  } cases[] = {
      {L"", "empty"},
      {L"<Window size=\"1,1\"><Label></Window>", "not well-formed"},
      {L"<Dialog><Label/></Dialog>", "root not Window"},
      {L"<Window size=\"10,10\"><Font id=\"1\"/></Window>", "no control"},
      {deep, "nested too deeply"},
  };
  for (const auto& c : cases) {
    SkinDocument doc;
    std::string error;
    // Each case must fail and must also leave an explanation in error.
    EXPECT_FALSE(BuildSkin(c.xml, nullptr, doc, error)) << c.why;
    EXPECT_FALSE(error.empty()) << c.why;
  }
}

// Zip archives are written with libzip into a sandbox file and read back from memory.
std::string MakeZip(const qevtest::Sandbox& box, const std::vector<std::pair<std::string, std::string>>& files,
                    bool store = false) {
  const std::string path = box.Path("/skin.zip");
  // Every call reuses /skin.zip, so any earlier archive is removed first. The bytes are returned
  // by value, so later calls cannot change a result that was already returned.
  unlink(path.c_str());
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& [name, data] : files) {
    // freep is 0, so libzip neither owns nor frees the buffer. The data stays in the caller's
    // vector, which outlives zip_close, where libzip reads it.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    const zip_int64_t index = zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
    EXPECT_GE(index, 0);
    // Stored entries keep their bytes verbatim. RefusesDamage relies on this to find payload bytes
    // and to have equal compressed and uncompressed sizes.
    if (store) zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  EXPECT_EQ(zip_close(z), 0);
  return box.ReadFile("/skin.zip");
}

TEST(SkinArchive, ReadsEntriesFromMemory) {
  qevtest::Sandbox box;
  // A 1000 byte entry in a subfolder, so path spellings and sizes can be checked.
  const std::string zip = MakeZip(box, {{"skin.xml", "<Window/>"}, {"img/a.png", std::string(1000, 'x')}});
  CSkinPackage package;
  ASSERT_TRUE(package.LoadZip(zip));
  ASSERT_NE(package.FindFile(L"skin.xml"), nullptr);
  EXPECT_EQ(*package.FindFile(L"skin.xml"), "<Window/>");
  // Backslashes and a leading ./ are normalised, so all three spellings reach the same entry.
  ASSERT_NE(package.FindFile(L"img\\a.png"), nullptr);
  EXPECT_EQ(package.FindFile(L"./img/a.png")->size(), 1000u);
  EXPECT_EQ(package.FindFile(L"missing.xml"), nullptr);
}

// Offset of the central directory record of an entry.
size_t CentralRecord(const std::string& zip, const std::string& name) {
  // PK\x01\x02 is the signature of a central directory file header. The entry name starts 46 bytes
  // into that header, after its fixed fields.
  for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) {
    if (zip.compare(at + 46, name.size(), name) == 0) return at;
  }
  ADD_FAILURE() << "no central record of " << name;
  return 0;
}

void Put32(std::string& bytes, size_t at, uint32_t v) {
  // Writes v little-endian, as ZIP stores multi-byte fields: 0x00FFFFFF becomes the bytes FF FF FF
  // 00.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// Damaged, inconsistent or unsafe archives are refused whole; the well formed ones that
// one field was changed in are read.
TEST(SkinArchive, RefusesDamage) {
  qevtest::Sandbox box;
  const std::string payload = "<Window size=\"1,1\"><Label/></Window>";
  // The entry is stored so the payload appears verbatim, which lets find() locate the bytes to
  // flip.
  const std::string zip = MakeZip(box, {{"skin.xml", payload}}, true);
  std::string flipped = zip;
  const size_t at = flipped.find(payload);
  ASSERT_NE(at, std::string::npos);
  flipped[at + 3] ^= 0x20;  // stored data no longer matches its CRC
  const std::string label = "<Window size=\"1,1\"><Label text=\"0123456789abcdef0123456789abcdef\"/></Window>";
  // label goes into both a stored and a deflated archive. The second entry, b.xml, gives the
  // duplicate-name case a name to rename.
  const std::string stored = MakeZip(box, {{"a.xml", label}, {"b.xml", "b"}}, true);
  const std::string deflated = MakeZip(box, {{"a.xml", label + label + label}, {"b.xml", "b"}});
  {
    // Both unpatched archives must open first, so each failure below can only come from its single
    // patch.
    ZipArchive good;
    std::string error;
    ASSERT_TRUE(good.Open(stored, error)) << error;
    ASSERT_TRUE(good.Open(deflated, error)) << error;
  }
  // Patches are made relative to a.xml's central record: +8 holds the flags (bit 0 means
  // encrypted), +10 the compression method, +20 the compressed size, +24 the uncompressed size and
  // +42 the local header offset.
  const size_t a = CentralRecord(stored, "a.xml");
  const size_t da = CentralRecord(deflated, "a.xml");
  // The deflated a.xml holds three copies of label, so its true uncompressed size is three times
  // label's length.
  const uint32_t inflatedSize = static_cast<uint32_t>(label.size() * 3);
  // Takes bytes by value, so each case patches its own copy and stored stays intact for the next
  // case.
  auto patched = [](std::string bytes, const std::function<void(std::string&)>& change) {
    change(bytes);
    return bytes;
  };
  // With no archive comment, the end record is the last 22 bytes: size - 12 is its total entry
  // count and size - 6 the directory offset. The deflated cases set the uncompressed size one too
  // low or one too high, so inflation runs past the stated size or ends before it.
  const struct {
    std::string bytes;
    const char* why;
  } cases[] = {
      {"", "empty"},
      {"PK\x03\x04 not really", "garbage"},
      {zip.substr(0, zip.size() / 2), "truncated"},
      {flipped, "CRC mismatch"},
      {patched(stored, [&](std::string& z) { z[a + 8] |= 1; }), "encrypted"},
      {patched(stored, [&](std::string& z) { z[a + 10] = 12; }), "bzip2, not read"},
      {patched(stored, [&](std::string& z) { Put32(z, a + 24, 0x7FFFFFF0); }), "larger than an entry may be"},
      {patched(stored, [&](std::string& z) { Put32(z, a + 20, label.size() - 1); }), "stored sizes differ"},
      {patched(stored, [&](std::string& z) { Put32(z, a + 42, 0x00FFFFFF); }), "local header outside"},
      {patched(stored, [&](std::string& z) { z[z.find("a.xml")] = 'c'; }), "local header names another entry"},
      {patched(stored,
               [&](std::string& z) {
                 // Every b.xml, in both the local header and the central record, becomes a.xml.
                 // The next search starts at the changed position, which no longer matches.
                 for (size_t at = z.find("b.xml"); at != std::string::npos; at = z.find("b.xml", at)) z[at] = 'a';
               }),
       "one name twice"},
      {patched(stored, [&](std::string& z) { Put32(z, z.size() - 6, 0x00FFFFFF); }), "directory outside"},
      {patched(stored, [&](std::string& z) { z[z.size() - 12] = 9; }), "entry count differs"},
      {stored + "trailing", "bytes after the end record"},
      {patched(deflated, [&](std::string& z) { Put32(z, da + 24, inflatedSize - 1); }), "stream longer than said"},
      {patched(deflated, [&](std::string& z) { Put32(z, da + 24, inflatedSize + 1); }), "stream shorter than said"},
  };
  for (const auto& c : cases) {
    ZipArchive archive;
    std::string error;
    EXPECT_FALSE(archive.Open(c.bytes, error)) << c.why;
    EXPECT_FALSE(error.empty()) << c.why;
    // A refused archive leaves no entries behind.
    EXPECT_EQ(archive.Count(), 0u) << c.why;
    CSkinPackage package;
    package.AddFile("left.xml", "x");
    // left.xml was added before the load. IsEmpty afterwards shows that a refused archive also
    // clears what the package already held.
    EXPECT_FALSE(package.LoadZip(c.bytes)) << c.why;
    EXPECT_TRUE(package.IsEmpty()) << c.why;
  }
}

// Archives from the writers a maker may use, made by tests/data/zips/make.sh: zip, zip to a
// pipe, libarchive (cmake -E tar, bsdtar), Python's zipfile stored, deflated and to a stream.
// The streamed ones say "sizes follow" in their local headers and put them in a data
// descriptor after each entry's data.
TEST(SkinArchive, ReadsArchivesOfCommonWriters) {
  // The expected contents that every archive in the list must yield.
  const std::string skin = qevtest::ReadSourceFile("tests/data/zips/skin.xml.expected");
  const std::string bar = qevtest::ReadSourceFile("tests/data/zips/bar.png.expected");
  ASSERT_FALSE(skin.empty());
  ASSERT_FALSE(bar.empty());
  for (const char* file : {"zip-deflated.zip", "zip-stored.zip", "zip-streamed.zip", "libarchive.zip",
                           "python-stored.zip", "python-deflated.zip", "python-streamed.zip"}) {
    const std::string bytes = qevtest::ReadSourceFile(std::string("tests/data/zips/") + file);
    ASSERT_FALSE(bytes.empty()) << file;
    ZipArchive zip;
    std::string error;
    ASSERT_TRUE(zip.Open(bytes, error)) << file << ": " << error;
    std::vector<std::string> names;
    // Names are collected in the order Entries gives them, and every writer must yield img/bar.png
    // before skin.xml.
    for (const auto& [name, data] : zip.Entries()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"img/bar.png", "skin.xml"})) << file;
    ASSERT_NE(zip.Find("skin.xml"), nullptr) << file;
    EXPECT_EQ(*zip.Find("skin.xml"), skin) << file;
    ASSERT_NE(zip.Find("img/bar.png"), nullptr) << file;
    EXPECT_EQ(*zip.Find("img/bar.png"), bar) << file;
  }
}

// cairo's write callback: it appends each chunk to the std::string passed as closure and always
// reports success.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// A small PNG with some structure, so damage in its middle reaches compressed pixel data.
std::string MakePng(int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  // Draws bars every third pixel with varying colour, alpha and height h - i % h, so rows differ
  // from one another. For 40 x 24 this covers i = 0, 3, ..., 39.
  for (int i = 0; i < w; i += 3) {
    cairo_set_source_rgba(cr, (i % 7) / 7.0, 0.4, 0.9, 0.5 + (i % 5) / 10.0);
    cairo_rectangle(cr, i, 0, 2, h - (i % h));
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  std::string out;
  // The whole PNG is collected chunk by chunk into out.
  cairo_surface_write_to_png_stream(s, AppendBytes, &out);
  cairo_surface_destroy(s);
  return out;
}

TEST(SkinImages, DecodesPngAndRefusesDamage) {
  const std::string png = MakePng(40, 24);
  int w = 0, h = 0;
  // The size is read from the header alone, before any full decode.
  ASSERT_TRUE(ReadPngSize(png, w, h));
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 24);
  auto image = DecodePng(png);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, w);
  EXPECT_EQ(image->height, h);

  // Byte 16 is the most significant byte of the big-endian IHDR width, after the 8-byte signature
  // and the chunk's length and type.
  std::string huge = png;
  huge[16] = 0x7F;  // width far beyond any skin image
  // Cutting the last 40 bytes removes the 12-byte IEND chunk and also cuts into the chunk before
  // it.
  std::string cut = png.substr(0, png.size() - 40);
  std::string body = png;
  // Every seventh byte from offset 60 up to 20 bytes before the end is XORed, leaving the
  // signature and IHDR intact.
  for (size_t i = 60; i < body.size() - 20; i += 7) body[i] = static_cast<char>(body[i] ^ 0x5A);
  for (const std::string& bad : {std::string(), std::string("GIF89a"), huge, cut, body}) {
    EXPECT_EQ(DecodePng(bad), nullptr);
  }

  CSkinPackage package;
  package.AddFile("good.png", png);
  package.AddFile("bad.png", cut);
  package.SetResourceLookup([&](const std::string& type, uint32_t id) -> const std::string* {
    return type == "PNG" && id == 136 ? &png : nullptr;
  });
  // The cache reads named files through the package and res= images through its resource lookup.
  CImageCache cache(package);
  EXPECT_NE(cache.Get(Img(L"good.png")), nullptr);
  // A file that is present but does not decode yields null, just like a missing file.
  EXPECT_EQ(cache.Get(Img(L"bad.png")), nullptr);
  EXPECT_EQ(cache.Get(Img(L"none.png")), nullptr);
  ImageDesc res;
  ASSERT_TRUE(ParseImageDesc(L"res='136' restype='PNG'", res));
  EXPECT_NE(cache.Get(res), nullptr);
  // A different id makes the lookup return null, so the cache returns null too.
  res.resId = 137;
  EXPECT_EQ(cache.Get(res), nullptr);
}

}  // namespace

#include "platform/ResourceBundle.h"

namespace {

// qev-pack zips a skin folder into resource 133; the toolkit reads it back from memory.
TEST(SkinArchive, QevPackZipsAFolderTheToolkitReads) {
  qevtest::Sandbox box;
  box.WriteFile("/skin/skin.xml", "<Window size=\"1,1\"><Label/></Window>");
  box.WriteFile("/skin/img/bar.png", std::string(3000, 'p'));
  box.WriteFile("/skin/.hidden", "left out");
  box.WriteFile("/skin/.git/config", "left out");
  std::string bundles[2];
  // The same folder is packed twice into separate outputs so the two bundles can be compared byte
  // for byte.
  for (int i = 0; i < 2; ++i) {
    const std::string out = box.Path("/installer" + std::to_string(i));
    const auto r = qevtest::RunProgram({qevtest::BinPath("qev-pack"), "--exe", qevtest::BinPath("qev-pack"), "--out", out,
                                        "--skin-dir", box.Path("/skin")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    plat::ResourceBundle bundle;
    ASSERT_TRUE(bundle.Load(out));
    ASSERT_NE(bundle.Find("ZIPRES", 133), nullptr);
    bundles[i] = bundle.Find("ZIPRES", 133)->bytes;
  }
  EXPECT_EQ(bundles[0], bundles[1]);  // the same folder packs to the same bytes
  ZipArchive zip;
  std::string error;
  ASSERT_TRUE(zip.Open(bundles[0], error)) << error;
  std::vector<std::string> names;
  for (const auto& [name, data] : zip.Entries()) names.push_back(name);
  // .hidden and .git/config are absent, so only the two visible files were packed.
  EXPECT_EQ(names, (std::vector<std::string>{"img/bar.png", "skin.xml"}));
  EXPECT_EQ(zip.Find("img/bar.png")->size(), 3000u);

  const auto empty = qevtest::RunProgram({qevtest::BinPath("qev-pack"), "--exe", qevtest::BinPath("qev-pack"), "--out",
                                          box.Path("/none"), "--skin-dir", box.Path("/no-such-folder")});
  // A skin folder that does not exist makes qev-pack exit with a non-zero code.
  EXPECT_NE(empty.exitCode, 0);
}

}  // namespace
