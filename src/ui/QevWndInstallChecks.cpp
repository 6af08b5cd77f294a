// The checks before the download starts: a running copy of the product, an installed
// version as new as the offered one, the install folder's rights, writability and space;
// and the install-folder picker of the start page.
#include <chrono>
#include <thread>

#include "config/LangTable.h"
#include "manager/QevMgr.h"
#include "manager/RunExe.h"
#include "platform/Drives.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/UniqueFd.h"
#include "platform/TextConv.h"
#include "reporting/AnalyticsReporter.h"
#include "reporting/TrackRecord.h"
#include "shell/simpleLog.h"
#include "system/InstalledProducts.h"
#include "system/RunningProcesses.h"
#include "ui/DiskCleanup.h"
#include "ui/InstallCheckPolicy.h"
#include "ui/LangFormat.h"
#include "ui/QevWnd.h"
#include "ui/QevWndMessages.h"
#include "ui/dialogs/InstallConfirmLayout.h"

using namespace qevwnd;

namespace {

// Only trailing spaces and tabs are removed: "D:/Apps/ \t" becomes "D:/Apps/", and leading blanks
// stay.
std::wstring TrimTrailingBlanks(std::wstring text) {
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) text.pop_back();
  return text;
}

std::string Ansi(const std::wstring& text) { return plat::WideToAnsi(text); }

}  // namespace

// The checks run in order, and any of them can end the click: the running copy (skipped when
// AllowRunTimeInstall is "1"), the installed version, then the folder. JoinExp is recorded as "1"
// once the version check passes, even if the folder check then fails.
void QevWnd::StartInstall() {
  if (auto* run = FindControl(L"btn_run")) run->KillTimer(kAttentionTimer);
  // The checks read what the preparation learned (versions, package size, package folder)
  // while it may still be writing them: the install starts when it ends (WM_START_INSTALL),
  // and the window stays responsive meanwhile. A worker that never started is not waited for.
  if (PreparationRunning()) {
    // Logged on the first deferral only; later clicks just keep the flag set.
    if (!m_bInstallAfterPrepare) Log(3, "[INFO] install waits for the preparation.");
    m_bInstallAfterPrepare = true;
    return;
  }
  if (m_mgr.m_product.AllowRunTimeInstall != L"1" && !CheckRunning()) return;
  if (!CheckInstalledVersion()) return;
  SetTrackText("isjoinexp", L"1");
  m_mgr.m_runConfig.JoinExp = L"1";
  if (!CheckInstallPath()) return;

  const std::wstring base = m_mgr.m_runConfig.InstallPath;
  Log(3, "[INFO] install base path=[%s].", Ansi(base).c_str());
  // A base without a final '/' gets one, so "D:/Apps" becomes "D:/Apps/".
  if (!base.empty() && base.back() != L'/') m_mgr.m_runConfig.Set(&RunConfig::InstallPath, base + L'/');
  const std::wstring display = m_pEditInstallDir ? m_pEditInstallDir->GetText() : std::wstring();
  Log(3, "[INFO] install display path=[%s].", Ansi(display).c_str());
  // An empty display path counts as present. Otherwise its whole folder tree is created, and only
  // a failure there shows the error instead of starting the download.
  if (display.empty() || plat::CreateFolderTree(plat::WideToUtf8(display))) {
    PostSelf(WM_DOWNLOAD_START);
    return;
  }
  Log(2, "[WARN] install path no exist.");
  MessageBoxRequest request;
  request.kind = MessageBoxRequest::kError;
  request.content = m_lang.GetText(L"errmsg_pathnoexist");
  request.okText = m_lang.GetText(L"ok");
  ShowMessageBox(request);
}

