// Privacy-postponed mode: the window opens on the download page and downloads at once; the
// install settings unfold below the progress; closing asks about losing the download until
// the install phase begins; running copies of the product are found and ended before the
// install.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "config/LangTable.h"
#include "manager/DiskSpace.h"
#include "manager/InstallPara.h"
#include "manager/QevMgr.h"
#include "platform/Drives.h"
#include "platform/TextConv.h"
#include "platform/WindowRegistry.h"
#include "ui/dialogs/MessageBoxWnd.h"
#include "reporting/AnalyticsReporter.h"
#include "reporting/TrackRecord.h"
#include "shell/simpleLog.h"
#include "system/InstalledProducts.h"
#include "system/RunningProcesses.h"
#include "ui/LangFormat.h"
#include "ui/PrivacyPolicy.h"
#include "ui/QevWnd.h"
#include "ui/QevWndMessages.h"

using namespace qevwnd;

namespace {

constexpr uint32_t kProgressCheckTimer = 1996;
constexpr int kFoldedHeight = 400;
constexpr int kUnfoldedHeight = 456;

// The install-area controls that fold and unfold together.
constexpr const wchar_t* kInstallArea[] = {L"lbl_install_path_download", L"lbl_folder_bk_path_download",
                                           L"edit_install_path_download", L"btn_change_path_download",
                                           L"line_change_path_download", L"lbl_space_info"};

std::string A(const std::wstring& text) { return plat::WideToAnsi(text); }

// The folder a free-space query can ask about: the install folder usually does not exist
// yet, its volume is that of its nearest existing parent. "" when none exists.
std::string ExistingFolderOf(const std::string& path) {
  std::filesystem::path p(path);
  std::error_code ec;
  while (!p.empty()) {
    if (std::filesystem::is_directory(p, ec)) return p.string();
    if (p == p.parent_path()) break;
    p = p.parent_path();
  }
  return std::string();
}

}  // namespace

void QevWnd::InitWindow_PrivacyMode() {
  Log(3, "[INFO] InitWindow_PrivacyMode");
  if (m_pLayBefore) m_pLayBefore->SetVisible(false);
  Log(3, "[INFO] InitWindow_PrivacyMode, hide lay_before.");
  if (m_pLayDownload) m_pLayDownload->SetVisible(true);
  Log(3, "[INFO] InitWindow_PrivacyMode, show lay_download.");
  m_bPrivacyUnfolded = m_mgr.m_product.FoldBottom == L"0";
  // The install-area buttons are this mode's own: their clicks come here before OnClick.
  for (const wchar_t* name :
       {L"btn_settingPrivacy", L"btn_downIconPrivacy", L"btn_upIconPrivacy", L"btn_change_path_download"}) {
    AddNotify(L"click", name, [this](ui::TNotifyUI& msg) { OnPrivacyAreaClick(msg.pSender->GetName()); });
  }
  // The install waits for the running-product check of the preparation worker.
  m_bRunningChecked = false;
  InitDownloadPageControls_PrivacyMode();

  // This mode always starts from the default folder: nothing was chosen on a start page.
  m_wstrStartDefaultFolder = plat::Utf8ToWide(m_mgr.m_strDefaultInstallFolder);
  m_mgr.m_runConfig.Set(&RunConfig::InstallPath, m_wstrStartDefaultFolder);
  Log(3, "[INFO] InitWindow_PrivacyMode, default install path=[%s].", A(m_mgr.m_runConfig.InstallPath).c_str());
  if (m_mgr.m_runConfig.SelectLang.empty()) m_mgr.m_runConfig.Set(&RunConfig::SelectLang, m_lang.GetCurrentLang());

  TrackRecord::Instance().EnableReport();
  SetTrackText("isjoinexp", L"1");
  Log(3, "[INFO] InitWindow_PrivacyMode, set default agree privacy.");

  if (!m_mgr.m_product.BannerImg.empty()) {
    Log(3, "[INFO] InitWindow_PrivacyMode, post WM_BANNER_LOAD, url=[%s].", A(m_mgr.m_product.BannerImg).c_str());
    PostSelf(WM_BANNER_LOAD);
  }
  PostSelf(WM_DOWNLOAD_START);
  Log(3, "[INFO] InitWindow_PrivacyMode, post WM_DOWNLOAD_START.");
}

