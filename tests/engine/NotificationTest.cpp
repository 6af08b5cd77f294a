/*
 * Checks that each record built by the Make helpers reads back through ViewOf with the task id,
 * payload kind, value and text it was built with, and that records built without a payload read as
 * empty. Records are owned by Record, so each one is freed when its test ends.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/Notification.h"

namespace {

using namespace ns_KDL;

// Each Record is released through FreeNotification instead of delete.
struct FreeRecord {
  void operator()(Notification* n) const { FreeNotification(n); }
};
using Record = std::unique_ptr<Notification, FreeRecord>;

// Each payload made by the producer's helper reads back through the view unchanged.
TEST(NotificationTest, EveryPayloadReadsBackThroughTheView) {
  const Record text(MakeTextNotification(7, NT_DNS_RESOLVED, "cdn.example:10.0.0.1"));
  const Record fin(MakeIntNotification(7, NT_FINISHED, -11));
  // A size of 5 << 32 needs more than 32 bits, so its low 32 bits are zero and only a full 64-bit
  // value reads back as expected.
  const Record size(MakeSizeNotification(7, NT_TOTAL_SIZE, int64_t{5} << 32));
  const Record seg(MakeSizeNotification(7, NT_SEGMENT_EVENT_2, 42));
  const Record prog(MakeProgressNotification(7, 300, 900, 12));
  const Record plain(MakeNotification(7, NT_ATTEMPT_END, 3, 11));

  struct Case {
    const Notification* record;
    PayloadKind kind;
    bool hasValue;
    int64_t value;
    std::string_view text;
  } cases[] = {
      {text.get(), PayloadKind::Text, false, 0, "cdn.example:10.0.0.1"},
      {fin.get(), PayloadKind::Int, true, -11, ""},
      {size.get(), PayloadKind::Size, true, int64_t{5} << 32, ""},
      {seg.get(), PayloadKind::Size, true, 42, ""},
      {prog.get(), PayloadKind::Progress, true, 300, ""},
      {plain.get(), PayloadKind::None, false, 0, ""},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.record, nullptr);
    const NotificationView v = ViewOf(*c.record);
    // Tags any failure inside the loop with the record's type.
    SCOPED_TRACE(c.record->type);
    EXPECT_EQ(v.taskId, 7);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.hasValue, c.hasValue);
    EXPECT_EQ(v.value, c.value);
    EXPECT_EQ(v.text, c.text);
  }
  // Progress total and speed are checked outside the table because Case holds only one value.
  const NotificationView p = ViewOf(*prog);
  EXPECT_EQ(p.progress.total, 900);
  EXPECT_EQ(p.progress.speed, 12);
  EXPECT_EQ(ViewOf(*plain).a, 3);
  EXPECT_EQ(ViewOf(*plain).b, 11);
}

// A record whose pointer is missing reads as nothing there instead of crashing its reader.
TEST(NotificationTest, MissingPointersReadAsAbsent) {
  // Built from only an id and a type, these records carry no payload, yet ViewOf must still report
  // no value and empty text.
  for (int32_t type : {NT_FILE_NAME, NT_RETRY, NT_PROGRESS}) {
    const Record n(MakeNotification(1, type));
    const NotificationView v = ViewOf(*n);
    EXPECT_FALSE(v.hasValue) << type;
    EXPECT_TRUE(v.text.empty()) << type;
  }
}

}  // namespace
