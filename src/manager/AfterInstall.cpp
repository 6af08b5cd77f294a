// After every task is installed: clean up, start the product, open the maker's pages.
#include <unistd.h>

#include <cerrno>
#include <cwchar>
#include <chrono>
#include <ctime>
#include <thread>

#include "manager/InstallJudge.h"
#include "manager/PagePolicy.h"
#include "manager/QevMgr.h"
#include "platform/Drives.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/SafeFolder.h"
#include "platform/TextConv.h"
#include "platform/WebAddress.h"
#include "reporting/AnalyticsReporter.h"
#include "reporting/TrackRecord.h"
#include "shell/SelfVersion.h"
#include "shell/simpleLog.h"
#include "system/ClientSign.h"
#include "system/SystemInfo.h"

namespace {

std::string Narrow(const std::wstring& text) { return plat::WideToAnsi(text); }
int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Shell-style results: above 32 is success.
constexpr int kShellOk = 42;
constexpr int kShellFileNotFound = 2;
constexpr int kShellAccessDenied = 5;

// "StartupProduct" names a task by its number: "05037" and "5037" are the same product.
bool IsStartupTask(const DownTask& task, const std::wstring& startupProduct) {
  wchar_t* end = nullptr;
  const long id = std::wcstol(startupProduct.c_str(), &end, 10);
  return end != startupProduct.c_str() && id == task.nTaskId;
}

std::string HostInfoFolder() { return plat::CommonAppDataFolder() + "qev/host-info/"; }

}  // namespace

int QevMgr::Launch(const std::vector<std::string>& argv, const std::string& workingDir) {
  if (m_launcher) return m_launcher(argv, workingDir);
  plat::SpawnOptions options;
  options.dropToDesktopUser = true;
  options.workingDir = workingDir;
  if (argv.empty() || (argv[0].find('/') != std::string::npos && !plat::IsRegularFile(argv[0]))) return kShellFileNotFound;
  // Detached: the product and the browser outlive us and are never waited for.
  if (plat::SpawnDetached(argv, options)) return kShellOk;
  return errno == ENOENT ? kShellFileNotFound : kShellAccessDenied;
}

int QevMgr::OpenAddress(const std::string& address) {
  if (m_launcher) return m_launcher({"xdg-open", address}, std::string());
  return plat::OpenWithDesktop(address) ? kShellOk : kShellFileNotFound;
}

void QevMgr::DeleteInstalledPackages() {
  Log(3, "[INFO] DeleteInstalledPackages: cleanup installed packages for all modes.");
  for (const DownTask& task : m_vecTasks) {
    const std::string path = plat::WideToUtf8(task.wstrFullPath);
    if (task.nInstallState != 3 || path.empty() || !plat::PathExists(path)) continue;
    if (::unlink(path.c_str()) == 0) {
      Log(3, "[INFO] Deleted package successfully: pid=[%d], type=[%d], path=[%s]", task.nTaskId, task.nType,
          path.c_str());
    } else {
      Log(2, "[WARN] Failed to delete package: pid=[%d], type=[%d], path=[%s], error=[%d]", task.nTaskId, task.nType,
          path.c_str(), errno);
    }
  }
  Log(3, "[INFO] DeleteInstalledPackages: cleanup completed.");
}

