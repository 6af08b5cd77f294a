#pragma once
// What the install manager tells the main window. Calls come on the thread that caused
// them (an engine download thread or the install thread); the window hands anything that
// touches controls to its UI thread.
#include <cstdint>

struct DownTask;

class QevNotifyHandler {
 public:
  virtual void OnFinished(const DownTask& task, int32_t result) = 0;
  virtual void OnDownloadProgress(int64_t total, int64_t downloaded, int32_t taskCount, int32_t tasksUnderWay) = 0;
  virtual void OnInstall(const DownTask& task, int32_t result) = 0;
  // The task's package is in place and marked downloaded: an install waiting for it may go on.
  virtual void OnDownloaded(const DownTask&) {}

 protected:
  ~QevNotifyHandler() = default;
};