// Returns false only when a running copy is found and the prompt is closed by anything other than
// OK.
bool QevWnd::CheckRunning() {
  const int32_t productId = static_cast<int32_t>(std::wcstol(m_mgr.m_product.ProductID.c_str(), nullptr, 10));
  const ProgramSearch search =
      InstalledProgramSearch(plat::WideToUtf8(GetInstalledName(m_mgr.m_product.ProductBrand, productId)),
                             plat::WideToUtf8(GetInstalledPath(m_mgr.m_product.ProductBrand, productId)));
  // If there is nothing to look for, or GetRunningProcesses returns false, the install goes on
  // without a prompt.
  if (search.text.empty()) return true;
  RunningProcessList running;
  if (!GetRunningProcesses(search.text, running, search.match)) return true;

  std::wstring program = plat::Utf8ToWide(search.text);
  // The shown name is the last path part, so "/opt/Brand/App/" gives "App". The size check keeps a
  // one-character path from being shortened before the split.
  if (program.size() > 1 && program.back() == L'/') program.pop_back();
  const size_t slash = program.find_last_of(L'/');
  const std::wstring product = slash == std::wstring::npos ? program : program.substr(slash + 1);
  Log(3, "[INFO] show product running tip, product=[%s], running process count=[%d].", Ansi(product).c_str(),
      static_cast<int>(running.size()));
  AnalyticsReporter::Instance().ReportPop("process_detected");
  const int ret = ShowMessageBox(RunningProductPrompt(product));
  Log(3, "[INFO] show product running tip, ret=[%d].", ret);
  if (ret != ui::IDOK) {
    // Only the user's explicit choice ends their program; a prompt closed any other way
    // leaves it running and the install waits.
    Log(3, "[INFO] CheckRunning: user claimed process closed, will re-check.");
    AnalyticsReporter::Instance().ReportClick("process_detected", "manual_close");
    return false;
  }
  AnalyticsReporter::Instance().ReportClick("process_detected", "auto_close");
  Log(3, "[INFO] CheckRunning: terminating [%d] processes.", static_cast<int>(running.size()));
  // Only OK ends every listed process, and the install then goes on without checking again.
  TerminateAllRunningProcesses(running);
  return true;
}

bool QevWnd::CheckInstalledVersion() {
  const int32_t productId = static_cast<int32_t>(std::wcstol(m_mgr.m_product.ProductID.c_str(), nullptr, 10));
  const std::wstring installed = GetInstalledVersion(m_mgr.m_product.ProductBrand, productId);
  const std::wstring offered = m_mgr.m_wstrServerProductVersion;
  // A result of 1 or more, or either version being empty, passes. Otherwise only OK in the warning
  // lets the install go on.
  const int cmp = CompareOfferedToInstalled(offered, installed);
  Log(3, "[INFO] server_ver=[%s], installed_ver=[%s], cmp=[%d]", Ansi(offered).c_str(), Ansi(installed).c_str(), cmp);
  // Without an offered version there is nothing to tell the user.
  if (cmp >= 1 || installed.empty() || offered.empty()) return true;
  Log(3, "[INFO] installed.");
  AnalyticsReporter::Instance().ReportPop("downloader_cover");
  MessageBoxRequest request;
  request.kind = MessageBoxRequest::kWarning;
  request.content = m_lang.GetText(L"tipmsg_installed");
  request.okText = m_lang.GetText(L"ok");
  request.grayText = m_lang.GetText(L"cancel");
  if (ShowMessageBox(request) == ui::IDOK) {
    Log(3, "[INFO] installed tipmsg btn_ok.");
    AnalyticsReporter::Instance().ReportClick("downloader_cover", "downloader_cover_yes");
    return true;
  }
  Log(3, "[INFO] installed tipmsg btn_cancel.");
  AnalyticsReporter::Instance().ReportClick("downloader_cover", "downloader_cover_no");
  return false;
}

bool QevWnd::IsAllowedInstallPath(const std::wstring& path) {
  // The path passes unless AdminFoldersRefused says so for the server's and the product's settings
  // and the path is an admin folder. In that case the warning is shown and the path is refused
  // whatever the answer.
  if (!AdminFoldersRefused(m_mgr.m_server.is_allow_install_admin_path, m_mgr.m_product.IsAllowInstallAdminPath) ||
      !IsAdminInstallFolder(plat::WideToUtf8(path))) {
    return true;
  }
  MessageBoxRequest request;
  request.kind = MessageBoxRequest::kWarning;
  request.content = m_lang.GetText(L"tipmsg_adminpath");
  request.okText = m_lang.GetText(L"ok");
  request.cancelText = m_lang.GetText(L"cancel");
  ShowMessageBox(request);
  return false;
}

MessageBoxRequest QevWnd::RunningProductPrompt(const std::wstring& product) {
  MessageBoxRequest request;
  request.kind = MessageBoxRequest::kWarning;
  request.content = FormatLangText(m_lang.GetText(L"product_is_running_tip"), {product});
  request.okText = m_lang.GetText(L"privacy_running_close");
  request.cancelText = m_lang.GetText(L"privacy_running_continue");
  // OK carries the close-the-program text and cancel carries the continue text. CheckRunning ends
  // the processes only on ui::IDOK.
  request.form = MessageBoxRequest::kWide;
  return request;
}

