// The installer's process entry: from the command line to the end of the message loop.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "config/LangTable.h"
#include "engine/CurlLibrary.h"
#include "manager/QevMgr.h"
#include "platform/Diagnostics.h"
#include "platform/Folders.h"
#include "platform/OwnImage.h"
#include "platform/Process.h"
#include "platform/ResourceBundle.h"
#include "platform/SingleInstance.h"
#include "platform/TextConv.h"
#include "platform/Window.h"
#include "reporting/CrashReport.h"
#include "shell/CommandLineMap.h"
#include "platform/crash/CrashHandler.h"
#include "platform/crash/DumpFolder.h"
#include "shell/simpleLog.h"
#include "app/UiBackend.h"
#include "ui/QevWnd.h"
#include "ui/toolkit/UiContext.h"
#include "ui/toolkit/MessageBox.h"

#ifdef QEV_TEST_CRASH_TRIGGER
#include "e2e/crash/CrashTrigger.h"
#endif

namespace {

constexpr uint32_t kSkinResource = 133;
// The exit code when libcurl cannot be opened: distinct from the configuration failures (-1).
constexpr int kNoCurlExit = 3;
constexpr const wchar_t* kAdminText = L"You must be logged in as administrator when installing this program.";

void LogDiagnostic(int level, const std::string& message) { Log(level, "%s", message.c_str()); }

void ErrorBox(bool fork, const std::wstring& text) {
  if (!fork) ui::ShowMessageBox(L"Error", text, ui::MB_ICON_ERROR);
}

int Run(const std::vector<std::wstring>& args) {
  const auto started = std::chrono::steady_clock::now();
  // 1. The command line.
  const CommandLineMap cmdLine = CommandLineMap::FromArguments(args);
  const bool fork = IsForkRun(cmdLine);

  // 2. The log.
  simpleLog::Create(fork ? "cvForkQEV.log" : "cvQEV.log");
  plat::SetDiagnosticSink(LogDiagnostic);
  Log(3, "[INFO] start, fork=[%d].", fork ? 1 : 0);

  // libcurl is opened, not linked (its symbol versions differ between distributions); without
  // it nothing can be downloaded, so the run stops here with a reason a person can act on.
  std::string curl;
  if (!ns_KDL::LoadCurlLibrary(curl)) {
    Log(1, "[ERROR] libcurl unavailable: %s", curl.c_str());
    ErrorBox(fork, L"This installer needs libcurl (libcurl.so.4, 7.85 or later). Please install it and try again.");
    return kNoCurlExit;
  }
  Log(3, "[INFO] libcurl=[%s].", curl.c_str());

  // 3. The crash handler: the dump in root's private dump folder, the reports through its
  // hooks. At the end of the run its hook thread ends; a crash after that still leaves the dump.
  crash::InstallOptions crashOptions;
  const std::string dumps = crash::PrivateDumpFolder();
  const std::string self = plat::OwnExeFileName();
  if (!dumps.empty() && !self.empty()) {
    crashOptions.dumpPath = dumps + self + ".dmp";
    Log(3, "[INFO] crash dump path=[%s].", crashOptions.dumpPath.c_str());
  } else {
    Log(2, "[WARN] no private folder for crash dumps, none is written.");
  }
  crash::Install(crashOptions);
  RegisterCrashReports();
  struct HookThreadStop {
    ~HookThreadStop() { crash::StopHookThread(); }
  } hookThreadStop;

  // 4. Administrator rights; this text is English only, nothing is loaded yet.
  if (!plat::IsAdministrator()) {
    Log(1, "[ERROR] You must be logged in as administrator when installing this program.");
    ErrorBox(fork, kAdminText);
    return -1;
  }

  // 5-7. The product and run configuration.
  QevMgr& mgr = QevMgr::Instance();
  mgr.m_bFork = fork;
  // Whichever way the run ends, no new background request starts and the one in flight
  // (bounded by its own time-out) is waited for.
  struct BackgroundWait {
    QevMgr& mgr;
    ~BackgroundWait() { mgr.StopBackgroundWork(); }
  } backgroundWait{mgr};
  if (!mgr.LoadLocalXml()) {
    Log(1, "[ERROR] LoadLocalXml failed!");
    ErrorBox(fork, L"Load product xml error.");
    return -1;
  }
  mgr.ReadRunConfig();

  // 8. What the host tells a fork run.
  if (fork) {
    const std::wstring lang = cmdLine.Value(L"HostLang");
    if (!lang.empty()) {
      mgr.m_runConfig.SelectLang = lang;
      Log(3, "[INFO] set select lang=[%s].", plat::WideToAnsi(lang).c_str());
    }
    mgr.m_wstrHostVersion = cmdLine.Value(L"HostVersion");
    const std::wstring hwnd = cmdLine.Value(L"HostHwnd");
    if (!hwnd.empty()) {
      mgr.m_hostHwnd = ParseHostHwnd(hwnd);
      if (mgr.m_hostHwnd) Log(3, "[INFO] set host hwnd=[%x].", *mgr.m_hostHwnd);
    }
  }

  // 9. The language table.
  LangTable lang;
  if (!lang.loadLangXML(mgr.m_product.ProductBrand)) {
    Log(1, "[ERROR] loadLangXML failed!");
    ErrorBox(fork, L"Load lang xml error.");
    return -1;
  }

  // 10. One instance per product and mode.
  const std::string productName = plat::WideToUtf8(mgr.m_product.ProductName);
  plat::SingleInstance instance;
  if (!instance.Acquire(productName + (fork ? "_qev_fork" : "_qev")) && instance.HeldElsewhere()) {
    Log(2, "[WARN] Already exist PreInstance.");
    if (!fork) plat::ActivateExistingWindow(productName);
    return -1;
  }

  // 11. There is no COM to initialise on this platform.

  // 12. The skin archive, read by the windows as they are built.
  ui::CSkinPackage skin;
  if (const plat::Resource* res = plat::ResourceBundle::Own().Find("ZIPRES", kSkinResource)) skin.LoadZip(res->bytes);

  // 13-14. The main window: hidden for the whole of a fork run.
  UiRuntime ui = CreateUiRuntime(skin, fork);
  ui::CUiContext context(*ui.backend, skin);
  context.SetSkinFailureHandler([fork](const std::wstring& file) {
    Log(1, "[ERROR] load skin failed, file=[%s].", plat::WideToUtf8(file).c_str());
    ErrorBox(fork, L"加载资源文件失败：" + file);
  });
  WhenFirstFramePainted(ui, [started] {
    const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - started;
    Log(3, "[INFO] QevWnd first frame, [%.1f] ms after start.", ms.count());
  });
  QevWnd wnd(context, mgr, lang);
  if (!wnd.CreateMain(mgr.m_product.ProductName)) {
    Log(1, "[ERROR] create QevWnd failed!");
    return 1;
  }
  Log(3, "[INFO] QevWnd handle=[%x]", wnd.GetHWND());
  if (!fork) {
    wnd.CenterWindow();
    wnd.ShowWindow(true);
  }
#ifdef QEV_TEST_CRASH_TRIGGER
  RunTestCrashTrigger();
#endif

  // 15. The message loop.
  Log(3, "[INFO] MessageLoop");
  ui.loop->Run();
  Log(3, "[INFO] MessageLoop end");

  // 16. Shutdown: the download manager removes its tasks and ends its worker.
  instance.Release();
  mgr.StopDownloaderManager();
  Log(3, "[INFO] exit!");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  plat::HoldOwnImage();
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.push_back(plat::Utf8ToWide(argv[i]));
  return Run(args);
}
