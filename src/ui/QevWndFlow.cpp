// The run's flow: the preparation, download and install workers, the manager's news about
// finished downloads and installs with the retry policy, and the closing sequence.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "config/LangTable.h"
#include "engine/DownloadStatus.h"
#include "manager/InstallJudge.h"
#include "manager/QevMgr.h"
#include "manager/SaveFolder.h"
#include "platform/Drives.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/TextConv.h"
#include "platform/crash/CrashHandler.h"
#include "reporting/AnalyticsReporter.h"
#include "reporting/TrackRecord.h"
#include "reporting/TrackReport.h"
#include "services/ApiCallLimit.h"
#include "shell/simpleLog.h"
#include "system/InstalledProducts.h"
#include "system/InstallerShortcut.h"
#include "ui/QevWnd.h"
#include "ui/DiskCleanup.h"
#include "ui/QevWndMessages.h"
#include "ui/RetryPolicy.h"
#include "ui/SecureProtocols.h"

using namespace qevwnd;

namespace {

// Seconds since the epoch by the system clock, used as the end time of a download that has not
// ended.
int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Folders compared as the user sees them: without regard to case or a final separator.
bool SameFolder(std::wstring a, std::wstring b) {
  while (!a.empty() && (a.back() == L'/' || a.back() == L'\\')) a.pop_back();
  while (!b.empty() && (b.back() == L'/' || b.back() == L'\\')) b.pop_back();
  // Only trailing '/' or '\\' characters are stripped, however many there are, so "C:/Games//" and
  // "c:/games" are compared as "C:/Games" and "c:/games".
  return plat::EqualsNoCase(a, b);
}

}  // namespace

// Read under m_retryLock because OnFinished and OnInstall raise the count under the same lock from
// other threads.
int QevWnd::TotalRetries() const {
  std::lock_guard<std::mutex> lock(m_retryLock);
  return m_nTotalRetries;
}

// The install worker is reported through m_bInstallThreadStarted, which the download worker sets
// before creating that thread. The other two are reported by whether their thread objects are
// joinable.
bool QevWnd::WorkersStarted(bool& prepare, bool& download, bool& install) const {
  prepare = m_prepareThread.joinable();
  download = m_downloadThread.joinable();
  install = m_bInstallThreadStarted;
  return prepare || download || install;
}

// Calls m_invoker.Invoke with 100 as its limit again and again until one call reports success. It
// returns false once m_bStop is set, in which case fn may not have run and anything fn was to
// write is unset.
bool QevWnd::RunOnUi(const std::function<void()>& fn) {
  while (!m_bStop) {
    if (m_invoker.Invoke(fn, 100)) return true;
  }
  return false;
}

// Sleeps in steps of at most 10 ms, so 25 ms is slept as 10, 10 and 5. Returns true early when
// *wake was set, clearing it, and false once m_bStop is set. A zero or negative ms simply returns
// !m_bStop.
bool QevWnd::SleepUnlessStopped(int ms, std::atomic<bool>* wake) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (m_bStop) return false;
    if (wake && wake->exchange(false)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, ms - waited)));
  }
  return !m_bStop;
}

void QevWnd::StartPrepare() {
  if (m_prepareThread.joinable()) return;
  m_prepareThread = std::thread([this] {
    crash::PrepareThreadStack();
    PrepareThread();
  });
}

void QevWnd::StartDownload() {
  // A resumed run that went back to the first page starts its download again from there.
  if (m_downloadThread.joinable() && m_bDownloadEnded.exchange(false)) m_downloadThread.join();
  if (m_downloadThread.joinable()) return;  // the tasks, once started, live in the engine
  // DownloadThread sets m_bDownloadEnded only when it gives up a resumed run. That flag is what
  // lets the check above join the finished thread and start a new one.
  m_downloadThread = std::thread([this] {
    crash::PrepareThreadStack();
    DownloadThread();
  });
}

void QevWnd::JoinWorkers() {
  // The download worker may start the install worker, so it ends first.
  if (m_downloadThread.joinable()) m_downloadThread.join();
  if (m_installThread.joinable()) m_installThread.join();
  if (m_prepareThread.joinable()) m_prepareThread.join();
  // The retention offer's apply: at most one request and its token exchange.
  if (m_applyThread.joinable()) m_applyThread.join();
}

