#pragma once
// The download engine's front: queues commands for the operator's worker, owns the task
// table, and turns every downloader's Notification record into a call of the user's
// callback (or, when a window was chosen instead, a posted window message).
//
// Destruction ends the worker first, then removes every remaining task synchronously, so no
// engine thread outlives the manager.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/CMultiTaskManager.h"
#include "engine/CTaskOperator.h"
#include "engine/IDownloaderManager.h"
#include "engine/Notification.h"

namespace ns_KDL {

// What a notification posted to a window carries. A record posted as a pointer would have
// to outlive the window's handling of it, and nothing on the receiving side could free it,
// so the values are copied into the message instead and the record is freed at once:
//   message: the id given to SetNotifyWindow; wParam: the type; lParam: the task id;
//   payload: this struct, then the record's text for types 0, 8, 11 and 16.
struct PostedNotification {
  int32_t taskId = 0;
  int32_t type = 0;
  int32_t a = 0;  // types 10, 13, 18: as in the record; type 3: bytes per second
  int32_t b = 0;
  int64_t value = 0;  // types 1, 4-6: the size; 2, 9, 14, 15: the integer; 3: downloaded
  int64_t total = 0;  // type 3
};
// False when the payload is too short to be one.
bool DecodePostedNotification(std::string_view payload, PostedNotification& out, std::string& text);

class DownloaderManager : public IDownloaderManager, public IObserver {
 public:
  DownloaderManager();
  ~DownloaderManager() override;
  DownloaderManager(const DownloaderManager&) = delete;
  DownloaderManager& operator=(const DownloaderManager&) = delete;

  bool PauseTask(int32_t taskId) override;
  bool ResumeTask(int32_t taskId) override;
  int32_t AddTask(const wchar_t* url, const wchar_t* folder, const wchar_t* reservedText, int32_t taskId,
                  const wchar_t* version, const wchar_t* md5, int32_t reserved, int32_t flags, int32_t segments,
                  int32_t maxConcurrency) override;
  bool RemoveTask(int32_t taskId) override;
  int32_t GetTaskInfo(int32_t taskId, TaskInfo* info) override;
  bool RemoveTaskIfExists(int32_t taskId) override;
  // Queues a remove-all, then ends the worker; commands still queued are not carried out.
  // Tasks the remove-all did not reach are removed by the destructor. Idempotent.
  bool Stop() override;
  void SetNotifyWindow(plat::HWND window, uint32_t message) override;
  void SetCallBack(IDownloaderManagerCallBack* callback) override;
  std::wstring GetExtraInfo() override;
  virtual int32_t GetTaskCount();
  // False (nothing queued) when there is no task.
  virtual bool RemoveAllTasks();

  // IObserver: called on a download thread; takes ownership of n.
  void Notify(Notification* n, intptr_t reserved) override;

 private:
  void Queue(int32_t kind, int32_t taskId);
  void Deliver(IDownloaderManagerCallBack& callback, const Notification& n);
  void Post(plat::HWND window, uint32_t message, const Notification& n);

  std::unique_ptr<CMultiTaskManager> m_taskManager;
  std::unique_ptr<CTaskOperator> m_operator;
  std::mutex m_targetLock;  // guards the three below
  IDownloaderManagerCallBack* m_callback = nullptr;
  plat::HWND m_window = 0;
  uint32_t m_message = 0;
};

}  // namespace ns_KDL
