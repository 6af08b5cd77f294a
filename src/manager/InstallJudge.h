#pragma once
// How a setup program's exit code is judged, and the texts reports give for codes.
#include <cstdint>
#include <string>
#include <vector>

struct JudgeInput {
  int32_t taskId = 0;
  int32_t exitCode = 0;
  int32_t installAttempts = 0;  // before this run of the setup program
  bool registered = false;      // the product is registered as installed
  std::vector<std::wstring> installedVersions;
  std::wstring configuredVersion;  // the server's version, preferred when non-empty
  std::wstring packageVersion;
};

struct JudgeResult {
  int32_t installState = 2;  // 3 installed, 2 failed
  int32_t result = 0;        // 0 whenever installed
  std::string logLine;       // the warning to log, empty for none
};

JudgeResult JudgeInstall(const JudgeInput& in);

// The analytics text of a setup program's exit code ("" for 0).
const char* SetupExitCodeText(int32_t code);
// The text of a program-launch result; "" above 32 (success).
const char* ShellResultText(int32_t result);
