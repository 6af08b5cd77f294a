#pragma once
// The installer's main window: class "QEV" (host programs find it by that name), built from
// "skin.xml", with its start, download, finished and failed pages. It is the manager's
// QevNotifyHandler and owns the run's flow: the preparation, download and install workers.
//
// Split by concern:
//   QevWnd.cpp          construction, the start sequence, pages, texts, languages, lower area
//   QevWndProgress.cpp  the three control timers and the progress model's inputs
//   QevWndMessages.cpp  the message catalogue, hit test, key filter
//   QevWndClicks.cpp    the click dispatch
//   QevWndClose.cpp     the closing paths, the retention offer, the overlay
//   QevWndTray.cpp      the tray icon
//   QevWndFlow.cpp      the three workers, OnFinished, OnInstall, CloseQEV
//   QevWndBanner.cpp    the web banner, the licence view's handler and the page bridge
//
// Threads: every control is touched on the UI thread only. Workers and engine threads post
// the catalogue's messages or run a function on the UI thread through the invoker.
#include <atomic>
#include <initializer_list>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "manager/QevNotifyHandler.h"
#include "ui/dialogs/MessageBoxRequest.h"
#include "ui/PageBridge.h"
#include "ui/PrivacyPolicy.h"
#include "ui/ProgressModel.h"
#include "ui/toolkit/Combo.h"
#include "ui/toolkit/Controls.h"
#include "ui/toolkit/UiInvoker.h"
#include "ui/toolkit/WebBrowser.h"
#include "ui/toolkit/WindowUI.h"

class QevMgr;
class LangTable;
class CMaskWnd;
class CMessageBoxWnd;

class QevWnd : public ui::CWindowUI, public QevNotifyHandler, public ui::IWebEventHandler {
 public:
  QevWnd(ui::CUiContext& context, QevMgr& mgr, LangTable& lang);
  ~QevWnd() override;

  // Creates the window (hidden) with the product name as title and registers it with the
  // manager; false when the skin or the native window failed.
  bool CreateMain(const std::wstring& title);

  std::string GetWindowClassName() const override { return "QEV"; }
  std::wstring GetSkinFile() override { return L"skin.xml"; }
  void InitWindow() override;
  void Notify(ui::TNotifyUI& msg) override;
  void OnClick(ui::TNotifyUI& msg) override;
  std::unique_ptr<ui::CControlUI> CreateControl(std::wstring_view className) override;
  int64_t HandleCustomMessage(const plat::Message& message, bool& handled) override;
  int64_t OnClose(const plat::Message& message, bool& handled) override;
  ui::HitTest OnNcHitTest(ui::Point client) override;
  bool MessageFilter(const ui::KeyEvent& key) override;

  // QevNotifyHandler: engine download threads and the install thread.
  void OnFinished(const DownTask& task, int32_t result) override;
  void OnDownloadProgress(int64_t total, int64_t downloaded, int32_t taskCount, int32_t tasksUnderWay) override;
  void OnInstall(const DownTask& task, int32_t result) override;
  void OnDownloaded(const DownTask& task) override;

  // Pages and areas (UI thread).
  void ShowFirstPage();
  void ShowDownloadPage();
  void ShowFailedPage();
  void ShowFinishedPage();
  void ApplyTexts();
  void LayoutAgreementLine();
  void FilterLanglist(const std::wstring& list);
  void ShowExtendAera(int kind);
  // The mouse wheel goes to the default procedure only over a shown control named "ie".
  static bool WheelGoesToDefault(const ui::CControlUI* under);

  // The final step of every closing path: shortcut, tasks, track summary and report,
  // analytics. Joins the workers first.
  void CloseQEV();

