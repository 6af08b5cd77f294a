// The privacy-postponed download page's rules: the install phase, the size texts, the
// colour of the space line, the running product's program, and the product launch address.
#include "ui/PrivacyPolicy.h"

#include <gtest/gtest.h>

#include "manager/PagePolicy.h"
#include "platform/TextConv.h"

using namespace qevwnd;

namespace {

TEST(PrivacyPolicy, InstallPhaseBeginsAtRealEightyOrShownNinety) {
  struct Case {
    bool privacy;
    int real, shown;
    bool installing;
  } cases[] = {
      {true, 79, 89, false}, {true, 80, 0, true},  {true, 0, 90, true},  {true, 79, 90, true},
      {true, 69, 89, false},  // the normal mode's limit does not apply here
      {false, 68, 89, false}, {false, 69, 0, true}, {false, 0, 90, true}, {true, 0, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsInstallingPhase(c.privacy, c.real, c.shown), c.installing)
        << c.privacy << " real " << c.real << " shown " << c.shown;
  }
}

TEST(PrivacyPolicy, SizeTextsChangeUnitAtEachPowerOfTwo) {
  struct Case {
    uint64_t bytes;
    const wchar_t* text;
  } cases[] = {
      {0, L"0 B"},
      {1023, L"1023 B"},
      {1024, L"1.00 KB"},
      {1'048'575, L"1024.00 KB"},
      {1'048'576, L"1.00 MB"},
      {1'572'864, L"1.50 MB"},
      {1'073'741'823, L"1024.00 MB"},
      {1'073'741'824, L"1.00 GB"},
      {5ull * 1'073'741'824 + 536'870'912, L"5.50 GB"},
      {UINT64_MAX, L"17179869184.00 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;
}

TEST(PrivacyPolicy, SpaceLineIsGreyWhileTheFreeSpaceCoversTheNeed) {
  struct Case {
    uint64_t free, required;
    uint32_t colour;
  } cases[] = {
      {500, 500, kSpaceEnoughColor},  // equal is enough
      {499, 500, kSpaceShortColor},   // one byte short
      {501, 500, kSpaceEnoughColor},
      {0, 0, kSpaceEnoughColor},
      {0, 1, kSpaceShortColor},
  };
  for (const Case& c : cases) EXPECT_EQ(SpaceInfoColor(c.free, c.required), c.colour) << c.free << "/" << c.required;
  EXPECT_EQ(kSpaceEnoughColor, 0xFF747579u);
  EXPECT_EQ(kSpaceShortColor, 0xFFEB0000u);
}

TEST(PrivacyPolicy, RunningProductProgramFromTheRegistration) {
  struct Case {
    const wchar_t* name;
    const wchar_t* path;
    const wchar_t* program;
  } cases[] = {
      {L"/opt/Corvane/Lumen/lumen", L"/opt/Corvane/Lumen/", L"/opt/Corvane/Lumen/lumen"},
      {L"/opt/Corvane/Lumen/lumen", L"", L"/opt/Corvane/Lumen/lumen"},
      {L"lumen", L"/opt/Corvane/Lumen", L"/opt/Corvane/Lumen/lumen"},  // a bare name lives in the folder
      {L"", L"/opt/Corvane/Lumen/", L"/opt/Corvane/Lumen/"},          // any program under the folder
      {L"bin/lumen", L"/opt/Lumen/", L"/opt/Lumen/"},
      {L"lumen", L"", L""},                                            // would match any "…lumen…" process
      {L"", L"Lumen", L""},
      {L"", L"", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunningProductProgram(c.name, c.path), c.program) << plat::WideToUtf8(c.name) << " | "
                                                                 << plat::WideToUtf8(c.path);
  }
  EXPECT_EQ(ProgramFileName(L"/opt/Corvane/Lumen/lumen"), L"lumen");
  EXPECT_EQ(ProgramFileName(L"/opt/Corvane/Lumen/"), L"");
}

TEST(PrivacyPolicy, InstallRowFieldFollowsTheLabelText) {
  struct Case {
    int left, text, right;
    InstallRowPlacement row;
  } cases[] = {
      {24, 60, 496, {62, 94, 402}},    // "Install to:": the field 8 pixels after the text
      {24, 120, 496, {122, 154, 342}},  // a longer language
      {24, 400, 496, {160, 192, 304}},  // cut, the field keeps its room
      {24, 0, 496, {2, 34, 462}},
      {24, 60, 200, {8, 40, 160}},     // a narrow row: the field keeps its least width
  };
  for (const Case& c : cases) {
    const InstallRowPlacement p = PlaceInstallRow(c.left, c.text, c.right);
    EXPECT_EQ(p.labelWidth, c.row.labelWidth) << c.text << " " << c.right;
    EXPECT_EQ(p.fieldLeft, c.row.fieldLeft) << c.text << " " << c.right;
    EXPECT_EQ(p.fieldWidth, c.row.fieldWidth) << c.text << " " << c.right;
  }
}

TEST(PrivacyPolicy, LaunchAddressIsTheBase64OfTheGotoAction) {
  std::string raw;
  const std::wstring address = PrivacyModeParams(L"{0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9G}", L"5037", &raw);
  EXPECT_EQ(raw,
            "{\"client_actions\":[{\"action\":\"goto\",\"data\":{\"trackId\":\"{0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9G}\","
            "\"pid\":\"5037\"},\"id\":\"\",\"module\":\"global\",\"StartUpArgs\":\"pop_privacy\"}]}");
  EXPECT_EQ(address,
            L"cvapplaunch://"
            L"eyJjbGllbnRfYWN0aW9ucyI6W3siYWN0aW9uIjoiZ290byIsImRhdGEiOnsidHJhY2tJZCI6InswRjFFMkQzQy00QjVBLTQ5NzgtODY5NS1B"
            L"NEIzQzJEMUUwRjlHfSIsInBpZCI6IjUwMzcifSwiaWQiOiIiLCJtb2R1bGUiOiJnbG9iYWwiLCJTdGFydFVwQXJncyI6InBvcF9wcml2YWN5In1dfQ==");
  // Without a client sign (not yet made) the track id stays empty; padding follows the length.
  EXPECT_EQ(PrivacyModeParams(L"", L"7"),
            L"cvapplaunch://"
            L"eyJjbGllbnRfYWN0aW9ucyI6W3siYWN0aW9uIjoiZ290byIsImRhdGEiOnsidHJhY2tJZCI6IiIsInBpZCI6IjcifSwiaWQiOiIiLCJtb2R1bGUi"
            L"OiJnbG9iYWwiLCJTdGFydFVwQXJncyI6InBvcF9wcml2YWN5In1dfQ==");
}

}  // namespace
