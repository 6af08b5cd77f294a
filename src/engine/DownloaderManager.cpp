/*
 * Implements the engine's front object. Add, pause, resume and remove become TaskCommand records
 * that are pushed to the operator's worker, and those calls return at once; progress, strings and
 * counts are read straight from the task table. Download threads report through Notify, which
 * copies the delivery target under m_targetLock and then either posts a copy of the record to a
 * window or calls the user's callback; it frees the record whichever path is taken. Setting a
 * window clears the callback, and setting a callback clears the window. Without a table or a
 * running worker, commands are dropped.
 */
#include "engine/DownloaderManager.h"

#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "platform/TextConv.h"
#include "platform/Window.h"
#include "shell/simpleLog.h"

namespace ns_KDL {

namespace {

// The log shows only whether a pointer was there; its low 32 bits are enough for that.
int PointerForLog(const void* p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); }

}  // namespace

// Reverses the packing done by Post: the fixed struct is copied out first, and any bytes after it
// are the record's text, which may be empty. For example, a payload of sizeof(PostedNotification)
// + 5 bytes yields a five-byte text.
bool DecodePostedNotification(std::string_view payload, PostedNotification& out, std::string& text) {
  if (payload.size() < sizeof(PostedNotification)) return false;
  // memcpy rather than a cast of payload.data(), because a string's bytes carry no alignment
  // promise for the struct's 64-bit fields.
  std::memcpy(&out, payload.data(), sizeof(PostedNotification));
  text.assign(payload.substr(sizeof(PostedNotification)));
  return true;
}

// If the table cannot be allocated, neither the table nor the operator exists; every command is
// then ignored and every query reports nothing.
DownloaderManager::DownloaderManager() : m_taskManager(new (std::nothrow) CMultiTaskManager) {
  if (!m_taskManager) return;
  // The observer is set before the operator exists, so notifications from tasks the worker starts
  // reach this object.
  m_taskManager->SetObserver(this);
  m_operator.reset(new (std::nothrow) CTaskOperator(m_taskManager.get()));
  // An operator without its worker would queue commands nobody runs; refuse them instead.
  if (m_operator && !m_operator->Running()) m_operator.reset();
}

DownloaderManager::~DownloaderManager() {
  // The worker first, so no command starts a task while the table is being emptied; the
  // table's destruction then waits for every download thread, whose last notifications
  // still reach this object.
  m_operator.reset();
  m_taskManager.reset();
}

// With no operator the command is dropped without a trace. Pause, resume and remove still return
// true, so their result does not mean the command ran.
void DownloaderManager::Queue(int32_t kind, int32_t taskId) {
  if (!m_operator) return;
  TaskCommand command;
  command.kind = kind;
  command.taskId = taskId;
  m_operator->Push(std::move(command));
}

bool DownloaderManager::PauseTask(int32_t taskId) {
  Queue(TC_PAUSE, taskId);
  return true;
}

bool DownloaderManager::ResumeTask(int32_t taskId) {
  Queue(TC_RESUME, taskId);
  return true;
}

int32_t DownloaderManager::AddTask(const wchar_t* url, const wchar_t* folder, const wchar_t* reservedText,
                                   int32_t taskId, const wchar_t* version, const wchar_t* md5, int32_t reserved,
                                   int32_t flags, int32_t segments, int32_t maxConcurrency) {
  // Needs a URL or a positive id, and a worker. Otherwise it returns -1. On success the caller's
  // id comes back unchanged, and whether the download works is reported later through
  // notifications.
  if (!m_operator || (!url && taskId < 1)) {
    Log(1, "[ERROR] add task failed, operator=[%d], url=[%d], pid=[%d].", PointerForLog(m_operator.get()),
        PointerForLog(url), taskId);
    return -1;
  }
  TaskCommand command;
  command.kind = TC_ADD;
  // The caller's id travels in the command's pid field.
  command.pid = taskId;
  command.reserved = reserved;
  command.flags = flags;
  command.segments = segments;
  command.maxConcurrency = maxConcurrency;
  // Null pointers are skipped, because assigning a null wchar_t* to a std::wstring is undefined.
  if (url) command.url = url;
  if (folder) command.folder = folder;
  if (reservedText) command.reservedText = reservedText;
  if (md5) command.md5 = md5;
  if (version) command.version = version;
  m_operator->Push(std::move(command));
  return taskId;
}

