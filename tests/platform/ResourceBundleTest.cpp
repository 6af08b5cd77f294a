/*
 * Tests the resource bundle appended to an executable: writing entries after a copy of the
 * program, loading them back, repacking, and refusing every kind of damage. It also tests the
 * version parser and the packing tool run as a separate program. The fixture reads layout
 * positions from the written file itself: the last 32 bytes form a trailer giving the bundle start
 * and the index offset from that start. Each damage case edits a copy of the packed bytes, checks
 * the edit changed them, and expects Load to fail and leave no earlier entries.
 */
#include "platform/ResourceBundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/Sandbox.h"

namespace {

using plat::Resource;
using plat::ResourceBundle;

// The body contains a zero byte, so its length of 37 is given explicitly; without it the string
// would stop at the zero.
const std::string kExe = std::string("\x7f" "ELF fake executable body\0with a zero", 37);

// Mixes a repeated type, binary bytes with a zero inside and an empty entry, so a round trip must
// keep every length and the order exactly.
std::vector<Resource> SampleEntries() {
  return {
      {"XML", 106, "<Product><ProductName>Demo</ProductName></Product>"},
      {"XML", 131, "<Lang/>"},
      {"ZIPRES", 133, std::string("PK\x03\x04\0\0binary\xff", 14)},
      {"VERSION", 1, "1.2.3.4"},
      {"EMPTY", 7, ""},
  };
}

// Reads little-endian by walking from the highest byte down and shifting each in, so the bytes 01
// 02 at pos give 0x0201.
uint64_t GetLe(const std::string& s, size_t pos, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[pos + static_cast<size_t>(i)]);
  return v;
}