  // Prompts and checks (QevWndDialogs.cpp, QevWndInstallChecks.cpp). UI thread; a worker
  // reaches them through RunOnUi.
  int ShowMessageBox(const MessageBoxRequest& request);
  // opened: points at the box while it is open.
  int ShowMessageBox(const MessageBoxRequest& request, CMessageBoxWnd** opened);
  bool ShowInstallConfirmationDlg();
  void StartInstall();
  // False: a running copy of the product stays and the install waits for the next click.
  bool CheckRunning();
  // False: the user declined to install over an installed version as new as the offered one.
  bool CheckInstalledVersion();
  bool CheckInstallPath();
  bool IsAllowedInstallPath(const std::wstring& path);
  void setEditInstallFolder(const std::wstring& base);
  void SelectInstallFolder();
  // The preparation worker still fills the tasks and the values the checks read: until it is
  // done it is their only writer, and the window leaves them alone.
  bool PreparationRunning() const { return m_prepareThread.joinable() && !m_bPrepareDone; }
  // The startup product's name for the display path; during the preparation the product's
  // own, as the tasks that could name another are still being made.
  std::wstring StartupProductName() const;
  // Stores a folder the user chose as the install path, with its final '/'.
  void StoreInstallPath(std::wstring folder);
  // After a new install folder: the package folder follows it (storage mode 3) and the setup
  // commands are rebuilt; during the preparation both wait for its end.
  void ApplyInstallFolder();

  // Closing, tray, retention and the smaller windows (QevWndClose.cpp, QevWndTray.cpp).
  int ShowRedeem();  // 1 stay, 2 close, -1 no offer
  int ShowPrivacyBox();
  void MinimizeToTray();
  void RestoreFromTray();
  // The overlay over the download page: shown or hidden, and whether it offers a close button.
  void ShowMask(bool show);
  void SetMaskCloseOffered(bool offered);

  // Privacy-postponed mode (QevWndPrivacy.cpp) and the web banner (QevWndBanner.cpp).
  void InitWindow_PrivacyMode();
  void InitDownloadPageControls_PrivacyMode();
  void OnChangePathDownload_PrivacyMode();
  // Once, when the download can no longer be stopped: no close, no folder change.
  void OnInstallPhase_PrivacyMode();
  // Every 500 ms while the stop-download prompt is open; closes it when the install begins.
  void ProgressCheckTimerProc();
  // Preparation worker: running copies of the product before the install. silent: they are
  // ended without asking (the re-check after a failed install).
  void Prepare_PrivacyMode(bool silent = false);
  bool CheckAndHandleRunningProcess_PrivacyMode(const std::wstring& exePath, bool silent);
  bool PrivacyAreaUnfolded() const { return m_bPrivacyUnfolded; }
  void OnPrivacyAreaClick(const std::wstring& name);
  std::wstring StopDownloadText() const;
  void LayoutInstallRow();
  // A settings row: the fields (the first gives the right edge) start right after the
  // label's text, in any language. False when the label or the first field is missing.
  bool LayoutSettingsRow(const wchar_t* label, std::initializer_list<const wchar_t*> fields,
                         qevwnd::InstallRowPlacement& row);
  void setEditInstallPathDownload(const std::wstring& base);
  void UpdateSpaceInfo_PrivacyPostpone();
  void showInstallArea_PrivacyMode(bool unfold);
  void OnClose_PrivacyMode_Download();

  // The web banner and the licence view (QevWndBanner.cpp). The window handles the banner's
  // page events itself; the licence view has a handler of its own.
  void OnDocumentComplete(ui::CWebBrowserUI& browser, const std::wstring& url) override;
  void OnNavigateError(ui::CWebBrowserUI& browser, const std::wstring& url, int status) override;
  std::wstring OnPageCall(ui::CWebBrowserUI& browser, const std::wstring& argument) override;
  bool AllowContextMenu(ui::CWebBrowserUI& browser) override;
  void OnBannerLoad();
  void OnBannerShow();

  // What tests look at.
  const qevwnd::ProgressState& Progress() const { return m_progress; }
  int InstallProgress() const { return m_nInstallProgress; }
  int TotalRetries() const;
  int ExtendKind() const { return m_nExtendKind; }
  int CurrentHeight() const { return m_nCurHeight; }
  bool WorkersStarted(bool& prepare, bool& download, bool& install) const;
  bool PreparationDone() const { return m_bPrepareDone; }
  CMaskWnd* Mask() const { return m_pMask.get(); }

