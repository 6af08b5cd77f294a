// qev-skinview: opens one skin file as a real window with the screen backend and reports
// what happens in it, one line per event on standard output. The skins' screen tests and
// the first-frame benchmark drive it.
//
//   qev-skinview (--skin-dir DIR | --skin-zip FILE) --file NAME [--at X,Y] [--no-web]
//                [--exit-after-first-frame] [--tray-library FILE]
//   qev-skinview (--skin-dir DIR | --skin-zip FILE) --window privacybox|redeembox|mask
//                --lang FILE [--at X,Y]     one of the installer's own windows, laid out
//                                           from the language file's texts
//
// Output lines:
//   first-frame MS                     milliseconds from the start of main to the first frame
//   screen composited|plain            whether a compositor blends the windows
//   ready XID LEFT TOP WIDTH HEIGHT    the window is on screen (X window id in decimal)
//   control NAME CLASS L T R B         every shown control, in window coordinates
//   end-controls
//   notify TYPE SENDER WPARAM          every notification the window receives
//   text NAME UTF8                     answer to "text NAME"
//   shot PATH ok|failed                answer to "shot PATH"
//   web-complete NAME URL              a web view finished loading
//   web-error NAME URL STATUS          a web view failed to load
//   web-call NAME ARGUMENT             a page called window.external.CVClientFunction
//                                      (answered with "echo:" + ARGUMENT)
//   picker-timer                       a window timer ran while the folder picker was open
//   picker-worker-call [timed-out]     a worker thread's call to the UI thread ran (or gave up
//                                      after 5 s) while the folder picker was open
//   picked PATH|cancel                 the folder picker's answer
//   tray added|failed                  answer to "tray"
//   tray-activate                      the icon or its balloon was clicked
//   tray-menu ID                       a tray menu entry was chosen
// Commands on standard input: "text NAME", "shot PATH", "navigate NAME URL",
// "visible NAME 0|1", "set NAME ATTRIBUTE VALUE", "resize W,H", "sync" (answered "synced"),
// "pick TITLE" (the folder picker, from /tmp/), "tray ICONFILE" (a tray icon with the icon's
// PNG file, a balloon and one menu entry, 521 "Open"), "untray", "quit".
// --tray-library FILE: the tray library to load instead of the usual names.
// Exit codes: 0 after "quit" or the first frame, 2 usage, 3 no display, 4 the skin failed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "PromptScene.h"
#include "platform/Folders.h"
#include "platform/TextConv.h"
#include "ui/toolkit/SkinValues.h"
#include "ui/toolkit/UiContext.h"
#include "ui/toolkit/UiInvoker.h"
#include "ui/toolkit/WebBrowser.h"
#include "ui/toolkit/WindowUI.h"
#include "ui/toolkit/gtk/AppIndicatorLibrary.h"
#include "ui/toolkit/gtk/GtkBackend.h"
#include "ui/toolkit/gtk/GtkMessageLoop.h"
#include "ui/toolkit/gtk/SanitizerDefaults.h"
#include "ViewerLines.h"

using viewer::Line;

namespace {

const auto g_start = std::chrono::steady_clock::now();
// Posted a little after the first frame, once the widgets above the painting are drawn.
constexpr uint32_t kReady = plat::WM_APP + 1;
constexpr uint32_t kReadyTimer = 1;
constexpr uint32_t kShotTimer = 2;
constexpr uint32_t kPickTimer = 3;
constexpr uint32_t kSettleMs = 150;

// Reports what the pages do; a page call is answered with "echo:" and its argument.
class PageReporter : public ui::IWebEventHandler {
 public:
  void OnDocumentComplete(ui::CWebBrowserUI& web, const std::wstring& url) override {
    Line("web-complete " + plat::WideToUtf8(web.GetName()) + " " + plat::WideToUtf8(url));
  }
  void OnNavigateError(ui::CWebBrowserUI& web, const std::wstring& url, int status) override {
    Line("web-error " + plat::WideToUtf8(web.GetName()) + " " + plat::WideToUtf8(url) + " " + std::to_string(status));
  }
  std::wstring OnPageCall(ui::CWebBrowserUI& web, const std::wstring& argument) override {
    Line("web-call " + plat::WideToUtf8(web.GetName()) + " " + plat::WideToUtf8(argument));
    return L"echo:" + argument;
  }
};

class ViewWindow : public ui::CWindowUI {
 public:
  ViewWindow(ui::CUiContext& context, std::wstring file, bool web)
      : CWindowUI(context), m_file(std::move(file)), m_web(web) {}
  std::string GetWindowClassName() const override { return "qev_skinview"; }
  std::wstring GetSkinFile() override { return m_file; }
  std::unique_ptr<ui::CControlUI> CreateControl(std::wstring_view name) override {
    if (m_web && plat::EqualsNoCase(name, L"WebBrowserEx")) return std::make_unique<ui::CWebBrowserUI>();
    return nullptr;
  }
  void InitWindow() override {
    std::vector<ui::CControlUI*> all;
    GetRoot()->Collect(all);
    for (ui::CControlUI* c : all) {
      if (auto* web = dynamic_cast<ui::CWebBrowserUI*>(c)) {
        web->SetWebEventHandler(&m_pages);
        web->Navigate(L"about:blank");
      }
    }
  }
  void Notify(ui::TNotifyUI& msg) override {
    const std::string sender = msg.pSender ? plat::WideToUtf8(msg.pSender->GetName()) : "-";
    Line("notify " + plat::WideToUtf8(msg.sType) + " " + sender + " " + std::to_string(msg.wParam));
    if (msg.sType == L"textchanged" && msg.pSender) Line("text " + sender + " " + plat::WideToUtf8(msg.pSender->GetText()));
    if (msg.sType == L"click" && msg.pSender && msg.pSender->GetName() == L"btn_close") {
      Close(ui::ID_CLOSE_BUTTON);
    }
  }
  int64_t OnClose(const plat::Message& m, bool& handled) override {
    const int64_t r = CWindowUI::OnClose(m, handled);
    Loop().PostQuitMessage(0);
    return r;
  }

