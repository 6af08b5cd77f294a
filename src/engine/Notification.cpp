#include "engine/Notification.h"

#include <cstring>
#include <new>
#include <string>

namespace ns_KDL {

Notification* MakeNotification(int32_t taskId, int32_t type, int32_t a, int32_t b) {
  Notification* n = new (std::nothrow) Notification;
  if (!n) return nullptr;
  n->taskId = taskId;
  n->type = type;
  n->a = a;
  n->b = b;
  return n;
}

Notification* MakeTextNotification(int32_t taskId, int32_t type, const char* text) {
  Notification* n = MakeNotification(taskId, type);
  if (!n) return nullptr;
  const size_t len = text ? std::strlen(text) : 0;
  char* copy = new (std::nothrow) char[len + 1];
  if (!copy) {
    delete n;
    return nullptr;
  }
  if (len) std::memcpy(copy, text, len);
  copy[len] = '\0';
  n->payload = reinterpret_cast<intptr_t>(copy);
  return n;
}

Notification* MakeIntNotification(int32_t taskId, int32_t type, int32_t value) {
  Notification* n = MakeNotification(taskId, type);
  if (!n) return nullptr;
  int32_t* p = new (std::nothrow) int32_t(value);
  if (!p) {
    delete n;
    return nullptr;
  }
  n->payload = reinterpret_cast<intptr_t>(p);
  return n;
}

Notification* MakeSizeNotification(int32_t taskId, int32_t type, int64_t value) {
  static_assert(sizeof(intptr_t) >= sizeof(int64_t), "the size travels in the payload");
  Notification* n = MakeNotification(taskId, type);
  if (n) n->payload = static_cast<intptr_t>(value);
  return n;
}

Notification* MakeProgressNotification(int32_t taskId, int64_t downloaded, int64_t total,
                                       int32_t speed) {
  Notification* n = MakeNotification(taskId, NT_PROGRESS);
  if (!n) return nullptr;
  ProgressPayload* p = new (std::nothrow) ProgressPayload{downloaded, total, speed};
  if (!p) {
    delete n;
    return nullptr;
  }
  n->payload = reinterpret_cast<intptr_t>(p);
  return n;
}

void FreeNotification(Notification* n) {
  if (!n) return;
  switch (n->type) {
    case NT_FILE_NAME:
    case NT_SEGMENT_HOST:
    case NT_FILE_MD5:
    case NT_DNS_RESOLVED:
      delete[] reinterpret_cast<char*>(n->payload);
      break;
    case NT_FINISHED:
    case NT_RETRY:
    case NT_GET_INFO_FAILED:
    case NT_DNS_CACHE_CLEARED:
      delete reinterpret_cast<int32_t*>(n->payload);
      break;
    case NT_PROGRESS:
      delete reinterpret_cast<ProgressPayload*>(n->payload);
      break;
    default:
      break;
  }
  delete n;
}

}  // namespace ns_KDL
