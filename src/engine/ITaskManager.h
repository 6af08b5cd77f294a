#pragma once
// The task table behind the command queue: one downloader per task id.
#include <cstdint>
#include <string>

#include "engine/Notification.h"

namespace ns_KDL {

class ITaskManager {
 public:
  virtual ~ITaskManager() = default;
  // Every downloader created afterwards reports to observer (not owned).
  virtual void SetObserver(IObserver* observer) = 0;
  virtual int32_t GetTaskCount() = 0;
  // Replaces any task with the same id. Returns taskId, or -1 when no downloader could be made.
  virtual int32_t AddTask(const wchar_t* url, const wchar_t* folder, const wchar_t* reservedText, int32_t taskId,
                          const wchar_t* version, const wchar_t* md5, int32_t reserved, int32_t flags,
                          int32_t segments, int32_t maxConcurrency) = 0;
  // The next four return false when no task has the id.
  virtual bool PauseTask(int32_t taskId) = 0;
  virtual bool ResumeTask(int32_t taskId) = 0;
  virtual bool RemoveAllTasks() = 0;
  virtual bool RemoveTask(int32_t taskId) = 0;
  // taskId -1: whether any task exists.
  virtual bool HasTask(int32_t taskId) = 0;
  // elapsed: whole seconds since the current attempt started, at least 1.
  virtual bool GetProgress(int32_t taskId, int64_t& total, int64_t& downloaded, int64_t& retry,
                           int64_t& elapsed) = 0;
  virtual std::wstring GetExtraInfo() = 0;
  virtual bool GetTaskStrings(int32_t taskId, std::wstring& url, std::wstring& folder, std::wstring& fileName) = 0;
};

}  // namespace ns_KDL