 private:
  std::wstring m_file;
  bool m_web;
  PageReporter m_pages;
};

bool LoadFolder(ui::CSkinPackage& package, const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string bytes;
    if (!plat::ReadWholeFile(it->path().string(), bytes)) return false;
    package.AddFile(fs::relative(it->path(), dir).generic_string(), std::move(bytes));
  }
  return !ec && !package.IsEmpty();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, zip, file, kind, langFile;
  int x = 40, y = 40;
  bool web = true, exitAfterFrame = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--skin-dir") dir = value();
    else if (a == "--skin-zip") zip = value();
    else if (a == "--file") file = value();
    else if (a == "--window") kind = value();
    else if (a == "--lang") langFile = value();
    else if (a == "--no-web") web = false;
    else if (a == "--exit-after-first-frame") exitAfterFrame = true;
    else if (a == "--tray-library") ui::AppIndicatorLibrary::SetNamesForTesting({value()});
    else if (a == "--at") {
      ui::Size at;
      if (!ui::ParseSize(plat::Utf8ToWide(value()), at)) return 2;
      x = at.cx, y = at.cy;
    } else {
      std::fprintf(stderr, "qev-skinview: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (file.empty() == kind.empty() || dir.empty() == zip.empty()) {
    std::fprintf(stderr, "usage: qev-skinview (--skin-dir DIR | --skin-zip FILE) --file NAME [--at X,Y] [--no-web]\n");
    return 2;
  }
  if (!ui::CGtkBackend::Init()) {
    std::fprintf(stderr, "qev-skinview: no display\n");
    return 3;
  }
  ui::CSkinPackage package;
  std::string bytes;
  if (!(zip.empty() ? LoadFolder(package, dir) : plat::ReadWholeFile(zip, bytes) && package.LoadZip(bytes))) {
    std::fprintf(stderr, "qev-skinview: cannot read the skin\n");
    return 4;
  }
  ui::CGtkMessageLoop loop;
  ui::CImageCache images(package);
  ui::CGtkBackend backend(loop, images);
  ui::CUiContext context(backend, package);
  context.SetSkinFailureHandler([](const std::wstring& f) {
    std::fprintf(stderr, "qev-skinview: skin %s cannot be loaded\n", plat::WideToUtf8(f).c_str());
    std::exit(4);
  });
  ViewWindow viewer(context, plat::Utf8ToWide(file), web);
  std::unique_ptr<PromptScene> scene;
  backend.SetFirstFrameListener([&](ui::CWindowUI& w) {
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_start).count();
    Line(plat::Format("first-frame %.1f", ms));
    if (exitAfterFrame) {
      loop.PostQuitMessage(0);
      return;
    }
    // Ready once the frames after the first have placed and styled the real widgets.
    w.SetTimer(kReadyTimer, kSettleMs, [&w, &loop] {
      w.KillTimer(kReadyTimer);
      plat::Message ready;
      ready.hwnd = w.GetHWND();
      ready.message = kReady;
      loop.PostMessage(ready);
    });
  });
  if (kind.empty()) {
    if (!viewer.Create(nullptr, L"qev-skinview " + plat::Utf8ToWide(file), x, y)) return 4;
  } else {
    scene = MakePromptScene(kind, context, langFile, x, y);
    if (!scene) return 4;
  }
  ui::CWindowUI& window = scene ? scene->Window() : viewer;
  ui::CUiInvoker invoker(loop);