// Writes v little-endian, lowest byte first; pos + bytes must lie inside s, since nothing is
// checked.
void SetLe(std::string& s, size_t pos, int bytes, uint64_t v) {
  for (int i = 0; i < bytes; ++i) s[pos + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

class ResourceBundleTest : public ::testing::Test {
 protected:
  // Each test starts from a freshly packed copy of the executable and keeps its bytes in m_packed
  // for editing.
  void SetUp() override {
    m_box.WriteFile("exe", kExe);
    std::string error;
    ASSERT_TRUE(ResourceBundle::Write(Exe(), SampleEntries(), Packed(), error)) << error;
    m_packed = m_box.ReadFile("packed");
  }
  std::string Exe() const { return m_box.Path("exe"); }
  std::string Packed() const { return m_box.Path("packed"); }

  // Positions inside the packed file.
  size_t TrailerPos() const { return m_packed.size() - 32; }
  // Trailer fields as the damage cases use them: bytes 0-7 hold the bundle start, 8-15 the index
  // offset from that start, 16-19 the entry count, 20-23 the format version, and 24-31 a magic
  // ending in a zero byte.
  size_t BundleStart() const { return static_cast<size_t>(GetLe(m_packed, TrailerPos(), 8)); }
  size_t IndexPos() const { return BundleStart() + static_cast<size_t>(GetLe(m_packed, TrailerPos() + 8, 8)); }
  // First index entry ("XML", 3 bytes of type): u16 length, type, u32 id, u64 offset, u64 size.
  size_t FirstOffsetPos() const { return IndexPos() + 2 + 3 + 4; }
  // With the index at p, the first entry's offset field lies at p + 9 and its size at p + 17.
  size_t FirstSizePos() const { return FirstOffsetPos() + 8; }

  qevtest::Sandbox m_box;
  std::string m_packed;
};

TEST_F(ResourceBundleTest, Load_RoundTripsEveryEntry) {
  ResourceBundle b;
  ASSERT_TRUE(b.Load(Packed()));
  const std::vector<Resource> want = SampleEntries();
  ASSERT_EQ(b.Entries().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(b.Entries()[i].type, want[i].type);
    EXPECT_EQ(b.Entries()[i].id, want[i].id);
    EXPECT_EQ(b.Entries()[i].bytes, want[i].bytes);
  }
  // Find needs both type and id to match, and compares the type case-sensitively.
  ASSERT_NE(b.Find("ZIPRES", 133), nullptr);
  EXPECT_EQ(b.Find("ZIPRES", 133)->bytes, want[2].bytes);
  EXPECT_EQ(b.Find("XML", 133), nullptr);
  EXPECT_EQ(b.Find("xml", 106), nullptr);
  // The bundle is only appended: the executable's bytes stay first and unchanged.
  EXPECT_EQ(m_packed.substr(0, kExe.size()), kExe);
}

TEST_F(ResourceBundleTest, Write_OutputIsExecutable) {
  struct stat st;
  ASSERT_EQ(stat(Packed().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(ResourceBundleTest, Write_EmptyListGivesValidEmptyBundle) {
  std::string error;
  ASSERT_TRUE(ResourceBundle::Write(Exe(), {}, m_box.Path("empty"), error)) << error;
  ResourceBundle b;
  // An empty list still writes a trailer, so Load succeeds with no entries instead of treating the
  // file as plain.
  EXPECT_TRUE(b.Load(m_box.Path("empty")));
  EXPECT_TRUE(b.Entries().empty());
}

TEST_F(ResourceBundleTest, Write_RepackReplacesTheOldBundle) {
  std::string error;
  const std::vector<Resource> second = {{"XML", 106, "<other/>"}};
  ASSERT_TRUE(ResourceBundle::Write(Packed(), second, m_box.Path("repacked"), error)) << error;
  ResourceBundle b;
  ASSERT_TRUE(b.Load(m_box.Path("repacked")));
  ASSERT_EQ(b.Entries().size(), 1u);
  EXPECT_EQ(b.Entries()[0].bytes, "<other/>");

  // Same bytes as packing the bare executable: nothing of the first bundle is left.
  ASSERT_TRUE(ResourceBundle::Write(Exe(), second, m_box.Path("direct"), error)) << error;
  EXPECT_EQ(m_box.ReadFile("repacked"), m_box.ReadFile("direct"));
}

TEST_F(ResourceBundleTest, Write_OverItsOwnInput) {
  std::string error;
  // Input and output are the same path, so Write must take the executable part before the file is
  // replaced; ReadFileVersion then parses the new VERSION entry.
  ASSERT_TRUE(ResourceBundle::Write(Packed(), {{"VERSION", 1, "9.8.7.6"}}, Packed(), error)) << error;
  int v[4] = {};
  ASSERT_TRUE(plat::ReadFileVersion(Packed(), v));
  EXPECT_EQ(v[0], 9);
  EXPECT_EQ(v[3], 6);
  EXPECT_EQ(m_box.ReadFile("packed").substr(0, kExe.size()), kExe);
}

TEST_F(ResourceBundleTest, Write_FailsOnMissingExecutableOrFolder) {
  std::string error;
  EXPECT_FALSE(ResourceBundle::Write(m_box.Path("nope"), {}, m_box.Path("out"), error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(ResourceBundle::Write(Exe(), {}, m_box.Path("no/such/folder/out"), error));
  EXPECT_FALSE(error.empty());
}

TEST_F(ResourceBundleTest, Load_PlainFileAndMissingFileHaveNoResources) {
  ResourceBundle b;
  // A file without a trailer, a missing file and a folder all load as false, and the entries stay
  // empty.
  EXPECT_FALSE(b.Load(Exe()));
  EXPECT_FALSE(b.Load(m_box.Path("missing")));
  EXPECT_FALSE(b.Load(m_box.Root()));
  EXPECT_TRUE(b.Entries().empty());
}

TEST_F(ResourceBundleTest, Load_DamagedBundlesHaveNoResources) {
  const size_t trailer = TrailerPos();
  const size_t index = IndexPos();
  const size_t start = BundleStart();
  // The index offset is stored relative to the bundle start, so the cases write their values on
  // that scale.
  const uint64_t indexOffset = index - start;
  const uint32_t count = static_cast<uint32_t>(SampleEntries().size());
  const size_t offPos = FirstOffsetPos();
  const size_t sizePos = FirstSizePos();
  const uint64_t kMax = ~0ull;

  struct Case {
    std::string name;
    std::function<void(std::string&)> apply;
  };
  // Covers cut files, a wrong magic or version, a start or offset past the trailer or huge, counts
  // off by one, and entries that leave the entry area, reach the index or wrap around 64 bits. For
  // example, offset kMax - 7 plus size 16 wraps to 8.
  const std::vector<Case> cases = {
      {"empty file", [](std::string& s) { s.clear(); }},
      {"shorter than trailer", [](std::string& s) { s.resize(31); }},
      {"cut last byte", [](std::string& s) { s.pop_back(); }},
      {"trailer cut off", [&](std::string& s) { s.resize(trailer); }},
      {"cut in index", [&](std::string& s) { s.resize(index + 5); }},
      {"cut in entries", [&](std::string& s) { s.resize(start + 10); }},
      {"bad magic", [&](std::string& s) { s[trailer + 24] = 'X'; }},
      {"magic without zero", [&](std::string& s) { s[trailer + 31] = '!'; }},
      {"version 0", [&](std::string& s) { SetLe(s, trailer + 20, 4, 0); }},
      {"version 2", [&](std::string& s) { SetLe(s, trailer + 20, 4, 2); }},
      {"bundle start at trailer+1", [&](std::string& s) { SetLe(s, trailer, 8, trailer + 1); }},
      {"bundle start huge", [&](std::string& s) { SetLe(s, trailer, 8, kMax); }},
      {"index offset past trailer", [&](std::string& s) { SetLe(s, trailer + 8, 8, trailer - start + 1); }},
      {"index offset huge", [&](std::string& s) { SetLe(s, trailer + 8, 8, kMax - 3); }},
      {"index starts inside entries", [&](std::string& s) { SetLe(s, trailer + 8, 8, indexOffset - 3); }},
      {"count huge", [&](std::string& s) { SetLe(s, trailer + 16, 4, 0xFFFFFFFFu); }},
      {"count one more", [&](std::string& s) { SetLe(s, trailer + 16, 4, count + 1); }},
      {"count one less", [&](std::string& s) { SetLe(s, trailer + 16, 4, count - 1); }},
      {"type length huge", [&](std::string& s) { SetLe(s, index, 2, 0xFFFF); }},
      {"type length past index", [&](std::string& s) { SetLe(s, index, 2, trailer - index - 10); }},
      {"entry size huge", [&](std::string& s) { SetLe(s, sizePos, 8, kMax); }},
      {"entry size into index", [&](std::string& s) { SetLe(s, sizePos, 8, indexOffset + 1); }},
      {"entry offset huge", [&](std::string& s) { SetLe(s, offPos, 8, kMax - 100); }},
      {"entry offset at index", [&](std::string& s) { SetLe(s, offPos, 8, indexOffset); SetLe(s, sizePos, 8, 1); }},
      {"offset plus size overflows",
       [&](std::string& s) {
         SetLe(s, offPos, 8, kMax - 7);
         SetLe(s, sizePos, 8, 16);
       }},
      {"entries overlap beyond the area",
       [&](std::string& s) {
         // Every entry claims the whole entry area: reading them would take count times it.
         size_t p = index;
         for (uint32_t i = 0; i < count; ++i) {
           const size_t typeLen = static_cast<size_t>(GetLe(s, p, 2));
           // Skips the 2-byte length, the type and the 4-byte id to reach the offset field; the
           // size follows 8 bytes later, and each entry spans 2 + typeLen + 20 bytes.
           SetLe(s, p + 2 + typeLen + 4, 8, 0);
           SetLe(s, p + 2 + typeLen + 12, 8, indexOffset);
           p += 2 + typeLen + 20;
         }
       }},
      {"junk between index and trailer",
       [&](std::string& s) {
         // Four extra bytes move the trailer, so the index no longer ends right where the trailer
         // starts.
         s.insert(trailer, "junk");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = m_packed;
    c.apply(bytes);
    // Makes sure each edit changed the bytes, so no case can pass by accident.
    ASSERT_NE(bytes, m_packed);
    m_box.WriteFile("damaged", bytes);
    ResourceBundle b;
    // The stale entry shows that a failed Load also clears whatever was loaded before.
    b.Add({"STALE", 1, "left from before"});
    EXPECT_FALSE(b.Load(m_box.Path("damaged")));
    EXPECT_TRUE(b.Entries().empty());
    int v[4];
    // ReadFileVersion must refuse the same damaged files.
    EXPECT_FALSE(plat::ReadFileVersion(m_box.Path("damaged"), v));
  }
}

TEST_F(ResourceBundleTest, Write_DamagedBundleIsCutAtItsStart) {
  // The index is damaged but the trailer still says where the bundle starts.
  std::string bytes = m_packed;
  // A huge count breaks the index but leaves the start field intact. Write can still cut the old
  // bundle off there, giving the same bytes as packing the bare executable.
  SetLe(bytes, TrailerPos() + 16, 4, 0xFFFFFFFFu);
  m_box.WriteFile("damaged", bytes);
  std::string error;
  ASSERT_TRUE(ResourceBundle::Write(m_box.Path("damaged"), {{"XML", 106, "x"}}, m_box.Path("fixed"), error));
  ASSERT_TRUE(ResourceBundle::Write(Exe(), {{"XML", 106, "x"}}, m_box.Path("direct"), error));
  EXPECT_EQ(m_box.ReadFile("fixed"), m_box.ReadFile("direct"));
}

TEST(ResourceBundleOwn, TestingOverrideIsUsedAndCleared) {
  ResourceBundle fake;
  fake.Add({"VERSION", 1, "5.6.7.8"});
  // SetOwnForTesting changes what Own returns, and nullptr restores the program's own bundle,
  // returned as the same object on every call.
  ResourceBundle::SetOwnForTesting(&fake);
  ASSERT_NE(ResourceBundle::Own().Find("VERSION", 1), nullptr);
  ResourceBundle::SetOwnForTesting(nullptr);
  // This test program carries no bundle.
  EXPECT_EQ(ResourceBundle::Own().Find("VERSION", 1), nullptr);
  EXPECT_EQ(&ResourceBundle::Own(), &ResourceBundle::Own());
}

TEST(ParseVersionResource, Table) {
  struct Case {
    const char* text;
    bool ok;
    int v[4];
  };
  // Exactly four dot-separated decimal fields, each from 0 to 65535, with leading zeros allowed.
  // Signs, spaces, empty fields, other separators and any trailing byte are refused.
  const Case cases[] = {
      {"1.2.3.4", true, {1, 2, 3, 4}},
      {"0.0.0.0", true, {0, 0, 0, 0}},
      {"65535.65535.65535.65535", true, {65535, 65535, 65535, 65535}},
      {"4.5.14.0", true, {4, 5, 14, 0}},
      {"01.002.3.4", true, {1, 2, 3, 4}},
      {"65536.0.0.0", false, {}},
      {"1.2.3.65536", false, {}},
      {"99999999999999999999.1.1.1", false, {}},
      {"1.2.3", false, {}},
      {"1.2.3.4.5", false, {}},
      {"", false, {}},
      {"...", false, {}},
      {"1..3.4", false, {}},
      {"1.2.3.", false, {}},
      {".1.2.3", false, {}},
      {"a.b.c.d", false, {}},
      {"-1.2.3.4", false, {}},
      {"+1.2.3.4", false, {}},
      {" 1.2.3.4", false, {}},
      {"1.2.3.4 ", false, {}},
      {"1.2.3.4\n", false, {}},
      {"1,2,3,4", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The -7 values detect writes: on failure v must be left untouched.
    int v[4] = {-7, -7, -7, -7};
    EXPECT_EQ(plat::ParseVersionResource(c.text, v), c.ok);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], c.ok ? c.v[i] : -7);
  }
  int v[4] = {};
  // A zero byte after a valid version still fails, so the parser checks the whole string length
  // rather than stopping at the zero.
  EXPECT_FALSE(plat::ParseVersionResource(std::string("1.2.3.4\0", 8), v));
}

// qev-pack, run as the program it is.
class QevPackTest : public ::testing::Test {
 protected:
  // Puts the tool's own path first as argv[0] and runs it as a separate process, returning its
  // exit code and output.
  qevtest::RunResult Pack(std::vector<std::string> args) {
    args.insert(args.begin(), qevtest::BinPath("qev-pack"));
    return qevtest::RunProgram(args);
  }
  qevtest::Sandbox m_box;
};

TEST_F(QevPackTest, PacksAndListsEveryKindOfResource) {
  m_box.WriteFile("product.xml", "<Product/>");
  m_box.WriteFile("lang.xml", "<Lang>abc</Lang>");
  m_box.WriteFile("skin.zip", std::string(1000, 'z'));
  m_box.WriteFile("checker", "EXEBYTES");
  m_box.WriteFile("checker.config", "<configuration/>");
  m_box.WriteFile("data", "DATA");
  m_box.WriteFile("icon.png", "PNGBYTES");
  const std::string out = m_box.Path("installer");
  // --exe names the tool itself so the packed result can run, and each option lands under a fixed
  // type and id, checked below.
  const auto r = Pack({"--exe", qevtest::BinPath("qev-pack"), "--out", out, "--product", m_box.Path("product.xml"),
                       "--lang", m_box.Path("lang.xml"), "--skin", m_box.Path("skin.zip"), "--version", "4.6.1.20",
                       "--netfx-check", m_box.Path("checker"), "--netfx-config", m_box.Path("checker.config"),
                       "--resource", "DATA:7=" + m_box.Path("data"), "--icon", m_box.Path("icon.png")});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  ResourceBundle b;
  ASSERT_TRUE(b.Load(out));
  ASSERT_NE(b.Find("XML", 106), nullptr);
  EXPECT_EQ(b.Find("XML", 106)->bytes, "<Product/>");
  EXPECT_EQ(b.Find("XML", 131)->bytes, "<Lang>abc</Lang>");
  EXPECT_EQ(b.Find("ZIPRES", 133)->bytes.size(), 1000u);
  EXPECT_EQ(b.Find("EXE", 105)->bytes, "EXEBYTES");
  EXPECT_EQ(b.Find("XML", 109)->bytes, "<configuration/>");
  EXPECT_EQ(b.Find("DATA", 7)->bytes, "DATA");
  EXPECT_EQ(b.Find("ICON", plat::kResIcon)->bytes, "PNGBYTES");
  int v[4] = {};
  ASSERT_TRUE(plat::ReadFileVersion(out, v));
  EXPECT_EQ(v[0], 4);
  EXPECT_EQ(v[1], 6);
  EXPECT_EQ(v[2], 1);
  EXPECT_EQ(v[3], 20);

  // The packed copy still runs: it lists its own bundle.
  const auto list = qevtest::RunProgram({out, "--list", out});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out,
            "XML 106 10\nXML 131 16\nZIPRES 133 1000\nVERSION 1 8\nEXE 105 8\nXML 109 16\nDATA 7 4\nICON 101 8\n");
}

TEST_F(QevPackTest, RepackReplacesAndLaterOptionWins) {
  m_box.WriteFile("a.xml", "<first/>");
  m_box.WriteFile("b.xml", "second!");
  ASSERT_EQ(Pack({"--exe", qevtest::BinPath("qev-pack"), "--out", m_box.Path("one"), "--product", m_box.Path("a.xml"),
                  "--version", "1.0.0.0"})
                .exitCode,
            0);
  // Packing over "one" replaces its whole bundle, so the version entry is gone, and the later
  // --resource for XML 106 overrides --product, leaving 7 bytes.
  const auto r = Pack({"--exe", m_box.Path("one"), "--out", m_box.Path("two"), "--product", m_box.Path("a.xml"),
                       "--resource", "XML:106=" + m_box.Path("b.xml")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto list = Pack({"--list", m_box.Path("two")});
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_EQ(list.out, "XML 106 7\n");
}

TEST_F(QevPackTest, ExitCodes) {
  m_box.WriteFile("exe", "plain");
  m_box.WriteFile("x.xml", "<x/>");
  const std::string exe = m_box.Path("exe");
  const std::string out = m_box.Path("out");
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // Exit code 2 means bad usage: a missing or unknown option, a malformed version or resource
  // spec, or an id above 32 bits. Code 1 means a file that cannot be read or written, 3 a document
  // the installer could not read, and 0 success. 4294967295 still fits as an id.
  const std::vector<Case> cases = {
      {{}, 2},
      {{"--exe", exe}, 2},
      {{"--out", out}, 2},
      {{"--exe", exe, "--out"}, 2},
      {{"--exe", exe, "--out", out, "--bogus", "1"}, 2},
      {{"--exe", exe, "--out", out, "--version", "1.2.3"}, 2},
      {{"--exe", exe, "--out", out, "--version", "1.2.3.70000"}, 2},
      {{"--exe", exe, "--out", out, "--resource", "XML106=" + exe}, 2},
      {{"--exe", exe, "--out", out, "--resource", ":106=" + exe}, 2},
      {{"--exe", exe, "--out", out, "--resource", "XML:abc=" + exe}, 2},
      {{"--exe", exe, "--out", out, "--resource", "XML:4294967296=" + exe}, 2},
      {{"--exe", exe, "--out", out, "--resource", "XML:106="}, 2},
      {{"--list", exe, "--exe", exe}, 2},
      {{"--exe", m_box.Path("missing"), "--out", out}, 1},
      {{"--exe", exe, "--out", out, "--product", m_box.Path("missing.xml")}, 1},
      {{"--exe", exe, "--out", out, "--lang", m_box.Root()}, 1},
      {{"--exe", exe, "--out", m_box.Path("no/folder/out")}, 1},
      {{"--list", exe}, 1},
      {{"--list", m_box.Path("missing")}, 1},
      {{"--help"}, 0},
      {{"--exe", exe, "--out", out, "--resource", "XML:4294967295=" + m_box.Path("x.xml")}, 0},
      // a configuration or language table the installer could not read as written
      {{"--exe", exe, "--out", out, "--product", exe}, 3},
      {{"--exe", exe, "--out", out, "--lang", exe}, 3},
      {{"--exe", exe, "--out", out, "--resource", "XML:106=" + exe}, 0},
      {{"--list", out}, 0},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const auto r = Pack(c.args);
    EXPECT_EQ(r.exitCode, c.code) << r.err;
    // Every failure must explain itself on standard error.
    if (c.code != 0) {
      EXPECT_FALSE(r.err.empty());
    }
  }
}

constexpr const char* kGoodProductXml = "<?xml version=\"1.0\"?><Product><ProductName>Lumen \xe5\xae\x89</ProductName></Product>";
constexpr const char* kGoodLangXml = "<?xml version=\"1.0\"?><Lang><item name=\"ok\">\xe7\xa1\xae\xe5\xae\x9a</item></Lang>";

// The installer reads bytes that are not UTF-8 as '?' and stops on XML that is not
// well-formed: qev-pack refuses both, so a maker finds the fault when building.
TEST_F(QevPackTest, RefusesDocumentsThatAreNotUtf8OrNotWellFormed) {
  struct Case {
    const char* what;
    std::string product;
    std::string lang;
    int exitCode;
    std::string error;  // what standard error holds; empty: nothing
  } cases[] = {
      {"both fine", kGoodProductXml, kGoodLangXml, 0, ""},
      {"product: a byte that is no UTF-8", "<Product><ProductName>a\xff</ProductName></Product>", kGoodLangXml, 3,
       "product.xml: the product configuration is not valid UTF-8: byte 0xFF at offset 23\n"},
      {"product: overlong slash", "<Product><ProductBrand>\xc0\xaf</ProductBrand></Product>", kGoodLangXml, 3,
       "product.xml: the product configuration is not valid UTF-8: byte 0xC0 at offset 23\n"},
      {"product: cut sequence at the end", std::string(kGoodProductXml) + "\xe5\xae", kGoodLangXml, 3,
       "the product configuration is not valid UTF-8: byte 0xE5 at offset"},
      {"product: unclosed element", "<Product><ProductName>x</Product>", kGoodLangXml, 3,
       "product.xml: the product configuration is not well-formed XML\n"},
      {"product: empty", "", kGoodLangXml, 3, "product.xml: the product configuration is not well-formed XML\n"},
      {"product: two roots", "<Product/><Product/>", kGoodLangXml, 3,
       "product.xml: the product configuration is not well-formed XML\n"},
      {"language table: Latin-1 text", kGoodProductXml, "<Lang><item name=\"a\">caf\xe9</item></Lang>", 3,
       "lang.xml: the language table is not valid UTF-8: byte 0xE9 at offset 24\n"},
      {"language table: broken", kGoodProductXml, "<Lang><item name=\"a\">x</Lang>", 3,
       "lang.xml: the language table is not well-formed XML\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_box.WriteFile("/in/product.xml", c.product);
    m_box.WriteFile("/in/lang.xml", c.lang);
    const std::string out = m_box.Path("/out/setup");
    std::filesystem::create_directories(m_box.Path("/out"));
    // The previous output is removed so the existence check reflects only this run.
    std::filesystem::remove(out);
    const qevtest::RunResult r =
        qevtest::RunProgram({qevtest::BinPath("qev-pack"), "--exe", qevtest::BinPath("qev-pack"), "--out", out,
                             "--product", m_box.Path("/in/product.xml"), "--lang", m_box.Path("/in/lang.xml")});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.error.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      // Each message must begin with the tool name and the input folder's path.
      EXPECT_EQ(r.err.rfind("qev-pack: " + m_box.Path("/in/"), 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    // A refused document leaves no output file behind.
    EXPECT_EQ(std::filesystem::exists(out), c.exitCode == 0);
  }
  // The framework checker's configuration is a document too.
  m_box.WriteFile("/in/product.xml", kGoodProductXml);
  // The startup element is never closed, so this configuration is not well-formed.
  m_box.WriteFile("/in/checker.config", "<configuration><startup></configuration>");
  const qevtest::RunResult r = qevtest::RunProgram({qevtest::BinPath("qev-pack"), "--exe", qevtest::BinPath("qev-pack"),
                                                    "--out", m_box.Path("/out/setup"), "--product",
                                                    m_box.Path("/in/product.xml"), "--netfx-config",
                                                    m_box.Path("/in/checker.config")});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("checker.config: the framework checker configuration is not well-formed XML"), std::string::npos)
      << r.err;
}

}  // namespace
