/*
 * The shared half of the log reporters. The constructor captures the client sign, a Unix-seconds
 * timestamp and the installer's file version, which is also the default product version. SendLogs
 * drives the derived class's UploadFile and Submit over the candidate files. The static helpers
 * read upload answers on behalf of the derived classes.
 */
#include "reporting/CBaseReporter.h"

#include <ctime>

#include "platform/Folders.h"
#include "platform/TextConv.h"
#include "services/ApiClient.h"
#include "shell/SelfVersion.h"
#include "shell/simpleLog.h"
#include "system/ClientSign.h"

CBaseReporter::CBaseReporter()
    : m_clientSign(plat::WideToUtf8(GetClientSign(L"Corvane"))),
      m_timeStamp(std::to_string(static_cast<long long>(std::time(nullptr)))),
      m_installerVersion(plat::WideToUtf8(GetSelfVersion(true))),
      m_productVersion(m_installerVersion) {}

std::vector<std::string> CBaseReporter::CandidateFiles(const std::string& packageLogPath) {
  std::vector<std::string> files = {simpleLog::LogFolder() + "cvQEV.log"};
  if (packageLogPath.empty()) return files;
  files.push_back(packageLogPath);
  // Sub-pack names replace the last four characters, for example "C:\logs\pkg.log" gives
  // "C:\logs\pkg.SubPack1.log". A path of four characters or fewer gets no sub-pack names.
  if (packageLogPath.size() > 4) {
    const std::string stem = packageLogPath.substr(0, packageLogPath.size() - 4);
    for (const char* sub : {".SubPack1.log", ".SubPack2.log", ".SubPack3.log"}) files.push_back(stem + sub);
  }
  return files;
}

bool CBaseReporter::StoredFile(const std::string& answer, neb::CJsonObject& data) {
  if (!IsApiSuccess(answer)) return false;
  neb::CJsonObject json(answer);
  // An answer with code 0 but no "data" still counts as stored; it contributes an empty object.
  if (!json.Get("data", data)) data = neb::CJsonObject("{}");
  return true;
}

int64_t CBaseReporter::CodeOf(const std::string& answer) {
  int64_t code = -1;
  neb::CJsonObject json;
  // Gives -1 when the text does not parse, is not an object, or has no integer "code".
  if (!json.Parse(answer) || !json.IsObject() || !json.Get("code", code)) return -1;
  return code;
}

bool CBaseReporter::SendLogs(const std::string& packageLogPath) {
  // The token is requested before the readiness check, so it is fetched even when IsReady refuses;
  // both must pass before any upload.
  m_token = GetAccessToken(kInstallerProductId, m_clientSign, m_installerVersion);
  m_ready = IsReady();
  if (!m_ready || m_token.empty()) {
    Log(1, "[ERROR] send file failed! not init.");
    return false;
  }
  std::vector<std::string> uploaded;
  for (const std::string& file : CandidateFiles(packageLogPath)) {
    if (!plat::IsRegularFile(file)) continue;
    if (UploadFile(file)) uploaded.push_back(file);
  }
  // Submit runs even when nothing was uploaded. Both reporters in this document answer false for
  // an empty list.
  return Submit(uploaded, "log");
}