void QevWnd::InitDownloadPageControls_PrivacyMode() {
  Log(3, "[INFO] InitDownloadPageControls_PrivacyMode.");
  const auto show = [this](const wchar_t* name, bool visible) {
    if (auto* c = FindControl(name)) c->SetVisible(visible);
  };
  if (auto* settings = FindControl(L"btn_settingPrivacy")) {
    settings->SetText(m_lang.GetText(L"Btn_Modify"));
    settings->SetVisible(true);
  }
  show(L"btn_downIconPrivacy", true);
  show(L"btn_upIconPrivacy", false);
  if (auto* label = FindControl(L"lbl_install_path_download")) label->SetText(m_lang.GetText(L"Lbl_InstallFolder"));
  LayoutInstallRow();
  for (const wchar_t* name : kInstallArea) show(name, false);
  if (auto* change = FindControl(L"btn_change_path_download")) change->SetEnabled(true);
  setEditInstallPathDownload(plat::Utf8ToWide(m_mgr.m_strDefaultInstallFolder));
  UpdateSpaceInfo_PrivacyPostpone();
  for (const wchar_t* name : {L"btn_close", L"btn_minimal"}) {
    if (auto* c = FindControl(name)) {
      c->SetVisible(true);
      c->SetEnabled(true);
    }
  }
}

bool QevWnd::LayoutSettingsRow(const wchar_t* labelName, std::initializer_list<const wchar_t*> fields,
                               InstallRowPlacement& row) {
  auto* label = FindControl(labelName);
  auto* field = fields.size() ? FindControl(*fields.begin()) : nullptr;
  if (!label || !field) return false;
  const int right = field->GetFixedXY().x + field->GetFixedWidth();
  row = PlaceInstallRow(label->GetFixedXY().x, label->MeasureText(label->GetText()).cx, right);
  label->SetFixedWidth(row.labelWidth);
  for (const wchar_t* name : fields) {
    if (auto* c = FindControl(name)) {
      c->SetFixedXY(ui::Point{row.fieldLeft, c->GetFixedXY().y});
      c->SetFixedWidth(row.fieldWidth);
    }
  }
  return true;
}

void QevWnd::LayoutInstallRow() {
  InstallRowPlacement row;
  if (!LayoutSettingsRow(L"lbl_install_path_download", {L"edit_install_path_download", L"lbl_folder_bk_path_download"},
                         row)) {
    return;
  }
  // The space line sits under the folder field, its text under the folder's.
  if (auto* info = FindControl(L"lbl_space_info")) {
    const int infoRight = info->GetFixedXY().x + info->GetFixedWidth();
    info->SetFixedXY(ui::Point{row.fieldLeft, info->GetFixedXY().y});
    info->SetFixedWidth(std::max(0, infoRight - row.fieldLeft));
  }
}

void QevWnd::setEditInstallPathDownload(const std::wstring& base) {
  auto* edit = FindControl(L"edit_install_path_download");
  if (!edit) return;
  const std::wstring& brand = m_mgr.m_product.ProductBrand;
  const std::wstring product = StartupProductName();
  const std::wstring display = ProductInstallFolder(base, brand, product);
  edit->SetText(display);
  edit->SetToolTip(display);  // a long folder is cut at the field's end
  Log(3, "[INFO] setEditInstallPathDownload, base=[%s], brand=[%s], startup_product=[%s], display=[%s].", A(base).c_str(),
      A(brand).c_str(), A(product).c_str(), A(display).c_str());
}

