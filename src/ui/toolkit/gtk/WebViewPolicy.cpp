#include "ui/toolkit/gtk/WebViewPolicy.h"

#include <cctype>
#include <string>

#include "platform/Process.h"
#include "shell/simpleLog.h"

namespace ui {
namespace {

bool HasScheme(std::string_view uri, std::string_view scheme) {
  if (uri.size() <= scheme.size() || uri[scheme.size()] != ':') return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i]) return false;
  }
  return true;
}

}  // namespace

bool WebNavigationAllowed(std::string_view uri) { return !HasScheme(uri, "file") && !HasScheme(uri, "qev-bridge"); }

bool WebSandboxWorks() {
  static const bool works = [] {
    if (plat::FindProgram("bwrap").empty()) {
      Log(2, "[WARN] web views run without their sandbox: bwrap not found");
      return false;
    }
    int code = -1;
    const bool ok = plat::RunHiddenWithTimeout("bwrap --ro-bind / / --unshare-all --die-with-parent true", 3000, &code);
    if (!ok) Log(2, "[WARN] web views run without their sandbox: bwrap cannot run here (%d)", code);
    return ok;
  }();
  return works;
}

}  // namespace ui
