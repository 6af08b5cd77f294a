#include "manager/InstallJudge.h"

#include "manager/DownTask.h"
#include "platform/TextConv.h"

JudgeResult JudgeInstall(const JudgeInput& in) {
  JudgeResult out;
  out.result = in.exitCode;
  if (in.exitCode == 0) {
    out.installState = 3;
    return out;
  }
  if (in.taskId == kDotNetTaskId && in.installAttempts > 1) {
    out.installState = 3;
    out.result = 0;
    return out;
  }
  if (!in.registered) return out;
  const std::wstring& target = in.configuredVersion.empty() ? in.packageVersion : in.configuredVersion;
  const std::string t = plat::WideToAnsi(target);
  for (const std::wstring& version : in.installedVersions) {
    if (!target.empty() && version.find(target) != std::wstring::npos) {
      out.installState = 3;
      out.result = 0;
      out.logLine = plat::Format(
          "[WARN] QevMgr InstallTask, product [%d] found matching version [%s] for target [%s] despite error code "
          "[%d]. Treating as success.",
          in.taskId, plat::WideToAnsi(version).c_str(), t.c_str(), in.exitCode);
      return out;
    }
  }
  out.logLine = plat::Format(
      "[WARN] QevMgr InstallTask, product [%d] has [%d] installed version(s) but none matches target [%s], error "
      "code [%d]. Treating as failed.",
      in.taskId, static_cast<int>(in.installedVersions.size()), t.c_str(), in.exitCode);
  return out;
}

const char* SetupExitCodeText(int32_t code) {
  if (code < 0) return "Installer failed to launch (process not created).";
  switch (code) {
    case 0: return "";
    case 1: return "Setup failed to initialize.";
    case 2:
      return "The user clicked Cancel in the wizard before the actual installation started, or chose \"No\" on the "
             "opening \"This will install...\" message box.";
    case 3: return "A fatal error occurred while preparing to move to the next installation phase.";
    case 4: return "A fatal error occurred during the actual installation process.";
    case 5:
      return "The user clicked Cancel during the actual installation process, or chose Abort at an "
             "Abort-Retry-Ignore box.";
    case 6: return "The Setup process was forcefully terminated by the debugger.";
    case 7: return "The Preparing to Install stage determined that Setup cannot proceed with installation.";
    case 8:
      return "The Preparing to Install stage determined that Setup cannot proceed with installation, and that the "
             "system needs to be restarted in order to correct the problem.";
    default: return "Unknown error code.";
  }
}

const char* ShellResultText(int32_t result) {
  if (result > 32) return "";
  switch (result) {
    case 0: return "The operating system is out of memory or resources.";
    case 2: return "The specified file was not found.";
    case 3: return "The specified path was not found.";
    case 5: return "Access denied.";
    case 8: return "There was not enough memory to complete the operation.";
    case 26: return "A sharing violation occurred.";
    case 27: return "File association information is incomplete or invalid.";
    case 28: return "The DDE transaction could not be completed because the request timed out.";
    case 29: return "The DDE transaction failed.";
    case 30: return "The DDE transaction could not be completed because other DDE transactions were being processed.";
    case 31: return "There is no application associated with the given file name extension.";
    case 32: return "The dynamic-link library was not found.";
    default: return "Unknown error";
  }
}
