#pragma once
// The task table: one CMultiDownloader per task id. Only the operator's worker changes it;
// the queries may come from any thread. Destruction removes every task synchronously.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/CMultiDownloader.h"
#include "engine/ITaskManager.h"

namespace ns_KDL {

class CMultiTaskManager : public ITaskManager {
 public:
  // Weak-network mode: the caller's segment count and concurrency, big buffers, slow links
  // tolerated. The only flag bit with a meaning.
  static constexpr int32_t kFlagWeakNetwork = 0x1;

  CMultiTaskManager() = default;
  ~CMultiTaskManager() override;
  CMultiTaskManager(const CMultiTaskManager&) = delete;
  CMultiTaskManager& operator=(const CMultiTaskManager&) = delete;

  void SetObserver(IObserver* observer) override;
  int32_t GetTaskCount() override;
  int32_t AddTask(const wchar_t* url, const wchar_t* folder, const wchar_t* reservedText, int32_t taskId,
                  const wchar_t* version, const wchar_t* md5, int32_t reserved, int32_t flags, int32_t segments,
                  int32_t maxConcurrency) override;
  bool PauseTask(int32_t taskId) override;
  bool ResumeTask(int32_t taskId) override;
  bool RemoveAllTasks() override;
  bool RemoveTask(int32_t taskId) override;
  bool HasTask(int32_t taskId) override;
  bool GetProgress(int32_t taskId, int64_t& total, int64_t& downloaded, int64_t& retry, int64_t& elapsed) override;
  std::wstring GetExtraInfo() override { return std::wstring(); }
  bool GetTaskStrings(int32_t taskId, std::wstring& url, std::wstring& folder, std::wstring& fileName) override;

 private:
  IObserver* m_observer = nullptr;
  std::mutex m_lock;
  std::map<int32_t, std::unique_ptr<CMultiDownloader>> m_tasks;
};

}  // namespace ns_KDL
