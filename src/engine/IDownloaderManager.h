#pragma once
// The download engine's front as its users see it. Commands return at once; the work is
// done on one worker thread, in the order the commands were given.
#include <cstdint>
#include <string>

#include "engine/IDownloaderManagerCallBack.h"
#include "platform/MessageLoop.h"

namespace ns_KDL {

struct TaskInfo {
  int64_t totalSize = -1;
  int64_t downloaded = -1;
  double bytesPerSecond = -1;  // downloaded (resumed bytes included) / seconds of this attempt
  std::wstring url;
  std::wstring folder;
  std::wstring fileName;
};

class IDownloaderManager {
 public:
  virtual ~IDownloaderManager() = default;
  virtual bool PauseTask(int32_t taskId) = 0;
  virtual bool ResumeTask(int32_t taskId) = 0;
  // Strings may be null (treated as empty). Returns taskId once queued, -1 when refused.
  virtual int32_t AddTask(const wchar_t* url, const wchar_t* folder, const wchar_t* reservedText, int32_t taskId,
                          const wchar_t* version, const wchar_t* md5, int32_t reserved, int32_t flags,
                          int32_t segments, int32_t maxConcurrency) = 0;
  virtual bool RemoveTask(int32_t taskId) = 0;
  // 0 with info filled; -255 with -1 values when the task is unknown or its size is not yet known.
  virtual int32_t GetTaskInfo(int32_t taskId, TaskInfo* info) = 0;
  virtual bool RemoveTaskIfExists(int32_t taskId) = 0;
  virtual bool Stop() = 0;
  virtual void SetNotifyWindow(plat::HWND window, uint32_t message) = 0;
  virtual void SetCallBack(IDownloaderManagerCallBack* callback) = 0;
  virtual std::wstring GetExtraInfo() = 0;
};

}  // namespace ns_KDL
