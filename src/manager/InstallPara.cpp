/*
 * Builds the silent command line, install folder and product executable path of each download
 * task, according to its type: framework, dependent or main product. Brand, product and executable
 * names are checked as single path components before they are joined. Every value that comes from
 * a configuration, the server or the user goes through Quoted or OneArgument, so the setup program
 * reads it back as exactly one argument. BuildInstallParaFor first finds the startup dependent's
 * folder, because a main product that is not the startup product installs there. It then rewrites
 * each task in place.
 */
#include "manager/InstallPara.h"

#include "platform/Folders.h"
#include "platform/TextConv.h"

namespace {

std::wstring WithSlash(std::wstring path) {
  if (!path.empty() && path.back() != L'/') path += L'/';
  return path;
}

// The executable the product is started from; never a name that leaves its folder.
std::wstring ExeIn(const std::wstring& folder, const std::wstring& exe) {
  if (folder.empty() || !plat::IsSafePathComponent(exe)) return std::wstring();
  return folder + exe;
}

// Uppercase hexadecimal with no prefix or padding: 0x1A2B gives "1A2B".
std::wstring Hex(uint32_t value) { return plat::Utf8ToWide(plat::Format("%X", value)); }

// The setup's command line is read back with the Windows rules (SplitCommandLine): a value
// from a configuration, a server or the user is written so that it comes back as one argument
// whatever quotes, blanks or backslashes it holds, and can never add switches of its own.
std::wstring Quoted(const std::wstring& text) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : text) {
    // Backslashes are only counted here, because how many get written depends on whether a quote,
    // another character or the end comes next.
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Before a quote, n backslashes become 2n+1 so that the quote stays literal. For a\"b, the
      // single backslash becomes three backslashes followed by the quote.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// Quoted only where it has to be, so plain values read as they always did.
std::wstring OneArgument(const std::wstring& text) {
  // Empty text is still quoted, as "", so it stays an argument instead of vanishing from the line.
  if (!text.empty() && text.find_first_of(L" \t\n\v\"\\") == std::wstring::npos) return text;
  return Quoted(text);
}

}  // namespace

std::wstring ProductInstallFolder(const std::wstring& installPath, const std::wstring& brand, const std::wstring& name) {
  // An empty result means there is no folder. ExeIn then also gives an empty executable path.
  if (installPath.empty() || !plat::IsSafePathComponent(brand) || !plat::IsSafePathComponent(name)) return std::wstring();
  return WithSlash(installPath) + brand + L"/" + name + L"/";
}

std::wstring SetupLogPath(const std::wstring& tempFolder, int32_t taskId) {
  return WithSlash(tempFolder) + L"QEV-" + std::to_wstring(taskId) + L".log";
}

InstallParaResult BuildInstallParaFor(std::vector<DownTask>& tasks, const InstallParaInput& in) {
  InstallParaResult out;
  // The slash is added once here. WithSlash inside ProductInstallFolder then leaves the path
  // unchanged.
  const std::wstring installPath = WithSlash(in.installPath);
  const std::wstring productFolder = ProductInstallFolder(installPath, in.brand, in.productName);
  std::wstring dependentFolder;
  // If several dependents are marked as startup, the folder of the last one in task order is used.
  for (const DownTask& t : tasks) {
    if (t.nType == PT_DEPENDENT && t.bStartupProduct) dependentFolder = ProductInstallFolder(installPath, in.brand, t.wstrProductName);
  }
  const std::wstring window = Hex(in.window);
  for (DownTask& t : tasks) {
    const std::wstring log = L" /LOG=" + Quoted(SetupLogPath(in.tempFolder, t.nTaskId));
    const std::wstring pid = L" /PID=" + std::to_wstring(t.nTaskId);
    if (t.nType == PT_DOTNET) {
      out.logLines.push_back("[INFO] BuildInstallPara, common.");
      // Framework tasks get a fixed line with no log, window or id switches, and no install
      // folder.
      t.wstrInstallCmd = L"/VERYSILENT /NOPAGE ";
      t.wstrInstallFolder.clear();
    } else if (t.nType == PT_DEPENDENT) {
      out.logLines.push_back(plat::Format("[INFO] BuildInstallPara dependent startup=[%d].", t.bStartupProduct ? 1 : 0));
      // The window handle is passed in hex and the task id in decimal. The folder switches are
      // added only for the startup dependent, and only when its folder could be built.
      std::wstring cmd = L"/VERYSILENT /NOPAGE /LANG=" + OneArgument(in.language) + log + L" /QEVWIN=" + window + pid;
      if (t.bStartupProduct && !dependentFolder.empty()) {
        t.wstrInstallFolder = dependentFolder;
        t.wstrProductExePath = ExeIn(dependentFolder, t.wstrProductExe);
        cmd += L" /installpath: " + Quoted(dependentFolder) + L" /DIR=" + Quoted(dependentFolder);
      }
      if (!t.wstrSetupArgs.empty()) {
        out.logLines.push_back("[INFO] BuildInstallPara dependent arg.");
        // token keeps only the last non-empty setup arguments across all tasks, in task order.
        out.token = t.wstrSetupArgs;
        cmd += L" /TOKEN_PRODUCTINSTALL_ARG=" + OneArgument(t.wstrSetupArgs);
      }
      if (in.fork && t.nTaskId == kCompanionProductId) {
        cmd += L" /NOTRUN /HOSTINFOPATH=" + Quoted(in.hostInfoPath);
      }
      t.wstrInstallCmd = cmd;
    } else if (t.nType == PT_PRODUCT) {
      out.logLines.push_back(plat::Format("[INFO] BuildInstallPara, product startup=[%d].", t.bStartupProduct ? 1 : 0));
      // A main product that is not the startup product installs into the startup dependent's
      // folder. When there is none, the folder and the exe path are empty, but /installpath and
      // /DIR still get an empty quoted value.
      const std::wstring folder = t.bStartupProduct ? productFolder : dependentFolder;
      t.wstrInstallFolder = folder;
      t.wstrProductExePath = ExeIn(folder, in.productExe);
      std::wstring cmd = L"/VERYSILENT /NOPAGE /SUPPRESSMSGBOXES /LANG=" + OneArgument(in.language) + log +
                         L" /installpath:" + Quoted(folder) + L" /DIR=" + Quoted(folder) + L" /QEVWIN=" + window + pid;
      if (!t.wstrSceneCode.empty()) cmd += L" /SCENE_CODE=" + OneArgument(t.wstrSceneCode);
      // Only the exact text "1" adds the privacy switch.
      if (in.privacyPost == L"1") cmd += L" /POP_PRIVACY";
      if (!t.wstrSetupArgs.empty()) {
        out.logLines.push_back("[INFO] BuildInstallPara product arg.");
        out.token = t.wstrSetupArgs;
        cmd += L" /TOKEN_PRODUCTINSTALL_ARG=" + OneArgument(t.wstrSetupArgs);
      }
      if (t.nTaskId == kCompanionProductId) cmd += L" /NOTRUN";
      // The clipboard text goes last, as a bare argument with no switch name.
      if (!in.clipboard.empty()) cmd += L" " + OneArgument(in.clipboard);
      t.wstrInstallCmd = cmd;
    }
  }
  return out;
}