bool DownloaderManager::RemoveTask(int32_t taskId) {
  Queue(TC_REMOVE, taskId);
  return true;
}

int32_t DownloaderManager::GetTaskInfo(int32_t taskId, TaskInfo* info) {
  // info is reset before any lookup, so every failure after this check leaves it holding defaults.
  if (!info) return -255;
  *info = TaskInfo();
  int64_t total = 0, downloaded = 0, retry = 0, elapsed = 1;
  // -255 also covers a task whose total is not yet known (0 or less).
  if (!m_taskManager || !m_taskManager->GetProgress(taskId, total, downloaded, retry, elapsed) || total <= 0) {
    return -255;
  }
  info->totalSize = total;
  info->downloaded = downloaded;
  // The average speed over the task's life, with elapsed clamped to at least 1. For example,
  // 5,000,000 bytes with elapsed 4 gives 1,250,000.
  info->bytesPerSecond = static_cast<double>(downloaded) / static_cast<double>(elapsed < 1 ? 1 : elapsed);
  m_taskManager->GetTaskStrings(taskId, info->url, info->folder, info->fileName);
  return 0;
}

bool DownloaderManager::RemoveTaskIfExists(int32_t taskId) {
  // Unlike RemoveTask, an unknown id returns false and queues nothing.
  if (!m_taskManager || !m_taskManager->HasTask(taskId)) return false;
  Queue(TC_REMOVE, taskId);
  return true;
}

bool DownloaderManager::Stop() {
  RemoveAllTasks();
  if (m_operator) m_operator->Stop();
  return true;
}

void DownloaderManager::SetNotifyWindow(plat::HWND window, uint32_t message) {
  std::lock_guard<std::mutex> guard(m_targetLock);
  // Both setters lock because Notify reads these three fields on download threads.
  m_callback = nullptr;
  m_window = window;
  m_message = message;
}

void DownloaderManager::SetCallBack(IDownloaderManagerCallBack* callback) {
  std::lock_guard<std::mutex> guard(m_targetLock);
  m_callback = callback;
  m_window = 0;
  m_message = 0;
}

std::wstring DownloaderManager::GetExtraInfo() { return m_taskManager ? m_taskManager->GetExtraInfo() : L""; }

int32_t DownloaderManager::GetTaskCount() { return m_taskManager ? m_taskManager->GetTaskCount() : 0; }

bool DownloaderManager::RemoveAllTasks() {
  if (!m_taskManager || !m_taskManager->HasTask(-1)) return false;
  Queue(TC_REMOVE_ALL, 0);
  return true;
}

void DownloaderManager::Notify(Notification* n, intptr_t /*reserved*/) {
  if (!n) return;
  IDownloaderManagerCallBack* callback = nullptr;
  plat::HWND window = 0;
  uint32_t message = 0;
  {
    std::lock_guard<std::mutex> guard(m_targetLock);
    callback = m_callback;
    window = m_window;
    message = m_message;
  }
  // Types outside this range are never delivered, but they are still freed below.
  if (n->type >= NT_FILE_NAME && n->type <= NT_THREAD_BUFFER) {
    // A throwing callback must not end the download thread that carries it.
    try {
      // A window needs a non-zero message as well. A window set with message 0 therefore gets
      // nothing, since SetNotifyWindow already cleared the callback.
      if (window && message) {
        Post(window, message, *n);
      } else if (callback) {
        Deliver(*callback, *n);
      }
    } catch (const std::exception& e) {
      Log(1, "[ERROR] notification type=[%d] of task [%d] not delivered: %s.", n->type, n->taskId, e.what());
    } catch (...) {
      Log(1, "[ERROR] notification type=[%d] of task [%d] not delivered.", n->type, n->taskId);
    }
  }
  // Freed right after delivery, so neither Deliver nor Post may keep a reference into the record.
  FreeNotification(n);
}

