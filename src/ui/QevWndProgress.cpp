// The download page's timers: the progress display, the licence page load and the
// taskbar's attention blink on the start page.
#include <cmath>

#include "config/LangTable.h"
#include "manager/QevMgr.h"
#include "reporting/TrackRecord.h"
#include "shell/simpleLog.h"
#include "ui/LangFormat.h"
#include "ui/PrivacyPolicy.h"
#include "ui/QevWnd.h"
#include "ui/QevWndMessages.h"

using namespace qevwnd;

void QevWnd::StartProgressTimer() {
  if (m_pProgress && m_pProgress->SetTimer(kProgressTimer, 1000)) m_bProgressTimer = true;
}

void QevWnd::StopProgressTimer() {
  if (m_pProgress) m_pProgress->KillTimer(kProgressTimer);
  m_bProgressTimer = false;
}

bool QevWnd::InstallingPhase() const { return IsInstallingPhase(m_bPrivacy, m_nDownloadProgress, m_nShownProgress); }

void QevWnd::OnDownloadProgress(int64_t total, int64_t downloaded, int32_t taskCount, int32_t tasksUnderWay) {
  const double p =
      DownloadProgress(total, downloaded, taskCount, tasksUnderWay, m_bPrivacy, m_mgr.m_server.download_process_config);
  if (p < 0) return;
  m_dDownloadProgress = p;
  m_nDownloadProgress = static_cast<int>(p);
  SetTrackInt("downgrogress", static_cast<int>(p));
}

void QevWnd::OnProgressTimer() {
  ProgressInputs in;
  in.privacy = m_bPrivacy;
  in.real = m_nDownloadProgress;
  in.realPrecise = m_dDownloadProgress;
  in.installTimeSeconds = m_mgr.m_nInstallTime;
  in.dialogOpen = m_bDialogOpen;
  in.pickerOpen = m_bChangingPath;
  // The install gate is closed while a folder is chosen or a running product is asked about.
  in.waitingForFolder = m_bPrivacy && (!m_mgr.InstallAllowed() || !m_bRunningChecked);
  in.installProgress = m_nInstallProgress;
  const ProgressTickResult tick = ProgressTick(in, m_progress);
  m_nShownProgress = m_progress.shown;
  if (m_bPrivacy && InstallingPhase()) OnInstallPhase_PrivacyMode();
  if (m_pProgress) m_pProgress->SetValue(tick.barValue);
  if (tick.installTransfer) Log(3, "[INFO] transfer install progress = %d", tick.barValue);
  if (auto* value = FindControl(L"lbl_progress_value")) value->SetText(PercentText(m_progress.percent));
  if (!m_bChangingPath) {
    const int s = RemainingSeconds(m_mgr.m_ullPackageSize, m_progress.shown);
    const std::wstring format = m_lang.GetText(InstallingPhase() ? L"new_install_time_tip" : L"new_download_time_tip");
    if (auto* tip = FindControl(L"lbl_progress_tip")) tip->SetText(FormatLangText(format, {0LL, s / 60LL, s % 60LL}));
    if (auto* wait = FindControl(L"lbl_wait_for_time_tip")) wait->SetVisible(false);
  }
  SetTaskbar(ui::TaskbarState::Normal, m_progress.bar);
  UpdateTrayTip();
}

void QevWnd::OnLicenseTimer() {
  if (!m_pWebLicense) return;
  m_pWebLicense->Navigate(m_mgr.m_product.Url_License);
  m_pWebLicense->Refresh();
  m_pWebLicense->KillTimer(kLicenseTimer);
}

void QevWnd::OnAttentionTimer() {
  // The toolkit does not say whether the window holds the keyboard focus; the blink runs
  // until the start page is left.
  ++m_nAttention;
  if (m_nAttention > 5) SetTaskbar(ui::TaskbarState::Normal, m_nAttention % 2 == 0 ? 100 : 0);
  if (m_nAttention > 11) m_nAttention = 0;
}