void QevWnd::showInstallArea_PrivacyMode(bool unfold) {
  if (!m_bPrivacy) return;
  const int shown = m_nShownProgress;
  Log(3, "[INFO] showInstallArea_PrivacyMode, current state=[%d], current height=[%d].  progress[%d]",
      m_bPrivacyUnfolded ? 1 : 0, m_nCurHeight, shown);
  const int height = unfold ? kUnfoldedHeight : kFoldedHeight;
  ResizeClient(m_rcInitial.Width(), height);
  m_nCurHeight = height;
  if (m_pLayDownload) m_pLayDownload->SetFixedHeight(height);
  Log(3, "[INFO] showInstallArea_PrivacyMode, set lay_download height=[%d].", height);

  if (m_pLayCaption) m_pLayCaption->SetVisible(unfold);
  if (auto* down = FindControl(L"btn_downIconPrivacy")) down->SetVisible(!unfold);
  if (auto* up = FindControl(L"btn_upIconPrivacy")) up->SetVisible(unfold);
  if (unfold) {
    // Hiding the close button lets the minimise button take its place at the right edge.
    if (auto* close = FindControl(L"btn_close")) close->SetVisible(shown < 80);
  } else {
    ShowMask(true);
    SetMaskCloseOffered(shown < 80);
    Log(3, "[INFO] showInstallArea_PrivacyMode, collapse window to height=[%d].", height);
  }

  for (const wchar_t* name : kInstallArea) {
    if (auto* c = FindControl(name)) c->SetVisible(unfold);
  }
  if (unfold) {
    if (auto* change = FindControl(L"btn_change_path_download")) change->SetEnabled(!InstallingPhase());
    // A link that no longer works loses its underline.
    if (auto* line = FindControl(L"line_change_path_download")) line->SetVisible(!InstallingPhase());
    UpdateSpaceInfo_PrivacyPostpone();
  } else {
    Log(3, "[INFO] showInstallArea_PrivacyMode, btn_change_path_download hidden.");
  }
  m_bPrivacyUnfolded = unfold;
  Log(3, "[INFO] showInstallArea_PrivacyMode, completed, new state=[%d], new height=[%d].", unfold ? 1 : 0, height);
}

void QevWnd::OnPrivacyAreaClick(const std::wstring& name) {
  if (name == L"btn_change_path_download") {
    Log(3, "[INFO] OnClick, btn_change_path_download clicked.");
    if (!m_bPrivacy) return;
    Log(3, "[INFO] OnClick,privacyMode, calling OnChangePathDownload_PrivacyPostpone.");
    OnChangePathDownload_PrivacyMode();
  } else if (name == L"btn_settingPrivacy") {
    Log(3, "[INFO] OnClick btn_settingPrivacy, privacyMode.");
    showInstallArea_PrivacyMode(!m_bPrivacyUnfolded);
  } else if (name == L"btn_downIconPrivacy") {
    Log(3, "[INFO] OnClick btn_downIconPrivacy, privacyMode.");
    showInstallArea_PrivacyMode(true);
  } else if (name == L"btn_upIconPrivacy") {
    Log(3, "[INFO] OnClick btn_upIconPrivacy, privacyMode.");
    showInstallArea_PrivacyMode(false);
  }
}

void QevWnd::OnInstallPhase_PrivacyMode() {
  if (!m_bPrivacy || m_bInstallPhaseShown) return;
  m_bInstallPhaseShown = true;
  if (auto* change = FindControl(L"btn_change_path_download"); change && change->IsEnabled()) change->SetEnabled(false);
  if (auto* line = FindControl(L"line_change_path_download")) line->SetVisible(false);
  if (auto* close = FindControl(L"btn_close"); close && close->IsVisible()) close->SetVisible(false);
  SetMaskCloseOffered(false);
}

