#pragma once
// What a downloader tells the outside world: one record per event, raised on the task's
// download thread and handed to the task manager's observer, which turns it into a call of
// the caller's IDownloaderManagerCallBack and frees it.
#include <cstdint>
#include <string_view>

namespace ns_KDL {

enum NotificationType : int32_t {
  NT_FILE_NAME = 0,          // payload: const char* file name (UTF-8), owned by the record
  NT_TOTAL_SIZE = 1,         // payload: the total size (int64)
  NT_FINISHED = 2,           // payload: int32* result
  NT_PROGRESS = 3,           // payload: ProgressPayload*
  NT_SEGMENT_STARTED = 4,    // payload: bytes to fetch (int64)
  NT_SEGMENT_EVENT_1 = 5,    // never raised
  NT_SEGMENT_EVENT_2 = 6,    // never raised
  NT_STARTED = 7,
  NT_SEGMENT_HOST = 8,       // payload: const char* address (may be "")
  NT_RETRY = 9,              // payload: int32* retry
  NT_ATTEMPT_END = 10,       // a: retry, b: status
  NT_FILE_MD5 = 11,          // payload: const char* MD5
  NT_MD5_MATCHED = 12,
  NT_FILE_OP_FAILED = 13,    // a: kind, b: system error
  NT_GET_INFO_FAILED = 14,   // payload: int32* code
  NT_DNS_CACHE_CLEARED = 15, // payload: int32* status
  NT_DNS_RESOLVED = 16,      // payload: const char* "domain:addr,addr"
  NT_PREPARE = 17,
  NT_THREAD_BUFFER = 18,     // a: threads, b: buffer size
};

struct ProgressPayload {
  int64_t downloaded = 0;
  int64_t total = 0;
  int32_t speed = 0;  // bytes per second
};

// The record. Its owner (the observer) releases it with FreeNotification, which also frees
// the payload of the kinds that carry one.
struct Notification {
  int32_t tag = -1;
  int32_t taskId = 0;
  int32_t type = 0;
  intptr_t payload = 0;  // a pointer or a small integer, by type
  int32_t a = 0;
  int32_t b = 0;
};

// What a record's payload holds, by type: the one table that owners, readers and tests share.
enum class PayloadKind { None, Text, Int, Size, Progress };
PayloadKind PayloadKindOf(int32_t type);

// A record read through its type. A missing pointer reads as an empty text, no progress, or
// an integer that is not there (hasValue false).
struct NotificationView {
  int32_t taskId = 0;
  int32_t type = 0;
  int32_t tag = -1;
  int32_t a = 0;
  int32_t b = 0;
  PayloadKind kind = PayloadKind::None;
  std::string_view text;   // Text
  bool hasValue = false;   // Int, Size and Progress
  int64_t value = 0;       // Int, Size; Progress: downloaded
  ProgressPayload progress;
};
NotificationView ViewOf(const Notification& n);

// Allocation helpers so that producer and consumer agree on who owns what.
Notification* MakeNotification(int32_t taskId, int32_t type, int32_t a = 0, int32_t b = 0);
Notification* MakeTextNotification(int32_t taskId, int32_t type, const char* text);
Notification* MakeIntNotification(int32_t taskId, int32_t type, int32_t value);  // int32* payload
Notification* MakeSizeNotification(int32_t taskId, int32_t type, int64_t value);  // integer payload
Notification* MakeProgressNotification(int32_t taskId, int64_t downloaded, int64_t total,
                                       int32_t speed);
void FreeNotification(Notification* n);

class IObserver {
 public:
  virtual ~IObserver() = default;
  // Takes ownership of n (may be null). reserved is 0.
  virtual void Notify(Notification* n, intptr_t reserved) = 0;
};

}  // namespace ns_KDL
