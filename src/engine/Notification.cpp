/*
 * Builds event records on the heap with nothrow allocation, returning null on any failure, and
 * attaches a payload whose form depends on the type: a copied NUL-terminated string, a heap int32,
 * a heap ProgressPayload, or the number stored directly in the payload field. PayloadKindOf is the
 * one mapping from type to payload form. ViewOf reads through it and FreeNotification releases
 * through it, so a type given a payload by a maker must be listed there, or the payload is misread
 * and leaks.
 */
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
  // A null text becomes an empty string. For "ab", len is 2, three bytes are allocated and copy[2]
  // gets the terminator.
  const size_t len = text ? std::strlen(text) : 0;
  char* copy = new (std::nothrow) char[len + 1];
  if (!copy) {
    // The half-built record is deleted so the caller sees a single null result and owns nothing.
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
  // No allocation here: the size itself sits in payload, which is why FreeNotification deletes
  // nothing for this kind.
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

PayloadKind PayloadKindOf(int32_t type) {
  switch (type) {
    case NT_FILE_NAME:
    case NT_SEGMENT_HOST:
    case NT_FILE_MD5:
    case NT_DNS_RESOLVED:
      return PayloadKind::Text;
    case NT_FINISHED:
    case NT_RETRY:
    case NT_GET_INFO_FAILED:
    case NT_DNS_CACHE_CLEARED:
      return PayloadKind::Int;
    case NT_TOTAL_SIZE:
    case NT_SEGMENT_STARTED:
    case NT_SEGMENT_EVENT_1:
    case NT_SEGMENT_EVENT_2:
      return PayloadKind::Size;
    case NT_PROGRESS:
      return PayloadKind::Progress;
    default:
      return PayloadKind::None;
  }
}

NotificationView ViewOf(const Notification& n) {
  NotificationView v;
  v.taskId = n.taskId;
  v.type = n.type;
  v.tag = n.tag;
  v.a = n.a;
  v.b = n.b;
  v.kind = PayloadKindOf(n.type);
  switch (v.kind) {
    case PayloadKind::Text:
      // The view borrows the record's characters, so it is valid only until FreeNotification. A
      // null pointer leaves text empty.
      if (const char* text = reinterpret_cast<const char*>(n.payload)) v.text = text;
      break;
    case PayloadKind::Int:
      if (const int32_t* p = reinterpret_cast<const int32_t*>(n.payload)) {
        v.hasValue = true;
        v.value = *p;
      }
      break;
    case PayloadKind::Size:
      // Always marked present, since a size of 0 is a real value and cannot signal absence.
      v.hasValue = true;
      v.value = static_cast<int64_t>(n.payload);
      break;
    case PayloadKind::Progress:
      if (const auto* p = reinterpret_cast<const ProgressPayload*>(n.payload)) {
        v.hasValue = true;
        v.progress = *p;
        // value mirrors downloaded so that readers of value alone still see progress.
        v.value = p->downloaded;
      }
      break;
    case PayloadKind::None:
      break;
  }
  return v;
}

void FreeNotification(Notification* n) {
  if (!n) return;
  switch (PayloadKindOf(n->type)) {
    case PayloadKind::Text:
      // Text was allocated with new[], so it must be released with delete[].
      delete[] reinterpret_cast<char*>(n->payload);
      break;
    case PayloadKind::Int:
      delete reinterpret_cast<int32_t*>(n->payload);
      break;
    case PayloadKind::Progress:
      delete reinterpret_cast<ProgressPayload*>(n->payload);
      break;
    case PayloadKind::Size:
    case PayloadKind::None:
      break;
  }
  delete n;
}

}  // namespace ns_KDL