void DownloaderManager::Deliver(IDownloaderManagerCallBack& cb, const Notification& record) {
  const NotificationView n = ViewOf(record);
  const int32_t id = n.taskId;
  // An integer-kind record without a value is dropped before dispatch, so no handler sees a
  // default value.
  if (n.kind == PayloadKind::Int && !n.hasValue) {
    Log(2, "[WARN] notification type=[%d] of task [%d] carries no value; dropped.", n.type, id);
    return;
  }
  // Truncated to 32 bits for the small-integer handlers; OnTotalSize below still gets the full
  // 64-bit n.value.
  const auto value = static_cast<int32_t>(n.value);
  // Copied into a std::string so c_str() gives a NUL-terminated text.
  const std::string text(n.text);
  switch (n.type) {
    case NT_FILE_NAME:
      cb.OnFileName(id, plat::Utf8ToWide(text).c_str());
      break;
    case NT_TOTAL_SIZE:
      cb.OnTotalSize(id, n.value);
      break;
    case NT_FINISHED:
      Log(3, "[INFO] finished, task_id=[%d], result=[%d]", id, value);
      // Results 0 and 1 count as finished; any other result goes to OnFailed with that code.
      if (value == 0 || value == 1) {
        cb.OnFinished(id, value);
      } else {
        cb.OnFailed(id, value);
      }
      break;
    case NT_PROGRESS:
      if (n.hasValue) cb.OnProgress(id, n.progress.downloaded, n.progress.total, n.progress.speed);
      break;
    case NT_SEGMENT_STARTED:
    case NT_SEGMENT_EVENT_1:
    case NT_SEGMENT_EVENT_2:
      // The event index passed is the type's offset from NT_SEGMENT_STARTED.
      cb.OnSegmentEvent(id, n.tag, n.type - NT_SEGMENT_STARTED, n.value);
      break;
    case NT_STARTED:
      cb.OnStarted(id);
      break;
    case NT_SEGMENT_HOST:
      cb.OnSegmentHost(id, text.c_str());
      break;
    case NT_RETRY:
      cb.OnRetry(id, value);
      break;
    case NT_ATTEMPT_END:
      cb.OnAttemptEnd(id, n.a, n.b);
      break;
    case NT_FILE_MD5:
      cb.OnFileMd5(id, text.c_str());
      break;
    case NT_MD5_MATCHED:
      cb.OnMd5Matched(id);
      break;
    case NT_FILE_OP_FAILED:
      cb.OnFileOperationFailed(id, n.a, n.b);
      break;
    case NT_GET_INFO_FAILED:
      cb.OnGetInfoFailed(id, value);
      break;
    case NT_DNS_CACHE_CLEARED:
      cb.OnDnsCacheCleared(id, value);
      break;
    case NT_DNS_RESOLVED: {
      // The text is split at its first colon: "name:rest" gives OnDnsResolved(id, "name", "rest").
      // A text without a colon delivers nothing.
      const size_t colon = text.find(':');
      if (colon == std::string::npos) break;
      cb.OnDnsResolved(id, text.substr(0, colon).c_str(), text.c_str() + colon + 1);
      break;
    }
    case NT_PREPARE:
      cb.OnPrepare(id);
      break;
    case NT_THREAD_BUFFER:
      cb.OnThreadBuffer(id, n.a, n.b);
      break;
    default:
      break;
  }
}

void DownloaderManager::Post(plat::HWND window, uint32_t message, const Notification& record) {
  const NotificationView n = ViewOf(record);
  PostedNotification posted;
  posted.taskId = n.taskId;
  posted.type = n.type;
  posted.a = n.a;
  posted.b = n.b;
  posted.value = n.value;
  // A progress record reuses the slots: its total goes into total and its speed overwrites a.
  if (n.kind == PayloadKind::Progress) {
    posted.total = n.progress.total;
    posted.a = n.progress.speed;
  }
  // The struct's raw bytes are followed by the text. DecodePostedNotification reads them back with
  // the same struct layout.
  std::string payload(reinterpret_cast<const char*>(&posted), sizeof(posted));
  payload += n.text;
  // wParam carries the type and lParam the task id. If posting fails, the payload is lost and only
  // a warning remains; Notify still frees the record.
  if (!plat::PostMessage(window, message, static_cast<uint64_t>(n.type), n.taskId, std::move(payload))) {
    Log(2, "[WARN] notification type=[%d] of task [%d] not posted to window [0x%08X].", n.type, n.taskId, window);
  }
}

}  // namespace ns_KDL
