#pragma once
// The install manager: one process-wide object that owns what the installer knows about the
// run (product and run configuration, derived folders and flags). Other stages read its
// fields directly.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/LangTable.h"
#include "config/ProductConfig.h"
#include "config/RunConfig.h"
#include "config/ServerConfig.h"
#include "engine/IDownloaderManager.h"
#include "engine/IDownloaderManagerCallBack.h"
#include "manager/DownTask.h"
#include "manager/QevNotifyHandler.h"
#include "reporting/RetentionService.h"

class QevMgr : public ns_KDL::IDownloaderManagerCallBack {
 public:
  static QevMgr& Instance();

  // Reads the embedded product configuration and runs its follow-up steps. False when the
  // document is missing, empty, not UTF-8, not well-formed or has no "Product" root.
  bool LoadLocalXml();
  // Reads the run configuration file named by LoadLocalXml.
  void ReadRunConfig() { m_runConfig.Read(); }
  // Rewrites it from the current values (never in a fork run).
  void WriteRunConfig() { m_runConfig.Write(m_bFork); }
  // Clears the resumed flag and, outside a fork run, removes the file.
  void DeleteRunConfig() { m_runConfig.Delete(m_bFork); }

  ProductConfig m_product;
  RunConfig m_runConfig;

  bool m_bFork = false;
  std::wstring m_wstrHostVersion;
  std::optional<uint32_t> m_hostHwnd;
  uint32_t m_mainHwnd = 0;

  bool m_bIs64BitSystem = false;
  bool m_bIsArm64 = false;

  // Folders are UTF-8 paths ending with '/'.
  std::string m_strConfigFolder;
  std::string m_strDefaultInstallFolder;
  std::wstring m_wstrClipboardText;

  // From the server runtime configuration, once it is read; empty (0) until then.
  std::wstring m_wstrServerProductVersion;
  std::wstring m_wstrServerProductName;
  uint64_t m_ullPackageSize = 0;

  // The product series post: a fresh token, then {"product_id":P, "client_sign":"S"}
  // through the API with its fallback. True when the answer's code was 0.
  bool PostSeries(const std::string& productId, const std::string& clientSign);
  // Start-up does not wait for the series post nor for the family lookup: they run on
  // threads of their own, which this waits for to the end (the series post: up to four
  // request time-outs, the token and the post, each on the API host and its fallback).
  void WaitForBackgroundWork();
  // At exit: every API request in flight is cut and none starts, then the threads are
  // joined, so the process ends at once after its window.
  void StopBackgroundWork();
  void StartSeriesPost(const std::string& productId, const std::string& clientSign);

  // Analytics for the run: the collectors for project, the client (once), then the
  // product super properties; the first call of the process queues "downloader_startup".
  // lang gives "plang" (its code for the selected language; "ENG" without one).
  void InitAnalytics(const std::string& project, const std::string& tid, const LangTable* lang = nullptr);

  // --- Tasks ---------------------------------------------------------------------------
  // Its shape is fixed before the first StartDownTask; each field has one writer at a time.
  std::vector<DownTask> m_vecTasks;
  QevNotifyHandler* m_pNotify = nullptr;
  std::atomic<int64_t> m_tFirstRetry{0};  // engine threads of several tasks may retry at once
  // Set by the window while, in privacy-postponed mode, a folder choice is open.
  std::atomic<bool> m_bFolderChoice{false};

  DownTask* FindTask(int32_t taskId);
  const DownTask* FindTask(int32_t taskId) const;
  // The task fields the window, the install worker and the engine's threads all use while
  // downloads run: the save folder and what BuildInstallPara fills (install folder, program
  // path, setup command line). Once the preparation is done they are only written and read
  // under one lock, through these and BuildInstallPara.
  void SetTaskSaveFolder(int32_t taskId, const std::wstring& folder);
  std::wstring TaskSaveFolder(int32_t taskId) const;
  std::wstring TaskInstallCmd(int32_t taskId) const;
  // Hands every task of the type to the download manager and marks the run as started.
  void StartDownTask(int32_t type);
  // Re-queues one task; a verified package that is still there is installed again instead.
  void RetryDownTask(int32_t taskId);
  // Removes every task from the download manager, in list order.
  void StopDownTasks();
  // Outside privacy-postponed mode always; in it only while no folder choice is open.
  bool InstallAllowed() const;
  // Installs the downloaded, not yet installed tasks of the type, one after the other.
  // first: every task of the type is done; second: how many tasks the type has.
  std::pair<bool, int32_t> InstallTask(int32_t type);
  // Copies the per-task results into the track record; false when there is no task.
  bool TrackSummary();
  // Ends the download manager's worker and tasks (the entry calls it when the loop ended).
  void StopDownloaderManager();

  bool IsVerified(int32_t taskId) const;
  // How often a download (1000 + code) or install (2000 + result) error was seen.
  int32_t ErrorCount(int32_t key) const;

