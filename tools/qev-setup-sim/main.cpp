// qev-setup-sim: a setup program for tests. It takes the silent command line the installer
// gives setup packages, writes its log to /LOG=, posts WM_INSTALL_PROGRESS 0..100 and a few
// WM_COPYDATA page events to the window of /QEVWIN=, installs a small product into /DIR=
// (an executable that records each start: user id and arguments, in "started.log" beside
// it), registers it under HKLM "Software\<brand>\<pid>" in the registry store and exits
// with the code its scenario (Scenario.h) gives for its /PID=. A /HOSTINFOPATH= file's text
// goes into its log.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Scenario.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/TextConv.h"
#include "platform/Window.h"

namespace {

constexpr uint32_t kInstallProgress = 0x046F;
constexpr uint32_t kCopyData = 0x004A;

struct Switches {
  std::map<std::string, std::string> values;  // "/LANG" -> "ENG"
  std::vector<std::string> flags;             // "/VERYSILENT", ...
};

Switches ParseSwitches(int argc, char** argv) {
  Switches s;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // "/installpath: FOLDER" (dependents) comes as two arguments, "/installpath:FOLDER" as one.
    if (arg == "/installpath:" && i + 1 < argc) {
      s.values["/installpath"] = argv[++i];
      continue;
    }
    const size_t sep = arg.find_first_of("=:");
    if (arg.size() > 1 && arg[0] == '/' && sep != std::string::npos) {
      s.values[arg.substr(0, sep)] = arg.substr(sep + 1);
    } else {
      s.flags.push_back(arg);
    }
  }
  return s;
}

std::string Value(const Switches& s, const std::string& key) {
  const auto it = s.values.find(key);
  return it == s.values.end() ? std::string() : it->second;
}

std::string ScenarioText() {
  if (const char* env = std::getenv("QEV_SETUP_SIM_SCENARIO")) return env;
  std::string text;
  plat::ReadWholeFile(plat::OwnExePath() + ".scenario", text);
  return text;
}

std::string ProductScript(const std::string& folder) {
  return "#!/bin/sh\necho \"uid=$(id -u) args=$*\" >> \"" + folder + "started.log\"\n";
}

}  // namespace

int main(int argc, char** argv) {
  const Switches sw = ParseSwitches(argc, argv);
  const std::string pid = Value(sw, "/PID");
  const SetupScenario scenario = ParseSetupScenario(ScenarioText(), pid);
  std::string log = "qev-setup-sim pid=" + pid + "\n";
  for (int i = 1; i < argc; ++i) log += std::string("arg: ") + argv[i] + "\n";

  uint32_t window = 0;
  const std::string win = Value(sw, "/QEVWIN");
  if (!win.empty()) window = static_cast<uint32_t>(std::strtoul(win.c_str(), nullptr, 16));
  const int steps = 10;
  for (int i = 0; i <= steps; ++i) {
    if (window) plat::PostMessage(window, kInstallProgress, static_cast<uint64_t>(i * 100 / steps), 0);
    if (i < scenario.events && window) {
      const std::string event = "{\"id\":\"setup" + pid + "\",\"event\":\"page" + std::to_string(i) +
                                "\",\"time\":\"" + std::to_string(std::time(nullptr)) + "\",\"data\":\"ok\"}";
      plat::PostMessage(window, kCopyData, 0, 0, plat::EncodeCopyDataText(plat::Utf8ToWide(event)));
    }
    if (i < steps) std::this_thread::sleep_for(std::chrono::milliseconds(scenario.delayMs / steps));
  }

  // Files the program writes are created fresh and never through a link.
  std::string dir = Value(sw, "/DIR");
  if (dir.empty()) dir = Value(sw, "/installpath");
  if (!dir.empty()) {
    dir = plat::WithTrailingSlash(dir);
    if (plat::CreateFolderTree(dir) && scenario.exe.find('/') == std::string::npos) {
      plat::WriteNewFile(dir + scenario.exe, ProductScript(dir), 0755);
      // The product runs as the desktop user, not as the setup's root: its record is open
      // to whoever starts it.
      if (plat::WriteNewFile(dir + "started.log", "", 0666)) ::chmod((dir + "started.log").c_str(), 0666);
      log += "installed: " + dir + scenario.exe + "\n";
    }
  }
  if (scenario.registerProduct && !pid.empty()) {
    const std::wstring key = L"Software\\" + plat::Utf8ToWide(scenario.brand) + L"\\" + plat::Utf8ToWide(pid);
    using plat::Registry;
    const auto view = plat::RegView::View64;
    const auto hive = plat::Hive::LocalMachine;
    Registry::WriteDword(hive, view, key, L"PID", static_cast<uint32_t>(std::strtoul(pid.c_str(), nullptr, 10)));
    Registry::WriteString(hive, view, key, L"Version", plat::Utf8ToWide(scenario.version));
    Registry::WriteString(hive, view, key, L"InstallInfo", L"installed");
    Registry::WriteString(hive, view, key, L"InstallPath", plat::Utf8ToWide(dir));
    Registry::WriteString(hive, view, key, L"InstallName", plat::Utf8ToWide(dir + scenario.exe));
    log += "registered: " + plat::WideToUtf8(key) + " " + scenario.version + "\n";
  }
  // What a companion's setup reads from its host: the file's text as found while it ran.
  const std::string hostInfo = Value(sw, "/HOSTINFOPATH");
  if (!hostInfo.empty()) {
    std::string text;
    log += plat::ReadWholeFile(hostInfo, text) ? "hostinfo: " + text + "\n" : "hostinfo: unreadable\n";
  }
  log += "exit: " + std::to_string(scenario.exitCode) + "\n";
  const std::string logPath = Value(sw, "/LOG");
  if (!logPath.empty()) plat::WriteNewFile(logPath, log, 0644);
  return scenario.exitCode;
}
