// What a crash writes into the track record and the analytics queue, with and without
// tasks to summarise.
#include <gtest/gtest.h>

#include "reporting/AnalyticsReporter.h"
#include "reporting/CrashReport.h"
#include "reporting/TrackRecord.h"

namespace {

// Counts each call, so the crash test can tell how many times ReportCrashOf consulted the callback
// registered with SetCrashTrackSummary; it always returns false.
int g_summaries = 0;
bool NoTasks() {
  ++g_summaries;
  return false;
}

// Both variants carry the same signal and address; only a located crash gets an offset, module and
// section, and an unlocated one leaves both texts empty.
crash::CrashInfo Info(bool located) {
  crash::CrashInfo info;
  info.signal = 11;
  info.address = 0x55d0c0010a2b;
  info.located = located;
  info.offset = located ? 0x1a2b : 0;
  // The module is written as UTF-8 bytes, and the record test expects it back as the wide string
  // in its cases table.
  std::snprintf(info.module, sizeof(info.module), "%s", located ? "/opt/Corvane/q\xc3\xa9v" : "");
  std::snprintf(info.section, sizeof(info.section), "%s", located ? ".text" : "");
  return info;
}

TEST(CrashReportTest, RecordOfALocatedAndAnUnlocatedCrash) {
  const struct {
    bool located;
    uint32_t offset;
    std::wstring file;
    std::wstring section;
  } cases[] = {{true, 0x1a2b, L"/opt/Corvane/qév", L".text"}, {false, 0, L"", L""}};
  for (const auto& c : cases) {
    // CrashRecordOf sets crash to 1 whether or not the crash was located; only the offset and the
    // two texts differ between the cases.
    const CrashRecord r = CrashRecordOf(Info(c.located));
    EXPECT_EQ(r.crash, 1);
    EXPECT_EQ(r.code, 11u);
    EXPECT_EQ(r.address, 0x55d0c0010a2bu);
    EXPECT_EQ(r.offset, c.offset);
    EXPECT_EQ(r.fileName, c.file);
    EXPECT_EQ(r.section, c.section);
  }
}

// TrackRecord and AnalyticsReporter are process-wide instances, so both are reset at the start and
// the end to keep this crash out of other tests.
TEST(CrashReportTest, CrashClosesTheRecordAndAsksForTheSummary) {
  TrackRecord& t = TrackRecord::Instance();
  t.ResetForTesting();
  AnalyticsReporter::Instance().ResetForTesting();
  SetTrackInt("closetype", 3);
  g_summaries = 0;
  SetCrashTrackSummary(&NoTasks);
  ReportCrashOf(Info(true));
  // The crash replaces the closetype of 3 set just before it with 5.
  EXPECT_EQ(t.Get("closetype"), std::optional<std::string>("5"));
  EXPECT_EQ(t.Crash().crash, 1);
  EXPECT_EQ(t.Crash().section, L".text");
  EXPECT_EQ(g_summaries, 1);
  SetCrashTrackSummary(nullptr);
  ReportCrashOf(Info(false));  // no summary registered: the record alone
  // The second crash replaces the stored record, so its empty module shows; the counter stays at 1
  // because nullptr unregistered the callback.
  EXPECT_EQ(t.Crash().fileName, L"");
  EXPECT_EQ(g_summaries, 1);
  t.ResetForTesting();
  AnalyticsReporter::Instance().ResetForTesting();
}

// Hex digits come out upper-case and padded to eight: 0x401000 becomes 0x00401000, while
// 0x7f12d4901000, with twelve digits, keeps all twelve.
TEST(CrashReportTest, AddressTextKeepsEightDigitsAndEveryDigitAbove) {
  const struct {
    uint64_t address;
    const char* text;
  } cases[] = {{0, "0x00000000"}, {0x401000, "0x00401000"}, {0xffffffff, "0xFFFFFFFF"},
               {0x7f12d4901000, "0x7F12D4901000"}};
  for (const auto& c : cases) EXPECT_EQ(CrashAddressText(c.address), c.text);
}

}  // namespace