  // The automatic error report for a first-seen error: (product id, remark). By default a
  // log report sent from a background thread that WaitForBackgroundWork joins.
  using ErrorReportSink = std::function<void(const std::string& productId, const std::string& remark)>;
  void SetErrorReportSinkForTesting(ErrorReportSink sink) { m_errorReport = std::move(sink); }
  // Replaces the download manager (null: none); the old one is stopped and released.
  void SetDownloaderManagerForTesting(std::unique_ptr<ns_KDL::IDownloaderManager> manager);
  // Runs a setup program: (file, parameters) -> exit code or -1. RunExe by default.
  using SetupRunner = std::function<int(const std::string& file, const std::wstring& parameters)>;
  void SetSetupRunnerForTesting(SetupRunner runner) { m_setupRunner = std::move(runner); }

  // IDownloaderManagerCallBack, on the task's download thread.
  void OnFileName(int32_t taskId, const wchar_t* fileName) override;
  void OnTotalSize(int32_t taskId, int64_t totalSize) override;
  void OnProgress(int32_t taskId, int64_t downloaded, int64_t total, int32_t bytesPerSecond) override;
  void OnFinished(int32_t taskId, int32_t result) override;
  void OnFailed(int32_t taskId, int32_t code) override;
  void OnSegmentEvent(int32_t taskId, int32_t tag, int32_t kind, int64_t value) override;
  void OnStarted(int32_t taskId) override;
  void OnSegmentHost(int32_t taskId, const char* address) override;
  void OnRetry(int32_t taskId, int32_t retry) override;
  void OnAttemptEnd(int32_t taskId, int32_t retry, int32_t status) override;
  void OnFileMd5(int32_t taskId, const char* md5) override;
  void OnMd5Matched(int32_t taskId) override;
  void OnFileOperationFailed(int32_t taskId, int32_t kind, int32_t error) override;
  void OnGetInfoFailed(int32_t taskId, int32_t code) override;
  void OnDnsCacheCleared(int32_t taskId, int32_t status) override;
  void OnDnsResolved(int32_t taskId, const char* domain, const char* addresses) override;
  void OnPrepare(int32_t taskId) override;
  void OnThreadBuffer(int32_t taskId, int32_t threads, int32_t bufferSize) override;

  // Fills every task's install folder, executable path and silent command line.
  void BuildInstallPara(const std::wstring& language);
  // The product's setup log, for the log upload.
  std::string m_strSetupLogPath;
  // The companion's host information file in a fork run.
  std::wstring m_wstrHostInfoPath;

  // --- Preparation -----------------------------------------------------------------------
  // Server configuration, retention offer, .NET, product and dependent tasks, their folder.
  void PrepareDown();
  void BuildProductAndDepentTask();
  std::wstring GetStartupProductName() const;
  bool IsNotSupportX86() const;
  // The banner's address, settled by preparation while the download worker may already wait
  // to show it early: read and written only through these two once preparation runs.
  std::wstring BannerUrl() const;
  void SetBannerUrl(const std::wstring& url);
  std::wstring m_wstrBannerUrl;
  std::wstring m_wstrThanksUrl;
  std::wstring m_wstrLicenseUrl;
  std::wstring m_wstrLanguages;
  int32_t m_nInstallTime = 240;
  std::wstring m_wstrDotNetMinVer;
  std::wstring m_wstrDotNetUrl;
  std::string m_strPackageBits;
  int32_t m_nStartupProductId = 0;
  // The retention offer, asked for on a thread of its own while the preparation goes on;
  // read only once RetentionAnswered() is true.
  RetentionService m_retention;
  bool RetentionAnswered() const { return m_bRetentionAnswered.load(); }
  // Waits up to ms for the answer; whether it came.
  bool WaitForRetention(int ms) const;

  // --- After install ---------------------------------------------------------------------
  // Deletes the packages of installed tasks; the others stay for a retry.
  void DeleteInstalledPackages();
  // Starts the startup product as the desktop user; true when it started.
  bool StartupProduct();
  // Opens the jump pages and the thank-you page; the thank-you page's success.
  bool OpenPages();
  bool OpenInBrowser(const std::wstring& address, bool record);
  bool BrowserDownload();
  bool OpenInstallErrorPage();
  void StartCompanion();
  // Writes the companion's host information file and returns its path.
  std::wstring WriteHostInfoFile();
  std::wstring CommonPageQuery() const;
  // The browser the registry store names, or "" for the desktop's opener.
  std::string PreferredBrowser() const;
  // Starts programs and opens addresses: (argv, working folder) -> shell-style result
  // (above 32 success); argv {"xdg-open", address} stands for the desktop's opener.
  using Launcher = std::function<int(const std::vector<std::string>& argv, const std::string& workingDir)>;
  void SetLauncherForTesting(Launcher launcher) { m_launcher = std::move(launcher); }