// The prompt carries the folder, a suffix from InstallDisplayPath with an empty base, and a
// handler for a picked folder.
MessageBoxRequest QevWnd::FolderPrompt(const std::wstring& path, const char* popName) {
  MessageBoxRequest request;
  request.form = MessageBoxRequest::kWideWithFolder;
  request.path = path;
  request.suffix = dialogs::InstallDisplayPath(L"", m_mgr.m_product.ProductBrand, StartupProductName());
  // The handler keeps popName and uses it when a folder is picked, so popName must outlive the
  // box; both callers pass string literals.
  request.folderHandler = [this, popName](const std::wstring& folder) { OnPromptFolderPicked(folder, popName); };
  return request;
}

void QevWnd::OnPromptFolderPicked(const std::wstring& folder, const char* popName) {
  AnalyticsReporter::Instance().ReportClick(popName, "installation_folder_changed");
  // The picked folder is stored with a final '/', marked as the user's choice and shown in both
  // edits while the prompt is still open.
  StoreInstallPath(folder);
  setEditInstallPathDownload(m_mgr.m_runConfig.InstallPath);
  setEditInstallFolder(m_mgr.m_runConfig.InstallPath);
  UpdateSpaceInfo_PrivacyPostpone();
  // Only the package folder: the check that shows this prompt goes on, and whoever asked for
  // it rebuilds the setup commands afterwards.
  if (!PreparationRunning()) m_mgr.UpdateInstallerStorageFolder();
}

void QevWnd::StoreInstallPath(std::wstring folder) {
  // m_bFolderPicked also stops PrepareThread from replacing this path with a newly found default.
  if (!folder.empty() && folder.back() != L'/') folder += L'/';
  m_mgr.m_runConfig.Set(&RunConfig::InstallPath, folder);
  m_bFolderPicked = true;
}

void QevWnd::ApplyInstallFolder() {
  // During the preparation the choice is only flagged. PrepareThread calls this again on the UI
  // thread once the preparation has ended.
  if (PreparationRunning()) {
    m_bFolderAfterPrepare = true;
    Log(3, "[INFO] install folder chosen during the preparation, applied when it ends.");
    return;
  }
  m_mgr.UpdateInstallerStorageFolder();
  m_mgr.BuildInstallPara(m_lang.DisplayNameToCode(m_mgr.m_runConfig.SelectLang));
}

// Returns true only through a passing space check. A refused admin path, an unwritable folder
// whose prompt is not confirmed, or a closed space prompt whose last check fails all give false.
bool QevWnd::CheckInstallPath() {
  Log(3, "[INFO] check install path, begin.");
  bool ret = false;
  for (;;) {
    // Read again on each pass because a prompt's folder picker may have changed InstallPath. A
    // pass that ends with continue runs every check on the new path.
    const std::wstring path = TrimTrailingBlanks(m_mgr.m_runConfig.InstallPath);
    if (!IsAllowedInstallPath(path)) break;
    const std::string folder = plat::WideToUtf8(path);
    if (!CanWriteInstallFolder(folder)) {
      Log(2, "[WARN] check dir=[%s] no write access.", folder.c_str());
      AnalyticsReporter::Instance().ReportPop("invalid_installation_path");
      MessageBoxRequest request = FolderPrompt(path, "invalid_installation_path");
      request.kind = MessageBoxRequest::kWarning;
      request.title = m_lang.GetText(L"instal_adminpath");
      request.content = m_lang.GetText(L"unavailable_dir_tip");
      request.okText = m_lang.GetText(L"continue_to_install");
      // Any answer but OK, the close button included, gives up with false.
      if (ShowMessageBox(request) != ui::IDOK) {
        Log(3, "[INFO] unavailable dir, close.");
        break;
      }
      AnalyticsReporter::Instance().ReportClick("invalid_installation_path", "install");
      if (m_mgr.m_runConfig.InstallPath != path) {
        Log(3, "[INFO] unavailable dir, user changed path to=[%s].", Ansi(m_mgr.m_runConfig.InstallPath).c_str());
      }
      continue;
    }
    if (m_mgr.CheckSpace(folder, true)) {
      ret = true;
      break;
    }
    AnalyticsReporter::Instance().ReportPop("error_full_disk");
    if (m_bPrivacy) showInstallArea_PrivacyMode(true);
    Log(3, "[INFO] show not enough disk space tip.");
    MessageBoxRequest request = FolderPrompt(path, "error_full_disk");
    request.kind = MessageBoxRequest::kDiskFull;
    request.title = m_lang.GetText(L"Lbl_DiskFull");
    request.content = m_lang.GetText(L"not_enough_disk_space") + L" " + m_lang.GetText(L"change_dir_or_clean_disk");
    request.okText = m_lang.GetText(L"continue_to_install");
    request.cancelText = m_lang.GetText(L"clean_disk");
    const int answer = ShowMessageBox(request);
    Log(3, "[INFO] show not enough disk space tip, ret=[%d].", answer);
    if (answer == ui::IDOK) {
      AnalyticsReporter::Instance().ReportClick("error_full_disk", "install");
      if (m_mgr.m_runConfig.InstallPath != path) {
        Log(3, "[INFO] disk space, user changed path to=[%s].", Ansi(m_mgr.m_runConfig.InstallPath).c_str());
      }
      continue;
    }
    // The cleanup is waited for, the package folder is updated, and the whole check runs again.
    if (answer == ui::IDCANCEL) {
      Log(3, "[INFO] call clean_mgr.");
      AnalyticsReporter::Instance().ReportClick("error_full_disk", "clean_disk");
      const int cleaned = WaitForDiskCleanup(plat::DriveRootOf(folder));
      Log(3, "[INFO] call clean_mgr, ret=[%d].", cleaned);
      m_mgr.UpdateInstallerStorageFolder();
      continue;
    }
    Log(2, "[WARN] close not enough disk space tip.");
    AnalyticsReporter::Instance().ReportClick("error_full_disk", "install_error_close");
    // A closed prompt gets one last CheckSpace with false as its second argument, and that answer
    // is the result.
    ret = m_mgr.CheckSpace(folder, false);
    if (!ret) Log(1, "[ERROR] disk space less then package size.");
    break;
  }
  Log(3, "[INFO] check install path, end ret=[%d].", ret ? 1 : 0);
  return ret;
}