void QevWnd::PrepareThread() {
  m_mgr.PrepareDown();
  m_mgr.InitAnalytics("UA_Qev_Web", "UA-Qev-Web", &m_lang);
  bool companion = false;
  // A fork run never offers the companion. Otherwise, any dependent with ForkInstall "1" whose
  // ProductID equals the companion's id turns the offer on.
  if (!m_mgr.m_bFork) {
    for (const DependentItem& d : m_mgr.m_product.Dependents) {
      if (d.ForkInstall == L"1" && d.ProductID == std::to_wstring(kCompanionProductId)) companion = true;
    }
  }
  const std::wstring banner = m_mgr.BannerUrl();
  // Set before the stop check so that a DownloadThread waiting on it leaves its loop either way;
  // that thread then checks m_bStop itself.
  m_bPrepareDone = true;
  if (m_bStop) return;
  RunOnUi([&] {
    NavigateBannerFromFlow(banner);
    // The preparation may have found another default (the server's custom folder, an
    // installed copy): it replaces the one shown before unless the user chose a folder.
    const std::wstring newDefault = plat::Utf8ToWide(m_mgr.m_strDefaultInstallFolder);
    // Example: start default "C:/A/", InstallPath still "C:/A/", new default "D:/B/" and no folder
    // picked, so InstallPath becomes "D:/B/". A folder the user picked, or a path already changed,
    // is kept.
    if (!m_bFolderPicked && !m_wstrStartDefaultFolder.empty() && !newDefault.empty() &&
        m_mgr.m_runConfig.InstallPath == m_wstrStartDefaultFolder && newDefault != m_wstrStartDefaultFolder) {
      m_mgr.m_runConfig.Set(&RunConfig::InstallPath, newDefault);
      if (m_bPrivacy) setEditInstallPathDownload(newDefault);
    }
    ShowInstallFolderText();
    // These flags record a folder choice (ApplyInstallFolder) and an install click (StartInstall)
    // made while the preparation ran. They are acted on here, on the UI thread, once it has ended.
    if (m_bFolderAfterPrepare) {
      m_bFolderAfterPrepare = false;
      ApplyInstallFolder();
    }
    if (m_bInstallAfterPrepare) {
      m_bInstallAfterPrepare = false;
      PostSelf(WM_START_INSTALL);
    }
    if (companion) {
      Log(3, "[INFO] show ext install.");
      ShowCompanionOffer();
    }
  });
  if (m_bPrivacy) Prepare_PrivacyMode();
  // On a 32-bit system with a product that refuses x86, the error box is shown, close type 12 is
  // recorded and the window is asked to exit.
  if (!m_mgr.m_bIs64BitSystem && m_mgr.IsNotSupportX86()) {
    AnalyticsReporter::Instance().ReportPop("error_32bit_incompatible");
    MessageBoxRequest request;
    request.kind = MessageBoxRequest::kError;
    request.title = m_lang.GetText(L"install_error");
    request.content = m_lang.GetText(L"not_support_x86");
    request.okText = m_lang.GetText(L"ok");
    RunOnUi([&] { ShowMessageBox(request); });
    Log(3, "[INFO] not support x86, exit!");
    AnalyticsReporter::Instance().ReportClick("error_32bit_incompatible", "close");
    SetTrackInt("closetype", 12);
    PostSelf(WM_APP_EXIT);
  }
}

