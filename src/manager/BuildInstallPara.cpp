#include "manager/InstallPara.h"
#include "manager/QevMgr.h"
#include "manager/SaveFolder.h"
#include "platform/Folders.h"
#include "platform/TextConv.h"
#include "reporting/TrackRecord.h"
#include "shell/simpleLog.h"

void QevMgr::BuildInstallPara(const std::wstring& language) {
  InstallParaInput in;
  in.language = language;
  in.installPath = m_runConfig.Get(&RunConfig::InstallPath);
  in.brand = m_product.ProductBrand;
  in.productName = m_product.ProductName;
  in.productExe = m_product.ProductExe;
  in.privacyPost = m_product.PrivacyPost;
  in.window = m_mainHwnd;
  in.fork = m_bFork;
  in.clipboard = m_wstrClipboardText;
  // The fork run's companion reads the host's values from a file its setup is pointed at.
  if (m_bFork && FindTask(kCompanionProductId)) in.hostInfoPath = WriteHostInfoFile();
  in.tempFolder = plat::Utf8ToWide(SetupLogFolder());
  // The stored install path keeps what the window put there (always with its final '/');
  // the commands add the separator themselves.
  InstallParaResult result;
  {
    std::lock_guard<std::mutex> lock(m_taskFieldsLock);
    result = BuildInstallParaFor(m_vecTasks, in);
    for (const DownTask& task : m_vecTasks) {
      if (task.nType == PT_PRODUCT) m_strSetupLogPath = plat::WideToUtf8(SetupLogPath(in.tempFolder, task.nTaskId));
    }
  }
  for (const std::string& line : result.logLines) Log(3, "%s", line.c_str());
  if (!result.token.empty()) SetTrackText("token", result.token);
}