  viewer::CommandInput input(loop, [&](const std::string& cmd) {
    if (cmd == "quit") {
      loop.PostQuitMessage(0);
    } else if (cmd.rfind("text ", 0) == 0) {
      ui::CControlUI* c = window.FindControl(plat::Utf8ToWide(cmd.substr(5)));
      Line("text " + cmd.substr(5) + " " + (c ? plat::WideToUtf8(c->GetText()) : std::string()));
    } else if (cmd.rfind("visible ", 0) == 0) {
      // "visible NAME 0|1"
      const size_t space = cmd.rfind(' ');
      if (ui::CControlUI* c = window.FindControl(plat::Utf8ToWide(cmd.substr(8, space - 8)))) {
        c->SetVisible(cmd.substr(space + 1) == "1");
      }
    } else if (cmd.rfind("set ", 0) == 0) {
      // "set NAME ATTRIBUTE VALUE"
      const size_t a = cmd.find(' ', 4), v = a == std::string::npos ? a : cmd.find(' ', a + 1);
      if (v != std::string::npos) {
        if (ui::CControlUI* c = window.FindControl(plat::Utf8ToWide(cmd.substr(4, a - 4)))) {
          c->SetAttribute(plat::Utf8ToWide(cmd.substr(a + 1, v - a - 1)), plat::Utf8ToWide(cmd.substr(v + 1)));
        }
      }
    } else if (cmd.rfind("resize ", 0) == 0) {
      ui::Size size;
      if (ui::ParseSize(plat::Utf8ToWide(cmd.substr(7)), size)) window.ResizeClient(size.cx, size.cy);
    } else if (cmd == "sync") {
      Line("synced");  // every command before this one has been carried out
    } else if (cmd.rfind("navigate ", 0) == 0) {
      // "navigate NAME URL"
      const size_t space = cmd.find(' ', 9);
      auto* web = window.FindControlAs<ui::CWebBrowserUI>(plat::Utf8ToWide(cmd.substr(9, space - 9)));
      if (web && space != std::string::npos) web->Navigate(plat::Utf8ToWide(cmd.substr(space + 1)));
    } else if (cmd.rfind("pick ", 0) == 0) {
      // From the queue, not from inside the input's callback, as the installer's clicks are.
      invoker.Post([&, title = cmd.substr(5)] {
        window.SetTimer(kPickTimer, 100, [&window] {
          window.KillTimer(kPickTimer);
          Line("picker-timer");
        });
        std::thread worker([&invoker] {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          if (!invoker.Invoke([] { Line("picker-worker-call"); }, 5000)) Line("picker-worker-call timed-out");
        });
        std::wstring folder;
        const bool picked = backend.Shell().PickFolder(&window, plat::Utf8ToWide(title), L"/tmp/", folder);
        worker.join();
        Line(picked ? "picked " + plat::WideToUtf8(folder) : std::string("picked cancel"));
      });
    } else if (cmd.rfind("tray ", 0) == 0) {
      ui::TrayIcon icon;
      if (!plat::ReadWholeFile(cmd.substr(5), icon.iconPng)) icon.iconPng.clear();
      icon.tip = L"Lumen: 40% done";
      icon.balloon = L"Lumen: 40% done";
      icon.balloonTitle = L"Lumen";
      icon.menu = {{521, L"Open"}};
      icon.onActivate = [] { Line("tray-activate"); };
      icon.onMenu = [](uint32_t id) { Line("tray-menu " + std::to_string(id)); };
      Line(backend.Shell().AddTray(icon) ? "tray added" : "tray failed");
    } else if (cmd == "untray") {
      backend.Shell().RemoveTray();
    } else if (cmd.rfind("shot ", 0) == 0) {
      // After the frames that show the commands before it.
      const std::string path = cmd.substr(5);
      window.SetTimer(kShotTimer, kSettleMs, [&window, path] {
        window.KillTimer(kShotTimer);
        Line("shot " + path + (ui::CGtkBackend::CaptureWindow(window, path) ? " ok" : " failed"));
      });
    }
  }, [&] { loop.PostQuitMessage(0); });
  if (scene) scene->Show();
  else window.ShowWindow(true);
  plat::Message msg;
  bool readySent = false;
  while (loop.GetMessage(msg)) {
    if (msg.message == kReady && !readySent) {
      readySent = true;
      Line(ui::CGtkBackend::IsComposited() ? "screen composited" : "screen plain");
      viewer::ReportReady(window);
      continue;
    }
    loop.DispatchMessage(msg);
  }
  return 0;
}