void QevWnd::DownloadThread() {
  Log(3, "[INFO] QevWnd Download");
  // ProductID is parsed as a base-10 number, giving 0 if it does not start with digits.
  SetTrackText("preinstalled", IsProductInstalled(m_mgr.m_product.ProductBrand, static_cast<int32_t>(std::wcstol(m_mgr.m_product.ProductID.c_str(), nullptr, 10))) ? L"1" : L"0");
  while (!m_bPrepareDone) {
    if (m_bStop) {
      Log(2, "[WARN] QevWnd Download, stop.");
      return;
    }
    // The product's own banner is known long before the server has answered: it shows
    // while preparation still waits.
    const std::wstring early = m_bEarlyBanner ? std::wstring() : m_mgr.BannerUrl();
    if (!early.empty()) {
      Log(3, "[INFO] QevWnd Download, early banner url=[%s].", plat::WideToAnsi(early).c_str());
      uint32_t before = 0;
      if (EnableModernTls(before)) {
        Log(3, "[INFO] early banner, add support tls1.1 & tls1.2.");
        SleepUnlessStopped(300);
      }
      // Set before navigating so this branch runs only once. The continue goes back to the
      // m_bPrepareDone check without the 100 ms sleep.
      m_bEarlyBanner = true;
      RunOnUi([&] { NavigateBannerFromFlow(early); });
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Log(3, "[INFO] QevWnd Download, call qev mgr.");
  if (m_bStop) return;

  // A resumed run skipped the start page and its checks: the saved folder may have gone or
  // filled up since. Privacy-postponed mode checks it in its own preparation step.
  if (m_mgr.m_runConfig.resumed && !m_bPrivacy) {
    bool usable = true;
    RunOnUi([&] { usable = CheckInstallPath(); });
    if (m_bStop) return;
    if (!usable) {
      Log(2, "[WARN] QevWnd Download, stop resume.");
      RunOnUi([this] { ShowFirstPage(); });
      m_mgr.DeleteRunConfig();
      // Lets StartDownload join this finished worker and start a new one when the start page is
      // used again.
      m_bDownloadEnded = true;
      return;
    }
  }

  // Read on the UI thread, and only when the offer was shown: "1" is stored for a ticked box, an
  // empty string otherwise.
  if (m_bExtOfferShown) {
    bool agreed = false;
    RunOnUi([&] { agreed = m_pCbxExtInstall && m_pCbxExtInstall->IsSelected(); });
    m_mgr.m_runConfig.Set(&RunConfig::AgreeExtInstall, agreed ? L"1" : L"");
  }

  const std::wstring langName = m_mgr.m_runConfig.Get(&RunConfig::SelectLang);
  const std::wstring langCode = m_lang.DisplayNameToCode(langName);
  Log(3, "[INFO] lang_name=[%s], lang_code=[%s]", plat::WideToAnsi(langName).c_str(),
      plat::WideToAnsi(langCode).c_str());
  if (langName != m_wstrStartLang) {
    m_mgr.InitAnalytics("UA_Qev_Web", "UA-Qev-Web", &m_lang);
    AnalyticsReporter::Instance().ReportEvent("language_changed");
  }
  if (!SameFolder(plat::Utf8ToWide(m_mgr.ChosenInstallFolder()), plat::Utf8ToWide(m_mgr.m_strDefaultInstallFolder))) {
    Log(3, "[INFO] install folder changed 1.");
    AnalyticsReporter::Instance().ReportEvent("installation_folder_changed");
  }

  // The setup parameters are built with the chosen language before the tasks start in the order
  // PT_DOTNET, PT_DEPENDENT, PT_PRODUCT. The run config is written after they have started.
  m_mgr.BuildInstallPara(langCode);
  for (int type : {PT_DOTNET, PT_DEPENDENT, PT_PRODUCT}) m_mgr.StartDownTask(type);
  m_mgr.WriteRunConfig();

  RunOnUi([this] { StartProgressTimer(); });
  if (!m_bInstallThreadStarted && !m_bStop) {
    Log(3, "[INFO] QevWnd Download, create install thread.");
    // The flag is set before the thread is created, so a later pass after a restarted download
    // does not start a second install worker.
    m_bInstallThreadStarted = true;
    m_installThread = std::thread([this] {
      crash::PrepareThreadStack();
      InstallThread();
    });
  }

  const std::wstring banner = m_mgr.BannerUrl();
  Log(3, "[INFO] QevWnd Download, banner url=[%s], early_started=[%d].", plat::WideToAnsi(banner).c_str(),
      m_bEarlyBanner ? 1 : 0);
  // The banner is navigated here only if the early one was not. When EnableModernTls changed the
  // setting, the saved value in before is written back after the navigation.
  if (!m_bEarlyBanner && !banner.empty()) {
    uint32_t before = 0;
    const bool changed = EnableModernTls(before);
    if (changed) {
      Log(3, "[INFO] add support tls1.1 & tls1.2.");
      SleepUnlessStopped(300);
    }
    RunOnUi([&] {
      NavigateBannerFromFlow(banner);
    });
    if (changed) {
      WriteSecureProtocols(before);
      Log(3, "[INFO] recover tls.");
    }
  }
}

// Loops until stop or a shown failure. Each round tries the three installs when allowed, then
// queues the pending retries and pauses.
void QevWnd::InstallThread() {
  bool confirmationOffered = false;
  while (!m_bStop && !m_bFailedShown) {
    const bool allowed = m_mgr.InstallAllowed() && m_bRunningChecked;
    // If installing is not allowed yet and the run is far along (download at 68 or more, or shown
    // progress at 88 or more), the worker only waits 100 ms. With download at 50 and shown
    // progress at 40, the round goes on to the retry queue.
    if (!allowed && (m_nDownloadProgress >= 68 || m_nShownProgress >= 88)) {
      SleepUnlessStopped(100);
      continue;
    }
    // Offered at most once per worker, even if the user closes the dialog without confirming.
    if (allowed && !confirmationOffered && InstallConfirmationDue()) {
      confirmationOffered = true;
      Log(3, "[INFO] Install: showing installation confirmation dialog.");
      RunOnUi([this] { ShowInstallConfirmationDlg(); });
      Log(3, "[INFO] Install: installation confirmation dialog closed.");
    }
    // The && chain stops at the first install whose .first is not true, so a later type is never
    // installed before an earlier one succeeds. m_bStop is checked between them.
    if (allowed && m_mgr.InstallTask(PT_DOTNET).first && !m_bStop && m_mgr.InstallTask(PT_DEPENDENT).first &&
        !m_bStop && m_mgr.InstallTask(PT_PRODUCT).first) {
      Log(3, "[INFO] QevWnd Install success.");
      m_mgr.DeleteRunConfig();
      PostSelf(WM_INSTALL_SUCCESS);
      break;
    }
    std::vector<int32_t> retries;
    int total = 0;
    {
      std::lock_guard<std::mutex> lock(m_retryLock);
      // The swap takes every queued id at once and leaves the list empty under the lock. Ids
      // queued meanwhile by OnFinished or OnInstall wait for the next round.
      retries.swap(m_retryList);
      total = m_nTotalRetries;
    }
    for (int32_t id : retries) {
      if (m_bStop) break;
      Log(2, "[WARN] QevWnd Install, retry down task, task_id=[%d]", id);
      m_mgr.RetryDownTask(id);
    }
    // The pause length comes from InstallRoundPauseMs with the retry total. OnDownloaded cuts it
    // short through m_bPackageDownloaded.
    SleepUnlessStopped(InstallRoundPauseMs(total), &m_bPackageDownloaded);
  }
  RunOnUi([this] { StopProgressTimer(); });
}

void QevWnd::OnDownloaded(const DownTask&) { m_bPackageDownloaded = true; }

void QevWnd::AfterLastFailure(const char* line) {
  if (!m_mgr.m_bFork) RunOnUi([this] { BringForwardForFailure(); });
  Log(2, "%s", line);
}

void QevWnd::EndRunAfterLastFailure() {
  // A fork run has nobody to show the failure to: it ends with its close type.
  if (m_mgr.m_bFork) {
    // Close type 8 marks a failed fork run. A normal run instead sets m_bFailedShown, which ends
    // the install worker's loop, and posts WM_FLOW_FAILED.
    SetTrackInt("closetype", 8);
    PostSelf(WM_APP_EXIT);
  } else {
    m_bFailedShown = true;
    PostSelf(WM_FLOW_FAILED);
  }
}

// Result 0 does nothing, and 1 waits 5 s and returns whether or not the wait was cut short. Result
// 13 ends the run only for the product task. Result 10 first moves the task or offers a cleanup,
// then joins every other non-zero result at the retry decision.
void QevWnd::OnFinished(const DownTask& task, int32_t result) {
  Log(3, "[INFO] QevWnd OnFinished, result=[%d].", result);
  if (result == 0) return;
  if (result == 1) {
    Log(3, "[INFO] File already downloaded, wait 5s.");
    if (!SleepUnlessStopped(5000)) {
      Log(2, "[WARN] User cancelled during resume wait.");
    } else {
      Log(3, "[INFO] File already downloaded Resume wait finished, treat as download success.");
    }
    return;
  }
  if (m_bStop) return;  // the tasks are being removed because the window closes
  if (result == 13) {
    if (task.nType == PT_PRODUCT) {
      Log(3, "[INFO] user cancel download, close.");
      SetTrackInt("closetype", 11);
      PostSelf(WM_APP_EXIT);
    }
    return;
  }
  if (result == 10) {
    // A non-empty folder from LargestFreeDiskFolder becomes the task's save folder without any
    // prompt. A fork run with no such folder gets no prompt either.
    const std::string folder = LargestFreeDiskFolder(m_mgr.m_product.ProductBrand);
    if (!folder.empty()) {
      Log(3, "[INFO] downloading, change save folder=[%s].", folder.c_str());
      m_mgr.SetTaskSaveFolder(task.nTaskId, plat::Utf8ToWide(folder));
    } else if (!m_mgr.m_bFork) {
      Log(3, "[INFO] downing, show not enough disk space tip.");
      AnalyticsReporter::Instance().ReportPop("error_full_disk");
      int answer = 0;
      m_bDialogOpen = true;
      MessageBoxRequest request;
      request.kind = MessageBoxRequest::kDiskFull;
      request.title = m_lang.GetText(L"install_error");
      request.content = m_lang.GetText(L"not_enough_disk_space");
      request.okText = m_lang.GetText(L"clean_disk");
      request.showClose = true;  // the way to decline the clean-up
      RunOnUi([&] { answer = ShowMessageBox(request); });
      m_bDialogOpen = false;
      Log(3, "[INFO] downloading, show not enough disk space tip, ret=[%d].", answer);
      // An answer of 1 runs the disk cleanup on the drive root of the task's save folder, with
      // m_bStop passed along. Any other answer, the close button included, is only reported.
      if (answer == 1) {
        Log(3, "[INFO] downloading, call clean_mgr.");
        AnalyticsReporter::Instance().ReportClick("error_full_disk", "clean_disk");
        const std::string saveFolder = plat::WideToUtf8(m_mgr.TaskSaveFolder(task.nTaskId));
        const int ret = RunDiskCleanup(plat::DriveRootOf(saveFolder), m_bStop);
        Log(3, "[INFO] downloading, call clean_mgr, ret=[%d].", ret);
      } else {
        Log(2, "[WARN] downloading, close not enough disk space tip.");
        AnalyticsReporter::Instance().ReportClick("error_full_disk", "install_error_close");
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(m_retryLock);
    // Decided under m_retryLock so that the list, the task's attempt count and the total change
    // together. A refused task is never retried, and returning here means no failure is shown for
    // this result.
    if (!task.bRefused && DownloadRetry(m_nTotalRetries).retry) {
      m_retryList.push_back(task.nTaskId);
      if (DownTask* t = m_mgr.FindTask(task.nTaskId)) ++t->nDownAttempts;
      ++m_nTotalRetries;
      Log(3, "[INFO] QevWnd OnFinished, retry=[%d].", m_nTotalRetries);
      TrackRecord::Instance().AddStepNote("retry", std::to_string(m_nTotalRetries), false);
      return;
    }
  }
  if (m_bTrayExit) {
    Log(3, "[INFO] QevWnd OnFinished, tray exit.");
    SetTrackInt("closetype", 1);
    PostSelf(WM_APP_EXIT);
    return;
  }
  AfterLastFailure("[WARN] QevWnd OnFinished, last retry failed!");
  DownloadReport report;
  report.type = TaskTypeName(task.nType);
  report.state = "finish";
  report.domain = HostOfUrl(task.wstrUrl);
  report.errorCode = result;
  report.errorMsg = ns_KDL::DownloadStatusText(result);
  report.resumedown = m_mgr.m_runConfig.resumed ? 1 : 0;
  // times counts the first attempt too, so two retries give 3.
  report.times = task.nDownAttempts + 1;
  // A task whose download never started (start 0) took no time.
  report.duration = static_cast<int>(StepSeconds(task.tDownStart, task.tDownEnd > 0 ? task.tDownEnd : NowSeconds()));
  report.thread = task.nThreadCount;
  report.buffer = task.nBufferSize;
  AnalyticsReporter::Instance().ReportDownload(report);
  EndRunAfterLastFailure();
}

// Code 0 does nothing. Otherwise InstallRetry decides from the code, this task's attempts and the
// run's total retries. Codes 1, 3, 4, 7 and 8 only change the log and track notes.
void QevWnd::OnInstall(const DownTask& task, int32_t code) {
  Log(3, "[INFO] QevWnd OnInstall, code=[%d].", code);
  if (code == 0) return;
  const InstallCategory category = CategoryOfExitCode(code);
  const RetryDecision decision = InstallRetry(code, task.nInstallAttempts, TotalRetries());
  if (decision.retry) {
    Log(3, "[INFO] QevWnd OnInstall, before retry: category=[%d], code=[%d], delay=[%d]ms", category.category, code,
        decision.delayMs);
    TrackRecord& track = TrackRecord::Instance();
    if (code == 1 || code == 3 || code == 4) {
      Log(3, "[INFO] QevWnd OnInstall, fatal error %d: will retry after delay.", code);
      track.AddStepNote("install_recover", std::to_string(code), false);
    } else if (code == 7) {
      Log(3, "[INFO] QevWnd OnInstall, error 7: waiting for system resources...");
      track.AddStepNote("install_recover", "error7_wait", true);
    } else if (code == 8) {
      Log(3, "[INFO] QevWnd OnInstall, error 8: system restart may be required.");
      track.AddStepNote("install_recover", "error8_pending", true);
    } else {
      Log(3, "[INFO] QevWnd OnInstall, unknown error %d: will retry.", code);
    }
    // The install progress starts again from 0 for the retry.
    m_nInstallProgress = 0;
    // A stop during the delay returns without queueing the task.
    if (!SleepUnlessStopped(decision.delayMs)) return;
    if (m_bPrivacy) Prepare_PrivacyMode(true);  // a copy started meanwhile may hold the files
    std::lock_guard<std::mutex> lock(m_retryLock);
    m_retryList.push_back(task.nTaskId);
    // Falls back to the copy's count plus one when the manager no longer finds the task.
    int attempts = task.nInstallAttempts + 1;
    if (DownTask* t = m_mgr.FindTask(task.nTaskId)) attempts = ++t->nInstallAttempts;
    ++m_nTotalRetries;
    Log(3, "[INFO] QevWnd OnInstall, retry=[%d/%d], total_retry=[%d].", attempts, category.retries, m_nTotalRetries);
    return;
  }
  if (m_bTrayExit) {
    SetTrackInt("closetype", 1);
    PostSelf(WM_APP_EXIT);
    return;
  }
  // A task that is not required only records its failure, and the run goes on without it.
  if (!task.bRequired) {
    TrackRecord::Instance().SetBoundInstallFail(task.nTaskId, code);
    return;
  }
  char line[160];
  std::snprintf(line, sizeof(line), "[WARN] QevWnd OnInstall, last retry failed! category=[%d], code=[%d]",
                category.category, code);
  AfterLastFailure(line);
  AnalyticsReporter::Instance().ReportInstall(TaskTypeName(task.nType), "finish", task.nInstallAttempts + 1, 0,
                                              static_cast<int>(StepSeconds(task.tInstallStart, task.tInstallEnd)), code,
                                              SetupExitCodeText(code),
                                              TrackRecord::Instance().firstInstall);
  EndRunAfterLastFailure();
}

void QevWnd::CloseQEV() {
  const auto visible = [this](const wchar_t* name) {
    ui::CControlUI* c = FindControl(name);
    return c && c->IsVisible() ? 1 : 0;
  };
  Log(3, "[INFO] QevWnd CloseQEV, page_visible=[%d][%d][%d][%d][%d].", visible(L"lay_before"), visible(L"lay_download"),
      visible(L"lay_after"), visible(L"lay_failed"), m_bPrivacy ? 1 : 0);
  // The shortcut is removed when lay_after or lay_download shows, or in privacy mode. Otherwise,
  // outside a fork run, one is created to this program: "/opt/app/setup" gives name "setup" and
  // folder "/opt/app/".
  if (visible(L"lay_after") || visible(L"lay_download") || m_bPrivacy) {
    DeleteInstallerShortcut();
  } else if (!m_mgr.m_bFork) {
    const std::string self = plat::OwnExePath();
    const size_t slash = self.rfind('/');
    if (slash != std::string::npos) CreateInstallerShortcut(self.substr(slash + 1), self.substr(0, slash + 1));
  }
  // The workers end before the tasks' results are summed up: a setup program still running
  // is let go, a retry wait ends.
  m_bStop = true;
  m_mgr.StopDownTasks();
  // No answer of the maker's API is waited for any more: the workers end now, not after a
  // request's time-out. The reports below do not go through those requests.
  StopApiRequests();
  // Joined only after the stop flag, the stopped tasks and the stopped requests. Otherwise a
  // worker could still be sleeping, waiting in RunOnUi or waiting on a request.
  JoinWorkers();
  SetTrackText("selectlang", m_mgr.m_runConfig.SelectLang);
  // The track report is sent only when TrackSummary returns true.
  if (m_mgr.TrackSummary()) SendTrackReport(m_bPrivacy);
  AnalyticsReporter::Instance().RequestExit(10000);
}
