#pragma once
// The installer's analytics events: one process-wide reporter that queues each event with
// its properties and hands them, in order, to the analytics client from one sender thread,
// flushing after each. Reporting never blocks the caller beyond a short lock. Events
// reported before initialisation wait and go out after it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "reporting/sensors_analytics/Properties.h"

// What a "downloader_download" event carries, in the order it is written.
struct DownloadReport {
  std::string type;
  std::string state;
  std::string domain;
  int resumedown = 0;
  int times = 0;
  int speed = 0;
  int duration = 0;
  int errorCode = 0;
  std::string errorMsg;
  int thread = 0;
  int buffer = 0;
  std::string isTimeout;
  std::string packageTier;
  std::string strategyVersion;
  std::string networkTier;
  int chunkCnt = 0;
  std::string chunkSize;
  int concurrencyCnt = 0;
  int preheatFileSize = 0;
};

// What a "downloader_config" event carries.
struct ConfigReport {
  std::string name;
  std::string exeName;
  int64_t pkgSize = 0;
  std::string pkgUrl;
  std::string pkgMd5;
  std::string x64PkgUrl;
  std::string x64PkgMd5;
  std::string arm64PkgUrl;
  std::string arm64PkgMd5;
  int errorCode = 0;  // a transfer-library result code
};

class AnalyticsReporter {
 public:
  static AnalyticsReporter& Instance();

  // Initialises the client once (staging file "<temp>qev_sensors"), adds "tid" and the
  // operating-system super properties. Later calls return at once.
  void InitSensors(const std::vector<std::string>& collectorUrls, const std::string& distinctId,
                   const std::string& tid, bool privacyPostponed);
  bool IsInitialised() const;

  void SetSuperProperty(const std::string& key, const std::string& value);
  void SetSuperProperty(const std::string& key, int64_t value);
  void SetProductProperties(int pid, const std::string& pver, const std::string& psource, const std::string& pbrand,
                            const std::string& plang, const std::string& pname);

  void ReportEvent(const std::string& name, const std::string& key = std::string(),
                   const std::string& value = std::string());
  void ReportPop(const std::string& popName);
  void ReportClick(const std::string& popName, const std::string& button = std::string(), int progressRate = 0);
  void ReportCoverClick(const std::string& coverVersion, const std::string& button);
  void ReportConfig(const ConfigReport& config);
  void ReportDns(const std::string& domain, const std::string& ip);
  void ReportDownload(const DownloadReport& download);
  void ReportInstall(const std::string& type, const std::string& state, int times, int speed, int duration,
                     int errorCode, const std::string& errorMsg, bool isFirstInstall);
  void ReportCrash(const std::string& crashAddr, const std::string& crashOffset, const std::string& crashFileName,
                   const std::string& crashSection, int errorCode);
  void ReportStartProduct(int errorCode, const std::string& errorMsg);
  void ReportRedeemFailed(const std::string& page, int error);

  // The window closes: the thread tracks what is pending, flushes while there is time, and
  // ends within timeoutMs; events it could not send stay in the client for the staging file.
  void RequestExit(int timeoutMs = 10000);
  // Process exit: RequestExit, then the client stages every unsent record.
  void Shutdown();

  // Tests only: ends the thread and forgets everything (the client too).
  void ResetForTesting();
  // Tests only: called with every event as it is queued (its name and its own properties
  // as JSON), on the caller's thread; ResetForTesting removes it.
  using EventTap = std::function<void(const std::string& name, const std::string& properties)>;
  void SetTapForTesting(EventTap tap);

 private:
  AnalyticsReporter() = default;
  ~AnalyticsReporter();
  void Queue(std::string name, sensors_analytics::PropertiesNode properties);
  void Run();
  void StopThread(int timeoutMs);

  mutable std::mutex m_lock;  // everything below
  std::condition_variable m_wake;
  std::condition_variable m_ended;
  std::vector<std::pair<std::string, sensors_analytics::PropertiesNode>> m_pending;
  std::thread m_thread;
  bool m_initialised = false;
  bool m_exitRequested = false;
  bool m_running = false;
  bool m_signalled = false;
  std::chrono::steady_clock::time_point m_deadline;
  EventTap m_tap;
};

// The operating-system super properties: ostype, osbit, os_version, oslang, oszone.
sensors_analytics::PropertiesNode OsSuperProperties();
// The text of a transfer-library result code: "" for 0, libcurl's for 1 to 92, else
// "Unknown error".
std::string TransferErrorText(int code);