bool QevMgr::StartupProduct() {
  const DownTask* task = nullptr;
  for (const DownTask& t : m_vecTasks) {
    if (IsStartupTask(t, m_product.StartupProduct)) {
      task = &t;
      break;
    }
  }
  if (!task) return false;
  std::wstring params = task->wstrStartArgs;
  if (m_product.PrivacyPost == L"1") {
    std::string raw;
    const std::wstring sign = GetClientSign(m_product.ProductBrand);
    const std::wstring launch = PrivacyModeParams(sign, m_product.ProductID, &raw);
    const std::wstring encoded = launch.substr(launch.find(L"://") + 3);
    Log(3, "[INFO] GetPrivacyModeParams, trackId=[%s], pid=[%s], raw params=[%s], encoded params=[%s]",
        Narrow(sign).c_str(), Narrow(m_product.ProductID).c_str(), raw.c_str(), Narrow(encoded).c_str());
    params += (params.empty() ? L"" : L" ") + launch;
    Log(3, "[INFO] StartupProduct, privacymode, params=[%s]", Narrow(params).c_str());
  }
  // Started directly as the desktop user, never through a shell command line.
  std::vector<std::string> argv{plat::WideToUtf8(task->wstrProductExePath)};
  for (const std::wstring& arg : plat::SplitCommandLine(params)) argv.push_back(plat::WideToUtf8(arg));
  const int result = Launch(argv, plat::WideToUtf8(task->wstrInstallFolder));
  Log(3, "[INFO] startup ret=[%d]:\n product=[%s] \n arg=[%s] \n dir=[%s]", result,
      Narrow(task->wstrProductExePath).c_str(), Narrow(params).c_str(), Narrow(task->wstrInstallFolder).c_str());
  m_runConfig.Set(&RunConfig::Status, L"0");
  SetTrackInt64("prodstarttime", Now());
  SetTrackInt("prodstartcode", result);
  AnalyticsReporter::Instance().ReportStartProduct(result, ShellResultText(result));
  return result > 32;
}

std::wstring QevMgr::CommonPageQuery() const {
  PageQueryInput in;
  in.clientSign = GetClientSign(m_product.ProductBrand);
  in.productId = m_product.ProductID;
  in.installTime = Now();
  for (const DownTask& t : m_vecTasks) {
    if (t.nType == PT_PRODUCT || (m_bFork && t.nType == PT_DEPENDENT)) {
      in.productVersion = t.wstrPackageVersion;
      break;
    }
  }
  if (in.productVersion.empty()) in.productVersion = m_server.version;
  in.installerVersion = GetSelfVersion(true);
  in.sceneCode = m_product.SceneCode;
  return PageQuery(in);
}

std::string QevMgr::PreferredBrowser() const {
  using plat::Registry;
  const std::wstring appPaths = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
  for (const wchar_t* name : {L"chrome.exe", L"firefox.exe", L"Safari.exe"}) {
    for (plat::RegView view : {plat::RegView::View64, plat::RegView::View32}) {
      const auto value = Registry::ReadString(plat::Hive::LocalMachine, view, appPaths + name, L"");
      if (value && !value->empty() && plat::IsRegularFile(plat::WideToUtf8(*value))) return plat::WideToUtf8(*value);
    }
  }
  const auto opera = Registry::ReadString(plat::Hive::ClassesRoot, plat::RegView::View64,
                                          L"Applications\\opera.exe\\shell\\open\\command", L"");
  if (opera) {
    const size_t first = opera->find(L'"');
    const size_t second = first == std::wstring::npos ? std::wstring::npos : opera->find(L'"', first + 1);
    if (second != std::wstring::npos) return plat::WideToUtf8(opera->substr(first + 1, second - first - 1));
  }
  return std::string();
}

bool QevMgr::OpenInBrowser(const std::wstring& address, bool record) {
  const std::string browser = PreferredBrowser();
  const std::string url = plat::WideToUtf8(address);
  int result;
  if (!plat::IsWebAddress(url)) {
    // Every caller's address ends here: the install-error page and the package address too.
    Log(2, "[WARN] browser open url=[%s] refused: not an http(s) address with a host.", url.c_str());
    result = kShellAccessDenied;
  } else if (!browser.empty()) {
    // After "--" the address is never read as one of the browser's options.
    result = Launch({browser, "--", url}, std::string());
    Log(3, "[INFO] priority browser open url=[%s], ret=[%d].", url.c_str(), result);
  } else {
    result = OpenAddress(url);
    Log(3, "[INFO] browser open url=[%s], ret=[%d].", url.c_str(), result);
  }
  if (record) {
    SetTrackInt64("installpageopentime", Now());
    SetTrackInt("installpageopencode", result);
  }
  return result > 32;
}