  // --- Package folder ------------------------------------------------------------------
  // When the package folder's disk has less free space than the package, the folder moves
  // to the largest free disk; every task is then saved in the package folder.
  void UpdateSaveFolder();
  // Storage mode "3": the package folder follows the chosen install folder's drive.
  void UpdateInstallerStorageFolder();
  // Enough free space in folder for the package, or (withInstall, folder being the install
  // folder) for installing it.
  bool CheckSpace(const std::string& folder, bool withInstall) const;
  // What installing into folder needs beside the package: five package sizes when the
  // package's folder is on the same drive, four otherwise.
  uint64_t InstallSpaceNeeded(const std::string& folder) const;
  // The run configuration's install folder, or the default one.
  std::string ChosenInstallFolder() const;

  // --- Server runtime configuration -----------------------------------------------------
  ServerConfig m_server;
  // Whether m_server came in an authenticated answer (verified https, or signed with the
  // maker's key): only then are its package addresses and digests trusted.
  bool m_bServerAuthentic = false;
  // Fetches and reads the runtime configuration; always true (an unusable answer leaves
  // the embedded values in force).
  bool LoadServerXml();
  // The address LoadServerXml asks.
  std::wstring ServerXmlUrl() const;
  // Starts the installer again for the "ForkInstall" dependents; false when none applies.
  bool StartForkInstall();
  // The last command line StartForkInstall used (tests).
  std::vector<std::string> m_lastForkArgs;
  // Replaces the fork run's start (a detached plat::SpawnDetached when unset); kept across
  // ResetForTesting, so a test process never starts itself again.
  using ForkSpawner = std::function<void(const std::vector<std::string>& argv)>;
  void SetForkSpawnerForTesting(ForkSpawner spawner) { m_forkSpawner = std::move(spawner); }
  // The program the fork run starts instead of this executable (tests); kept across
  // ResetForTesting.
  void SetForkProgramForTesting(std::string program) { m_forkProgram = std::move(program); }
  // The server's bind items that replaced or joined the dependents, by product id, for
  // their package checksums and sizes.
  std::map<std::wstring, BindItem> m_bindItems;

  // Tests only: back to the state right after construction.
  void ResetForTesting();

 private:
  QevMgr();
  ~QevMgr();
  void SendAggregateProgress();
  void StartForkWhenSetDownloaded();
  int Launch(const std::vector<std::string>& argv, const std::string& workingDir);
  int OpenAddress(const std::string& address);
  void AddDotNetTask();
  void ApplyStrategy(DownTask& task);
  void SettleSaveFolder();
  void SetTasksSaveFolder();
  void CountError(int32_t key, int32_t taskId, const char* what, int32_t code);
  void AddToDownloader(DownTask& task);
  // Whether a task's address came from the embedded configuration or an authenticated
  // answer.
  bool IsEmbeddedPackageUrl(const std::wstring& url) const;
  // A downloaded package that carries a SHA-256 and does not match it: logged, removed.
  bool Sha256Mismatch(const DownTask& task) const;
  void InstallOne(DownTask& task);
  int RunSetup(const std::string& file, const std::wstring& parameters, const std::string& sha256);

  std::unique_ptr<ns_KDL::IDownloaderManager> m_pDownMgr;
  std::atomic<bool> m_bStopRequested{false};  // ends a setup program's wait early
  std::atomic<bool> m_bForkStarted{false};  // once per completion of the whole set
  mutable std::mutex m_taskFieldsLock;  // see SetTaskSaveFolder
  mutable std::mutex m_stateLock;  // the verified set and the error counts
  mutable std::mutex m_bannerLock;  // m_wstrBannerUrl
  std::set<int32_t> m_setVerified;
  std::map<int32_t, int32_t> m_mapErrorCount;
  ErrorReportSink m_errorReport;
  SetupRunner m_setupRunner;
  ForkSpawner m_forkSpawner;
  std::string m_forkProgram;
  Launcher m_launcher;
  std::mutex m_reportThreadsLock;
  std::vector<std::thread> m_reportThreads;
  std::thread m_seriesPost;
  std::atomic<bool> m_stopBackground{false};
  bool m_startupReported = false;  // once per process, not reset for tests
  // The default install folder rule; without lookForInstalled an installed copy is not
  // looked for (that lookup may wait for the maker's relation service).
  void ComputeDefaultInstallFolder(bool lookForInstalled = true);
  // Asks the relation service for the product's family on a thread of its own, so that the
  // detections that need it find the answer in the cache, or wait for the one request.
  void StartFamilyLookup();
  std::thread m_familyLookup;
  void StartRetentionQuery();
  void StartTrackIdQuery();
  std::thread m_trackIdQuery;
  std::thread m_retentionQuery;
  std::atomic<bool> m_bRetentionAnswered{false};
};