void QevWnd::UpdateSpaceInfo_PrivacyPostpone() {
  // The package size and folder are the preparation's until it ends; its end shows them.
  if (!m_bPrivacy || PreparationRunning()) return;
  auto* info = FindControl(L"lbl_space_info");
  if (!info || !FindControl(L"edit_install_path_download")) return;
  const std::wstring& path = m_mgr.m_runConfig.InstallPath;
  if (path.empty()) {
    info->SetText(L"");
    return;
  }
  // A drive here is the local file system that holds the folder.
  const std::string installPath = plat::WideToUtf8(path);
  const uint64_t package = m_mgr.m_ullPackageSize;
  const uint64_t required = m_mgr.InstallSpaceNeeded(installPath);
  const std::string volume = ExistingFolderOf(installPath);
  const std::optional<uint64_t> queried = volume.empty() ? std::nullopt : QueryFolderFreeBytes(volume);
  if (!queried) {
    Log(1, "[ERROR] UpdateSpaceInfo_PrivacyPostpone, GetDiskFreeSpaceEx failed, path=[%s].", installPath.c_str());
    return;
  }
  const uint64_t free = *queried;
  info->SetTextColor(SpaceInfoColor(free, required));
  info->SetText(package == 0 ? std::wstring()
                             : FormatLangText(m_lang.GetText(L"privacy_spaceinfo"), {SizeText(required), SizeText(free)}));
}

void QevWnd::OnChangePathDownload_PrivacyMode() {
  const int shown = m_nShownProgress;
  Log(3, "[INFO] OnChangePathDownload_PrivacyMode, progress=[%d]", shown);
  if (InstallingPhase()) {
    Log(2, "[WARN] OnChangePathDownload_PrivacyMode, cannot change path during installation, progress=[%d]", shown);
    return;
  }
  const auto clearFlags = [this] {
    m_mgr.m_bFolderChoice = false;
    m_bChangingPath = false;
  };
  m_mgr.m_bFolderChoice = true;
  m_bChangingPath = true;
  std::wstring folder;
  if (!Context().Backend().Shell().PickFolder(this, m_lang.GetText(L"SelectFolderTip"), m_mgr.m_runConfig.InstallPath,
                                              folder)) {
    Log(3, "[INFO] OnChangePathDownload_PrivacyMode, user cancelled.");
    clearFlags();
    return;
  }
  // The loop went on while the picker was open (the install stayed gated); a closing window
  // takes no new folder.
  if (m_bStop) {
    clearFlags();
    return;
  }
  if (!IsAllowedInstallPath(folder)) {
    Log(2, "[WARN] OnChangePathDownload_PrivacyMode, admin path not allowed, path=[%s].", A(folder).c_str());
    clearFlags();
    return;
  }
  if (folder.empty() || folder.back() != L'/') folder += L'/';
  Log(3, "[INFO] OnChangePathDownload_PrivacyMode, new path=[%s].", A(folder).c_str());
  StoreInstallPath(folder);
  setEditInstallPathDownload(folder);
  UpdateSpaceInfo_PrivacyPostpone();
  // The setup commands are rebuilt before the install gate opens again, so the install
  // worker never reads them half-written or still naming the old folder. During the
  // preparation, its own end checks the folder and the download worker builds them.
  if (!PreparationRunning()) {
    CheckInstallPath();
    m_mgr.BuildInstallPara(m_lang.DisplayNameToCode(m_mgr.m_runConfig.SelectLang));
  }
  clearFlags();
  AnalyticsReporter::Instance().ReportClick("downloading", "installation_folder_changed");
}

