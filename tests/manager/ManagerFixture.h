/*
 * Prepares the QevMgr singleton so each test starts from a known state. SetUp clears the log, the
 * manager and the track record. It hands the manager a RecordingDownloader while keeping a raw
 * pointer to it, and routes notifications to a RecordingWindow. It also replaces the fork spawner
 * with a stub that runs nothing and the error report sink with one that collects into
 * errorReports. Tests then drive Mgr() and read what the recorders and the log file gathered.
 * TearDown takes the downloader back out before resetting, so the downloader pointer is only valid
 * between the two.
 */
#pragma once
// What the install manager's tests share: a sandbox, a fresh manager and track record, a
// download manager that records its commands, and a window stand-in that records news.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/IDownloaderManager.h"
#include "manager/QevMgr.h"
#include "reporting/AnalyticsReporter.h"
#include "reporting/TrackRecord.h"
#include "shell/simpleLog.h"
#include "support/Sandbox.h"

namespace qevtest {

// Implements the downloader interface without downloading: AddTask and RemoveTask record their
// arguments and report success, Stop counts its calls, and GetTaskInfo answers -255 for every
// task.
class RecordingDownloader : public ns_KDL::IDownloaderManager {
 public:
  struct Added {
    std::wstring url, folder, version, md5;
    int32_t taskId, flags, segments, concurrency;
  };
  std::vector<Added> added;
  std::vector<int32_t> removed;
  int stops = 0;

  bool PauseTask(int32_t) override { return true; }
  bool ResumeTask(int32_t) override { return true; }
  int32_t AddTask(const wchar_t* url, const wchar_t* folder, const wchar_t*, int32_t taskId, const wchar_t* version,
                  const wchar_t* md5, int32_t, int32_t flags, int32_t segments, int32_t maxConcurrency) override {
    // The wide strings are copied into the record, so it outlives the caller's buffers; the given
    // id is echoed back as if the task were accepted under it.
    added.push_back({url, folder, version, md5, taskId, flags, segments, maxConcurrency});
    return taskId;
  }
  bool RemoveTask(int32_t taskId) override {
    removed.push_back(taskId);
    return true;
  }
  int32_t GetTaskInfo(int32_t, ns_KDL::TaskInfo*) override { return -255; }
  bool RemoveTaskIfExists(int32_t) override { return true; }
  bool Stop() override {
    ++stops;
    return true;
  }
  void SetNotifyWindow(plat::HWND, uint32_t) override {}
  void SetCallBack(ns_KDL::IDownloaderManagerCallBack*) override {}
  std::wstring GetExtraInfo() override { return L""; }
};

class RecordingWindow : public QevNotifyHandler {
 public:
  struct Progress {
    int64_t total, downloaded;
    int32_t count, underWay;
  };
  // Each callback takes this lock before appending, so reports arriving on threads other than the
  // test's do not race on the three vectors.
  std::mutex lock;
  std::vector<std::pair<int32_t, int32_t>> finished;  // task id, result
  std::vector<Progress> progress;
  std::vector<std::pair<int32_t, int32_t>> installed;

  void OnFinished(const DownTask& task, int32_t result) override {
    std::lock_guard<std::mutex> g(lock);
    finished.emplace_back(task.nTaskId, result);
  }
  void OnDownloadProgress(int64_t total, int64_t downloaded, int32_t count, int32_t underWay) override {
    std::lock_guard<std::mutex> g(lock);
    progress.push_back({total, downloaded, count, underWay});
  }
  void OnInstall(const DownTask& task, int32_t result) override {
    std::lock_guard<std::mutex> g(lock);
    installed.emplace_back(task.nTaskId, result);
  }
};

class ManagerTest : public ::testing::Test {
 protected:
  Sandbox box;
  RecordingDownloader* downloader = nullptr;  // owned by the manager
  RecordingWindow window;
  std::vector<std::pair<std::string, std::string>> errorReports;

  void SetUp() override {
    simpleLog::ResetForTesting();
    simpleLog::Create("cvQEV.log");
    QevMgr& mgr = QevMgr::Instance();
    mgr.ResetForTesting();
    TrackRecord::Instance().ResetForTesting();
    auto fake = std::make_unique<RecordingDownloader>();
    // The raw pointer is taken before ownership moves into the manager; it stops being usable once
    // TearDown hands the manager nullptr.
    downloader = fake.get();
    mgr.SetDownloaderManagerForTesting(std::move(fake));
    mgr.m_pNotify = &window;
    mgr.SetForkSpawnerForTesting([](const std::vector<std::string>&) {});
    mgr.SetErrorReportSinkForTesting(
        [this](const std::string& pid, const std::string& remark) { errorReports.emplace_back(pid, remark); });
  }
  void TearDown() override {
    QevMgr::Instance().SetDownloaderManagerForTesting(nullptr);
    QevMgr::Instance().ResetForTesting();
    AnalyticsReporter::Instance().ResetForTesting();
    simpleLog::ResetForTesting();
  }

  static QevMgr& Mgr() { return QevMgr::Instance(); }
  // A task as preparation makes it from an authenticated configuration: its address and its
  // digests (when it has any) are the maker's.
  static DownTask MakeTask(int32_t id, int32_t type, const std::wstring& url = L"http://cdn.test/pkg/setup.exe") {
    DownTask t;
    t.nTaskId = id;
    t.nType = type;
    t.wstrUrl = url;
    // Every task carries the same 32-character digest, which has the length and hexadecimal form
    // HasMd5Digest accepts.
    t.wstrMd5List = kTaskMd5;
    t.bUrlAuthentic = true;
    t.bDigestAuthentic = true;
    return t;
  }
  static constexpr const wchar_t* kTaskMd5 = L"0123456789abcdef0123456789abcdef";
  std::string LogText() const { return box.ReadFile("/tmp/Corvane/QEV/cvQEV.log"); }
  // Requiring a newline right after the text means a line that is only the start of a longer
  // logged line does not match.
  bool Logged(const std::string& line) const { return LogText().find(line + "\n") != std::string::npos; }
  // Each note is compared in full, so a note that merely contains the text does not count.
  static bool HasStepNote(const std::string& note) {
    for (const std::string& n : TrackRecord::Instance().StepNotes()) {
      if (n == note) return true;
    }
    return false;
  }
};

}  // namespace qevtest
