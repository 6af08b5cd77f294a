#pragma once
// The silent command line each setup program gets, and where it installs.
#include <cstdint>
#include <string>
#include <vector>

#include "manager/DownTask.h"

struct InstallParaInput {
  std::wstring language;     // the selected language's installer code
  std::wstring installPath;  // the user's install folder
  std::wstring brand;
  std::wstring productName;
  std::wstring productExe;
  std::wstring privacyPost;
  uint32_t window = 0;  // the main window handle
  bool fork = false;
  std::wstring clipboard;     // the clipboard text the configuration asked for, or empty
  std::wstring hostInfoPath;  // the companion's host information file (fork run)
  std::wstring tempFolder;    // the user's temporary folder, ending with '/'
};

struct InstallParaResult {
  std::vector<std::string> logLines;
  std::wstring token;  // the last setup arguments passed on, for the track record
};

// The folder a product occupies: install path, brand and product name, each ending with
// '/'; empty when the path is empty or a name is not a plain folder name.
std::wstring ProductInstallFolder(const std::wstring& installPath, const std::wstring& brand, const std::wstring& name);

// The setup log of a task: temp folder + "QEV-" + id + ".log".
std::wstring SetupLogPath(const std::wstring& tempFolder, int32_t taskId);

// Fills install folder, product executable path and install command line of every task.
// A brand or product name that is not a plain folder name gives no install folder.
InstallParaResult BuildInstallParaFor(std::vector<DownTask>& tasks, const InstallParaInput& in);
