#include "ui/toolkit/gtk/WebViewPolicy.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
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

bool ResponseShownInPlace(bool typeCanBeShown, std::string_view contentDisposition) {
  while (!contentDisposition.empty() && (contentDisposition.front() == ' ' || contentDisposition.front() == '\t')) {
    contentDisposition.remove_prefix(1);
  }
  constexpr std::string_view kAttachment = "attachment";
  bool attachment = contentDisposition.size() >= kAttachment.size();
  for (size_t i = 0; attachment && i < kAttachment.size(); ++i) {
    attachment = std::tolower(static_cast<unsigned char>(contentDisposition[i])) == kAttachment[i];
  }
  if (attachment && contentDisposition.size() > kAttachment.size()) {
    const char next = contentDisposition[kAttachment.size()];
    attachment = next == ';' || next == ' ' || next == '\t';
  }
  return typeCanBeShown && !attachment;
}

bool WebNavigationAllowed(std::string_view uri) { return !HasScheme(uri, "file") && !HasScheme(uri, "qev-bridge"); }

bool WebSandboxWorks() {
  static const bool works = [] {
    // With a session or accessibility bus in reach the engine puts a D-Bus proxy in a
    // sandbox of its own that binds the host's root and mounts a file at /.flatpak-info.
    // Run as root, that creates /.flatpak-info on the real root file system and leaves it
    // there, and from then on every program on the machine takes itself for a Flatpak app
    // (the engine's own sandbox included, which then stays off everywhere).
    if (geteuid() == 0 && (std::getenv("DBUS_SESSION_BUS_ADDRESS") || std::getenv("AT_SPI_BUS_ADDRESS"))) {
      Log(2, "[WARN] web views run without their sandbox: as root with a session bus it would leave /.flatpak-info behind");
      return false;
    }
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
