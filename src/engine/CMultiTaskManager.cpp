#include "engine/CMultiTaskManager.h"

#include <new>
#include <utility>
#include <vector>

#include "engine/AttemptPolicy.h"
#include "platform/TextConv.h"
#include "shell/simpleLog.h"

namespace ns_KDL {

namespace {

std::string Utf8(const wchar_t* text) { return text ? plat::WideToUtf8(text) : std::string(); }

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

CMultiTaskManager::~CMultiTaskManager() { RemoveAllTasks(); }

void CMultiTaskManager::SetObserver(IObserver* observer) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_observer = observer;
}

int32_t CMultiTaskManager::GetTaskCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  return static_cast<int32_t>(m_tasks.size());
}

int32_t CMultiTaskManager::AddTask(const wchar_t* url, const wchar_t* folder, const wchar_t* /*reservedText*/,
                                   int32_t taskId, const wchar_t* version, const wchar_t* md5,
                                   int32_t /*reserved*/, int32_t flags, int32_t segments,
                                   int32_t maxConcurrency) {
  // The old task with this id is gone (its thread ended) before the new one exists.
  RemoveTask(taskId);

  std::lock_guard<std::mutex> guard(m_lock);
  std::unique_ptr<CMultiDownloader> downloader(new (std::nothrow) CMultiDownloader);
  if (!downloader) return -1;
  CMultiDownloader& d = *downloader;
  m_tasks[taskId] = std::move(downloader);

  if (flags & kFlagWeakNetwork) {
    DownloadConfig config;
    const AttemptPolicy::Strategy strategy = AttemptPolicy::ClampStrategy(segments, maxConcurrency);
    config.segments = strategy.segments;
    config.concurrency = strategy.concurrency;
    config.maxConcurrency = config.concurrency;
    config.bufferSize = CMultiDownloader::kDefaultBuffer;
    config.connectTimeout = 15;
    config.lowSpeedLimit = 1;
    config.lowSpeedTime = 90;
    config.enabled = true;
    d.SetDownloadConfig(config);
    Log(3, "[INFO] multi, weak network mode enabled for pid=[%d], flags=[0x%04X], segments=[%d], maxConcurrent=[%d].",
        taskId, static_cast<unsigned>(flags), config.segments, config.maxConcurrency);
  }

  d.SetObserver(m_observer);
  const std::string md5Text = UpperAscii(Utf8(md5));
  d.SetMd5(md5Text);
  Log(3, "[INFO] multi, set server md5=[%s].", md5Text.c_str());
  const std::string versionText = Utf8(version);
  d.SetVersion(versionText);
  Log(3, "[INFO] multi, set exe version=[%s].", versionText.c_str());

  d.StartDownload(taskId, Utf8(url), Utf8(folder));
  return taskId;
}

bool CMultiTaskManager::PauseTask(int32_t taskId) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_tasks.find(taskId);
  if (it == m_tasks.end()) return false;
  // Silence first: a paused task reports nothing more, not even its cancelled end.
  it->second->EnableNotifications(false);
  it->second->CancelDownload();
  return true;
}

bool CMultiTaskManager::ResumeTask(int32_t taskId) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_tasks.find(taskId);
  if (it == m_tasks.end()) return false;
  it->second->ResumeDownload();
  return true;
}

// Removal takes the downloader out of the table under the lock and waits for its thread
// after releasing it: the download thread's callbacks may then query the table (task
// count, progress) without deadlocking against the removal that waits for them. Only the
// operator's worker removes, so no add can slip in between.
bool CMultiTaskManager::RemoveTask(int32_t taskId) {
  std::unique_ptr<CMultiDownloader> removed;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_tasks.find(taskId);
    if (it == m_tasks.end()) return false;
    removed = std::move(it->second);
    m_tasks.erase(it);
  }
  // Cancelling makes the download thread leave its attempt promptly; the destructor then
  // waits for it.
  removed->CancelDownload();
  removed.reset();
  return true;
}

bool CMultiTaskManager::RemoveAllTasks() {
  std::vector<std::unique_ptr<CMultiDownloader>> removed;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& [id, downloader] : m_tasks) removed.push_back(std::move(downloader));
    m_tasks.clear();
  }
  // Cancel every task before waiting for any, so they wind down in parallel.
  for (auto& downloader : removed) downloader->CancelDownload();
  removed.clear();
  return true;
}

bool CMultiTaskManager::HasTask(int32_t taskId) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (taskId == -1) return !m_tasks.empty();
  return m_tasks.count(taskId) != 0;
}

bool CMultiTaskManager::GetProgress(int32_t taskId, int64_t& total, int64_t& downloaded, int64_t& retry,
                                    int64_t& elapsed) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_tasks.find(taskId);
  if (it == m_tasks.end()) return false;
  const CMultiDownloader& d = *it->second;
  total = d.TotalSize();
  downloaded = d.Downloaded();
  retry = d.RetryCount();
  const int64_t seconds = d.SecondsSinceAttemptStart();
  elapsed = seconds < 1 ? 1 : seconds;
  return true;
}

bool CMultiTaskManager::GetTaskStrings(int32_t taskId, std::wstring& url, std::wstring& folder,
                                       std::wstring& fileName) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_tasks.find(taskId);
  if (it == m_tasks.end()) return false;
  const CMultiDownloader& d = *it->second;
  url = plat::Utf8ToWide(d.Url());
  folder = plat::Utf8ToWide(d.Folder());
  fileName = plat::Utf8ToWide(d.FileName());
  return true;
}

}  // namespace ns_KDL