// Returns -1 when the tool cannot be started, the tool's exit code when it ended, or
// kRunExeInterrupted when m_bStop came first.
int QevWnd::WaitForDiskCleanup(const std::string& drive) {
  const pid_t pid = StartDiskCleanup(drive);
  if (pid < 0) return -1;
  // The window goes on drawing while the tool is open but takes no input, so that the
  // install is not started again under the check that is waiting.
  SetEnabled(false);
  int code = -1;
  bool ended = false;
  // The tool's end wakes the loop through a descriptor of the process; without one, it is
  // looked for every 200 ms.
  const plat::UniqueFd exit = plat::ProcessExitFd(pid);
  // The || short-circuits: once m_bStop is set, WaitForExit is not called and ended stays false.
  RunLoopUntil([&] { return m_bStop || (ended = plat::WaitForExit(pid, 0, code)); }, exit.Get(),
               exit.Valid() ? 0 : 200);
  // Input is turned back on however the wait ended.
  SetEnabled(true);
  // Stopped first, the tool stays open for the user.
  return ended ? code : kRunExeInterrupted;
}

void QevWnd::setEditInstallFolder(const std::wstring& base) {
  if (!m_pEditInstallDir) return;
  const std::wstring brand = m_mgr.m_product.ProductBrand;
  const std::wstring product = StartupProductName();
  // The edit shows InstallDisplayPath's combination of the base with the brand and the startup
  // product name, not the base alone.
  const std::wstring display = dialogs::InstallDisplayPath(base, brand, product);
  m_pEditInstallDir->SetText(display);
  Log(3, "[INFO] setEditInstallFolder, base=[%s], brand=[%s], startup_product=[%s], display=[%s].",
      Ansi(base).c_str(), Ansi(brand).c_str(), Ansi(product).c_str(), Ansi(display).c_str());
}

void QevWnd::SelectInstallFolder() {
  std::wstring folder;
  // A cancelled picker or an empty folder changes nothing.
  if (!Context().Backend().Shell().PickFolder(this, m_lang.GetText(L"SelectFolderTip"), m_mgr.m_runConfig.InstallPath,
                                              folder) ||
      folder.empty()) {
    return;
  }
  // The loop went on while the picker was open: the run may have left the start page.
  if (m_bStop || VisiblePage() != Page::Start) {
    Log(2, "[WARN] SelectInstallFolder, the start page was left while the picker was open, folder ignored.");
    return;
  }
  // A refused admin folder is dropped after its warning. Otherwise the folder is stored, shown,
  // checked when no preparation runs, and applied.
  if (!IsAllowedInstallPath(folder)) return;
  StoreInstallPath(folder);
  setEditInstallFolder(m_mgr.m_runConfig.InstallPath);
  // During the preparation the check waits for the install click, which waits for its end.
  if (!PreparationRunning()) CheckInstallPath();
  ApplyInstallFolder();
}