 private:
  // QevWnd.cpp
  void BindControls();
  void SetTaskbar(ui::TaskbarState state, int percent);
  void BringForwardForFailure();
  void ShowInstallFolderText();
  void ShowCompanionOffer();
  std::wstring CompanionOfferText();
  void OnLanguageChosen();
  // QevWndBanner.cpp
  void AttachBannerView();
  void AttachLicenseView();
  bool BannerReady() const;
  void ShowBanner();
  void ShowBannerWithDownloadPage();
  void NavigateBannerFromFlow(const std::wstring& url);
  // QevWndProgress.cpp
  void StartProgressTimer();
  void StopProgressTimer();
  void OnProgressTimer();
  void OnAttentionTimer();
  void OnLicenseTimer();
  // QevWndMessages.cpp
  void OnInstallSuccess();
  void OnCopyData(const plat::Message& message);
  void ExecuteRunProduct();
  void PostSelf(uint32_t message);
  // QevWndFlow.cpp
  void StartPrepare();
  void StartDownload();
  void PrepareThread();
  void DownloadThread();
  void InstallThread();
  void JoinWorkers();
  // Runs fn on the UI thread and waits; gives up when the window is closing.
  bool RunOnUi(const std::function<void()>& fn);
  // Sleeps up to ms, in short steps; false when the stop flag ended it early. A set wake
  // flag ends it early too, and is cleared.
  bool SleepUnlessStopped(int ms, std::atomic<bool>* wake = nullptr);
  void AfterLastFailure(const char* line);
  void EndRunAfterLastFailure();
  bool InstallingPhase() const;
  // QevWndClose.cpp, QevWndTray.cpp, QevWndClicks.cpp
  enum class Page { Start, Download, Finished, Failed, Other };
  Page VisiblePage() const;
  void OnMoved(ui::Point topLeft) override;
  void CreateMask();
  void OnCloseButton();
  void OnSystemClose();
  void OnTrayExit();
  void OnTrayNotify(uint64_t iconId, int64_t event);
  void OnHideToTray();
  void OnApplyFinish();
  int AskCloseConfirmation();  // the "tipmsg_close" prompt
  void EndRun(int closetype, bool hide);
  int ShowRedeemBox(const std::wstring& content, std::string& email);
  void StartApplyWorker(std::string email);
  bool WaitForPrepare(int ms);
  void UpdateTrayTip();
  void DeleteTrayIcon();
  std::wstring TrayProgressText(const std::wstring& format);
  void OnInstallClick();
  int SettingsHeight();  // what ShowExtendAera(1) unfolds to
  void OnAgreementLink(int kind, const std::wstring& address);
  void OnSendReport();
  // Privacy-postponed mode with "InstallationConfirmation" "1", once the install phase is
  // reached (QevWndDialogs.cpp).
  bool InstallConfirmationDue() const;
  // QevWndInstallChecks.cpp: the folder picked in a check's prompt becomes the install folder.
  void OnPromptFolderPicked(const std::wstring& folder, const char* popName);
  MessageBoxRequest FolderPrompt(const std::wstring& path, const char* popName);
  // The question about a running copy of the product: end it (1) or "I have closed it" (2).
  MessageBoxRequest RunningProductPrompt(const std::wstring& product);
  // The disk-usage tool for the drive, waited for on the UI thread with the window drawn:
  // RunDiskCleanup's results.
  int WaitForDiskCleanup(const std::string& drive);

  QevMgr& m_mgr;
  LangTable& m_lang;
  ui::CUiInvoker m_invoker;

  // Controls.
  ui::CControlUI* m_pLayBefore = nullptr;
  ui::CControlUI* m_pLayCaption = nullptr;
  ui::CControlUI* m_pLayDownload = nullptr;
  ui::CControlUI* m_pLayAfter = nullptr;
  ui::CControlUI* m_pLayFailed = nullptr;
  ui::CControlUI* m_pLayLicense = nullptr;
  ui::CButtonUI* m_pBtnInstall = nullptr;
  ui::CCheckBoxUI* m_pCbxAgree = nullptr;
  ui::CCheckBoxUI* m_pCbxExtInstall = nullptr;
  ui::CComboUI* m_pCmbLanguage = nullptr;
  ui::CEditUI* m_pEditInstallDir = nullptr;
  ui::CEditUI* m_pEditContact = nullptr;
  ui::CProgressUI* m_pProgress = nullptr;
  ui::CWebBrowserUI* m_pWebBanner = nullptr;
  ui::CWebBrowserUI* m_pWebLicense = nullptr;