void QevWnd::OnClose_PrivacyMode_Download() {
  Log(3, "[INFO] OnClose_PrivacyMode_Download, progress=[%d]", m_nShownProgress.load());
  if (InstallingPhase()) {
    Log(2, "[WARN] OnClose_PrivacyMode_Download, cannot close during installation, progress=[%d]",
        m_nShownProgress.load());
    return;
  }
  AnalyticsReporter& reporter = AnalyticsReporter::Instance();
  reporter.ReportClick("install_init", "close");
  const auto cancel = [this] {
    Log(3, "[INFO] OnClose_PrivacyMode_Download, cancelling download task...");
    // Set first, so the tasks' cancelled results are not taken for the user's cancel of
    // the product download (another close type); CloseQEV joins the workers.
    m_bStop = true;
    m_mgr.StopDownTasks();
    ShowMask(false);
    ShowWindow(false);
    PostSelf(WM_APP_EXIT);
  };
  const int redeem = ShowRedeem();
  if (redeem == 2) {
    Log(3, "[INFO] OnClose_PrivacyMode_Download, user confirmed exit.");
    SetTrackInt("closetype", 13);
    reporter.ReportClick("stop_downloading", "stop_downloading_yes", m_nShownProgress);
    cancel();
    return;
  }
  if (redeem == 1) {
    Log(3, "[INFO] OnClose_PrivacyMode_Download, user chose to continue.");
    return;
  }
  if (redeem != -1) return;

  Log(3, "[INFO] OnClose_PrivacyMode_Download, no redeem dialog, show confirm dialog.");
  reporter.ReportPop("stop_downloading");
  SetTimer(kProgressCheckTimer, 500, [this] { ProgressCheckTimerProc(); });
  MessageBoxRequest request;
  request.kind = MessageBoxRequest::kWarning;
  request.title = m_lang.GetText(L"cancel_title");
  request.content = StopDownloadText();
  request.okText = m_lang.GetText(L"continue_to_install");
  request.grayText = m_lang.GetText(L"TrayMenuTxt");
  request.form = MessageBoxRequest::kWide;
  const int answer = ShowMessageBox(request, &m_pStopPrompt);
  KillTimer(kProgressCheckTimer);
  if (answer == ui::ID_GRAY) {
    Log(3, "[INFO] OnClose_PrivacyMode_Download, user confirmed exit (no redeem).");
    SetTrackInt("closetype", 13);
    reporter.ReportClick("stop_downloading", "stop_downloading_yes", m_nShownProgress);
    cancel();
  } else {
    reporter.ReportClick("stop_downloading", "stop_downloading_no", m_nShownProgress);
    Log(3, "[INFO] OnClose_PrivacyMode_Download, user cancelled exit (no redeem).");
  }
}

void QevWnd::ProgressCheckTimerProc() {
  if (!InstallingPhase()) {
    if (m_pStopPrompt) {
      if (auto* content = m_pStopPrompt->FindControl(L"edit_content")) content->SetText(StopDownloadText());
    }
    return;
  }
  Log(3, "[INFO] ProgressCheckTimerProc, progress reached 80%%, auto-closing message box, progress=[%d]",
      m_nShownProgress.load());
  // Closed by the system, the prompt answers neither "quit" nor "continue": the run goes on.
  const plat::HWND box = m_pStopPrompt ? m_pStopPrompt->GetHWND() : 0;
  if (box && plat::IsWindow(box) && plat::PostMessage(box, plat::WM_CLOSE)) {
    Log(3, "[INFO] ProgressCheckTimerProc, sent WM_CLOSE to message box, hwnd=[0x%x]", box);
  } else {
    Log(2, "[WARN] ProgressCheckTimerProc, message box window is invalid, hwnd=[0x%x]", box);
  }
  KillTimer(kProgressCheckTimer);
  Log(3, "[INFO] ProgressCheckTimerProc, timer stopped, id=[%d]", static_cast<int>(kProgressCheckTimer));
}

std::wstring QevWnd::StopDownloadText() const {
  return FormatLangText(m_lang.GetText(L"cancel_download_in_progress"), {PercentText(m_progress.percent)});
}

