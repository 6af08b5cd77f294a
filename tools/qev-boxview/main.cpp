// qev-boxview: shows one of the installer's dialogs on the screen, as the installer fills
// it, for the on-screen tests: the message box in its forms, or the install confirmation.
//
//   qev-boxview --skin-dir DIR --lang FILE --box running|disk|stop|notice|confirm
//
// Output lines (those of qev-skinview where they overlap):
//   ready XID LEFT TOP WIDTH HEIGHT    the dialog is on screen
//   control NAME CLASS L T R B         every shown named control, in window coordinates
//   end-controls
//   shot PATH ok|failed                answer to "shot PATH"
//   result N                           the dialog closed with N (the confirmation: 1 confirmed)
// Commands on standard input: "shot PATH"; the end of the input closes the dialog.
// Exit codes: 0 once the dialog closed, 2 usage, 3 no display, 4 the skin or texts failed.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "config/LangTable.h"
#include "platform/Folders.h"
#include "platform/TextConv.h"
#include "ui/LangFormat.h"
#include "ui/dialogs/InstallConfirmWnd.h"
#include "ui/dialogs/MessageBoxWnd.h"
#include "ui/toolkit/UiContext.h"
#include "ui/toolkit/gtk/GtkBackend.h"
#include "ui/toolkit/gtk/GtkMessageLoop.h"
#include "ui/toolkit/gtk/SanitizerDefaults.h"
#include "../qev-skinview/ViewerLines.h"

using viewer::Line;

namespace {

constexpr uint32_t kReadyTimer = 1;
constexpr uint32_t kShotTimer = 2;
constexpr uint32_t kSettleMs = 150;

// The requests the installer makes, filled from the language table.
bool RequestFor(const std::string& box, LangTable& lang, MessageBoxRequest& r) {
  if (box == "running") {
    r.kind = MessageBoxRequest::kWarning;
    r.title = lang.GetText(L"warning");
    r.content = qevwnd::FormatLangText(lang.GetText(L"product_is_running_tip"), {std::wstring(L"lumen")});
    r.okText = lang.GetText(L"privacy_running_close");
    r.cancelText = lang.GetText(L"privacy_running_continue");
    r.form = MessageBoxRequest::kWide;
  } else if (box == "disk") {
    r.kind = MessageBoxRequest::kDiskFull;
    r.title = lang.GetText(L"Lbl_DiskFull");
    r.content = lang.GetText(L"not_enough_disk_space") + L" " + lang.GetText(L"change_dir_or_clean_disk");
    r.okText = lang.GetText(L"continue_to_install");
    r.cancelText = lang.GetText(L"clean_disk");
    r.form = MessageBoxRequest::kWideWithFolder;
    r.path = L"/data/apps/";
    r.suffix = L"Corvane/Lumen/";
  } else if (box == "stop") {
    r.kind = MessageBoxRequest::kWarning;
    r.title = lang.GetText(L"warning");
    r.content = lang.GetText(L"tipmsg_close");
    r.okText = lang.GetText(L"ok");
    r.cancelText = lang.GetText(L"cancel");
    r.showClose = true;
    r.form = MessageBoxRequest::kCompact;
  } else if (box == "notice") {
    r.kind = MessageBoxRequest::kNoIcon;
    r.title = lang.GetText(L"tipmsg_installed");
    r.okText = lang.GetText(L"ok");
    r.grayText = lang.GetText(L"cancel");
    r.form = 0;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, langFile, box;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--skin-dir") dir = argv[i + 1];
    else if (a == "--lang") langFile = argv[i + 1];
    else if (a == "--box") box = argv[i + 1];
  }
  if (dir.empty() || langFile.empty() || box.empty()) {
    std::fprintf(stderr, "usage: qev-boxview --skin-dir DIR --lang FILE --box running|disk|stop|notice|confirm\n");
    return 2;
  }
  LangTable lang;
  std::string langXml;
  if (!plat::ReadWholeFile(langFile, langXml) || !lang.LoadLangDocument(langXml, L"Corvane")) return 4;
  lang.SetCurrentLang(L"English");
  if (!ui::CGtkBackend::Init()) {
    std::fprintf(stderr, "qev-boxview: no display\n");
    return 3;
  }
  ui::CSkinPackage package;
  for (const std::string& name : plat::ListPlainFiles(plat::WithTrailingSlash(dir))) {
    std::string bytes;
    if (!plat::ReadWholeFile(plat::WithTrailingSlash(dir) + name, bytes)) return 4;
    package.AddFile(name, std::move(bytes));
  }
  ui::CGtkMessageLoop loop;
  ui::CImageCache images(package);
  ui::CGtkBackend backend(loop, images);
  ui::CUiContext context(backend, package);
  context.SetSkinFailureHandler([](const std::wstring&) { std::exit(4); });

  std::unique_ptr<ui::CWindowUI> dialog;
  CInstallConfirmWnd* confirm = nullptr;
  if (box == "confirm") {
    InstallConfirmTexts texts{lang.GetText(L"change_install_location"), lang.GetText(L"Btn_Install"),
                              lang.GetText(L"SelectFolderTip"), L"Corvane", L"Lumen"};
    auto wnd = std::make_unique<CInstallConfirmWnd>(context, L"/opt/", std::move(texts));
    confirm = wnd.get();
    dialog = std::move(wnd);
  } else {
    MessageBoxRequest request;
    if (!RequestFor(box, lang, request)) return 2;
    dialog = std::make_unique<CMessageBoxWnd>(context, std::move(request), lang.GetText(L"SelectFolderTip"));
  }
  ui::CWindowUI& w = *dialog;
  backend.SetFirstFrameListener([&](ui::CWindowUI& shown) {
    if (&shown != &w) return;
    shown.SetTimer(kReadyTimer, kSettleMs, [&w] {
      w.KillTimer(kReadyTimer);
      viewer::ReportReady(w);
    });
  });
  if (!w.Create(nullptr, lang.GetText(L"warning"), 40, 40)) return 4;

  viewer::CommandInput input(loop, [&](const std::string& cmd) {
    if (cmd.rfind("shot ", 0) != 0) return;
    const std::string path = cmd.substr(5);
    w.SetTimer(kShotTimer, kSettleMs, [&w, path] {
      w.KillTimer(kShotTimer);
      Line("shot " + path + (ui::CGtkBackend::CaptureWindow(w, path) ? " ok" : " failed"));
    });
  }, [&w] { w.PostSystemClose(); });
  int result = w.ShowModal();
  if (confirm) result = confirm->Confirmed() ? 1 : 0;
  Line("result " + std::to_string(result));
  return 0;
}