  // Window state (UI thread).
  ui::Rect m_rcInitial;
  int m_nCurHeight = 400;
  int m_nExtendKind = 0;
  qevwnd::ProgressState m_progress;
  std::atomic<int> m_nShownProgress{0};  // m_progress.shown, for the install worker
  std::atomic<int> m_nInstallProgress{0};
  std::atomic<bool> m_bDialogOpen{false};  // also set by an engine thread around its prompt
  CMessageBoxWnd* m_pMessageBox = nullptr;  // the innermost open message box
  // The stop-download prompt while it is open: the only box privacy mode's timer refreshes
  // and closes. A prompt opened from inside its loop is not it.
  CMessageBoxWnd* m_pStopPrompt = nullptr;
  bool m_bChangingPath = false;
  int m_nAttention = 0;
  bool m_bExiting = false;
  bool m_bProgressTimer = false;
  std::wstring m_wstrStartLang;
  std::wstring m_wstrTrayTip1, m_wstrTrayTip2, m_wstrTrayTip3;
  std::wstring m_wstrProductName;
  bool m_bPrivacy = false;
  bool m_bPrivacyUnfolded = false;
  bool m_bInstallPhaseShown = false;
  // Cleared until the running-product check of the privacy-postponed mode has passed.
  std::atomic<bool> m_bRunningChecked{true};
  // Set when a package has been downloaded: it ends the install worker's pause between
  // rounds, so the install starts without waiting out the round.
  std::atomic<bool> m_bPackageDownloaded{false};

  // Flow state.
  std::thread m_prepareThread;
  std::thread m_downloadThread;
  std::thread m_installThread;
  std::atomic<bool> m_bPrepareDone{false};
  std::atomic<bool> m_bDownloadEnded{false};  // the download worker gave up a resumed run
  // UI thread: what the user did while the preparation ran, carried out when it ends.
  bool m_bFolderAfterPrepare = false;
  bool m_bInstallAfterPrepare = false;
  bool m_bFolderPicked = false;
  std::wstring m_wstrStartDefaultFolder;  // the default the start page showed before the preparation  // the user chose a folder: the preparation's default does not replace it
  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bFailedShown{false};
  std::atomic<bool> m_bTrayExit{false};
  std::atomic<bool> m_bEarlyBanner{false};
  std::atomic<bool> m_bExtOfferShown{false};
  std::atomic<bool> m_bInstallThreadStarted{false};
  mutable std::mutex m_retryLock;
  std::vector<int32_t> m_retryList;
  int m_nTotalRetries = 0;
  std::atomic<double> m_dDownloadProgress{0};
  std::atomic<int> m_nDownloadProgress{0};
  // The banner (UI thread): WM_BANNER_LOAD taken, its page failed, its page complete.
  bool m_bBannerRequested = false;
  bool m_bBannerNavError = false;
  bool m_bBannerComplete = false;
  // Openings the banner and licence pages asked for, shared by both views.
  qevwnd::OpenLimiter m_bridgeOpens;
  std::unique_ptr<ui::IWebEventHandler> m_pLicenseHandler;
  // Set by the retention offer's apply worker before it posts WM_APPLY_FINISH.
  std::atomic<int> m_nApplyResult{0};
  // The apply worker; joined with the other workers.
  std::thread m_applyThread;
  std::unique_ptr<CMaskWnd> m_pMask;
  bool m_bTrayAdded = false;
  int m_nTrayPercent = 0;
  // Set while a closing path waits for the user's answer: a second close request then is
  // not asked again inside the first one's prompt.
  bool m_bClosePending = false;
};