void QevWnd::Prepare_PrivacyMode(bool silent) {
  Log(3, "[INFO] Prepare_PrivacyMode");
  const int32_t productId = static_cast<int32_t>(std::wcstol(m_mgr.m_product.ProductID.c_str(), nullptr, 10));
  const std::wstring& brand = m_mgr.m_product.ProductBrand;
  // A fork run installs only dependents, and has nobody to ask.
  const std::wstring program = m_mgr.m_bFork ? std::wstring()
                                             : RunningProductProgram(GetInstalledName(brand, productId),
                                                                     GetInstalledPath(brand, productId));
  if (!program.empty()) {
    const int pauseMs = silent ? 300 : 2000;
    for (int retry = 1; !m_bStop; ++retry) {
      Log(3, "[INFO] Prepare_PrivacyMode: checking running process, retry=[%d].", retry);
      if (CheckAndHandleRunningProcess_PrivacyMode(program, silent)) break;
      Log(3, "[INFO] Prepare_PrivacyMode: waiting %dms before re-check...", pauseMs);
      if (!SleepUnlessStopped(pauseMs)) break;
    }
    Log(3, silent ? "[INFO] Prepare_PrivacyMode: process check completed, continue execution."
                  : "[INFO] Prepare_PrivacyMode: process check completed, continue execution. ");
  }
  if (silent) return;
  RunOnUi([this] {
    const std::wstring before = m_mgr.m_runConfig.InstallPath;
    CheckInstallPath();
    UpdateSpaceInfo_PrivacyPostpone();
    // A folder picked in the check's prompt: the commands the download worker may already
    // have built name the old one. Rebuilt before the install gate below opens.
    if (m_mgr.m_runConfig.InstallPath != before) {
      setEditInstallPathDownload(m_mgr.m_runConfig.InstallPath);
      m_mgr.BuildInstallPara(m_lang.DisplayNameToCode(m_mgr.m_runConfig.SelectLang));
    }
  });
  m_bRunningChecked = true;
}

bool QevWnd::CheckAndHandleRunningProcess_PrivacyMode(const std::wstring& exePath, bool silent) {
  Log(3, "[INFO] CheckAndHandleRunningProcess_PrivacyMode  wstrExePath=[%s]", A(exePath).c_str());
  RunningProcessList running;
  if (!GetRunningProcesses(plat::WideToUtf8(exePath), running) || m_mgr.m_product.AllowRunTimeInstall == L"1") {
    Log(3, "[INFO] CheckAndHandleRunningProcess_PrivacyMode return true");
    return true;
  }
  std::wstring product = ProgramFileName(exePath);
  if (product.empty()) product = m_wstrProductName;  // the registration named only the folder
  Log(3, "[INFO] show product running tip, product=[%s], running process count=[%d].", A(product).c_str(),
      static_cast<int>(running.size()));
  AnalyticsReporter& reporter = AnalyticsReporter::Instance();
  reporter.ReportPop("process_detected");
  if (!silent) {
    const MessageBoxRequest request = RunningProductPrompt(product);
    int choice = ui::kSystemCloseCode;
    // A window that closes meanwhile ends nobody's program.
    if (!RunOnUi([&] { choice = ShowMessageBox(request); })) return true;
    Log(3, "[INFO] show product running tip, user choice=[%d], IDOK=[%d], IDCANCEL=[%d].", choice, 1, 2);
    if (choice == ui::IDCANCEL) {
      Log(3, "[INFO] Prepare_PrivacyMode: user claimed process closed, will re-check.");
      reporter.ReportClick("process_detected", "manual_close");
      return false;
    }
    // Only the user's own "close" ends their program: a prompt closed by the system or
    // another path asks again.
    if (choice != ui::IDOK) {
      Log(3, "[INFO] Prepare_PrivacyMode: prompt closed without an answer, will re-check.");
      return false;
    }
  }
  Log(3, "[INFO] Prepare_PrivacyMode: user chose auto close, terminating [%d] processes.", static_cast<int>(running.size()));
  reporter.ReportClick("process_detected", "auto_close");
  TerminateAllRunningProcesses(running);
  return true;
}