bool QevMgr::OpenPages() {
  const std::wstring query = CommonPageQuery();
  const std::wstring jumps = m_server.Url_Jump.empty() ? m_product.Url_Jump : m_server.Url_Jump;
  bool jumped = false;
  size_t begin = 0;
  while (begin <= jumps.size()) {
    const size_t end = std::min(jumps.find(L';', begin), jumps.size());
    const std::wstring piece = jumps.substr(begin, end - begin);
    begin = end + 1;
    if (piece.empty()) continue;
    if (IsValidPageAddress(piece)) {
      OpenInBrowser(WithQuery(piece, query), false);
      jumped = true;
    } else {
      Log(2, "[WARN] jump url=[%s] is invalid.", Narrow(piece).c_str());
    }
  }
  if (m_wstrThanksUrl.empty()) return false;
  if (!IsValidPageAddress(m_wstrThanksUrl)) {
    Log(2, "[WARN] thanks url=[%s] is invalid.", Narrow(m_wstrThanksUrl).c_str());
    return false;
  }
  if (jumped) std::this_thread::sleep_for(std::chrono::milliseconds(280));
  AnalyticsReporter::Instance().ReportEvent("downloader_web", "page", "thank_you_page");
  return OpenInBrowser(WithQuery(m_wstrThanksUrl, query), true);
}

bool QevMgr::BrowserDownload() {
  for (const DownTask& t : m_vecTasks) {
    if (!IsStartupTask(t, m_product.StartupProduct)) continue;
    SetTrackText("browserdown", L"1");
    AnalyticsReporter::Instance().ReportEvent("downloader_web", "page", "package_page");
    std::wstring url = t.wstrUrl;
    for (size_t at = url.find(L"cbs_down"); at != std::wstring::npos; at = url.find(L"cbs_down", at + 5)) {
      url.replace(at, 8, L"retry");
    }
    return OpenInBrowser(url, false);
  }
  return true;
}

bool QevMgr::OpenInstallErrorPage() {
  const std::wstring page = m_server.install_error_url.empty() ? m_product.InstallErrorUrl : m_server.install_error_url;
  return !page.empty() && OpenInBrowser(page, false);
}

void QevMgr::StartCompanion() {
  const std::string exe = GetCompanionInstallName();
  const int result = exe.empty() ? kShellFileNotFound : Launch({exe, "-startmodel:floatmode"}, std::string());
  Log(3, "[INFO] startup obx ret=[%d]:\n product=[%s] \n arg=[%s]", result, exe.c_str(), "-startmodel:floatmode");
  SetTrackInt64("prodstarttime", Now());
  SetTrackInt("prodstartcode", result);
}

std::wstring QevMgr::WriteHostInfoFile() {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  // The companion's setup runs as root and reads the file back: it lives in a folder only
  // root can write, never in the shared temporary folder where a planted link could wait.
  const std::string folder = HostInfoFolder();
  const std::string path = folder + "qev_fork_obx_" + stamp + ".txt";
  const std::string content = "{" + plat::Format("\"%s\":\"%s\",", "product_id", Narrow(m_product.ProductID).c_str()) +
                              plat::Format("\"%s\":\"%s\",", "prodcutver", Narrow(m_wstrHostVersion).c_str()) +
                              plat::Format("\"%s\":\"%s\",", "qevversion", Narrow(GetOwnVersion()).c_str()) +
                              plat::Format("\"%s\":\"%s\"", "selectlang", Narrow(m_runConfig.Get(&RunConfig::SelectLang)).c_str()) + "}";
  Log(3, "[INFO] host info path=[%s]", path.c_str());
  Log(3, "[INFO] host info=[%s]", content.c_str());
  std::string why;
  if (!plat::CreateSafeFolderTree(plat::SystemDriveRoot(), folder, 0700, why)) {
    Log(1, "[ERROR] host info folder refused: %s.", why.c_str());
  } else if (!plat::WriteNewFile(path, content, 0600)) {
    Log(2, "[WARN] host info not written, err=[%d].", errno);
  }
  m_wstrHostInfoPath = plat::Utf8ToWide(path);
  return m_wstrHostInfoPath;
}
