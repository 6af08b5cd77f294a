/*
 * Reporter for error logs. Each upload carries the full identity and keeps the "data" of its
 * answer. Submit first puts the client on the white list, then posts a report that lists those
 * data objects. AutoReportErrorLog builds a one-shot reporter after a failed installation and
 * returns the result of its SendLogs.
 */
#include "reporting/CLogReporter.h"

#include "services/ApiClient.h"
#include "shell/simpleLog.h"

namespace {
constexpr char kUploadPath[] = "/v1/product/downloader/upload-log-file";
constexpr char kWhiteListPath[] = "/v1/product/logs/whitelist";
constexpr char kReportPath[] = "/v1/product/logs/report";
constexpr int64_t kInstallerPid = 14424;
}  // namespace

bool CLogReporter::UploadFile(const std::string& filePath) {
  ApiIdentity who;
  who.clientSign = m_clientSign;
  // The pid here is always the installer's constant, not m_productId; only the product version
  // follows SetProductVersion.
  who.productId = static_cast<int32_t>(kInstallerPid);
  who.productVersion = m_productVersion;
  const std::string answer = UploadFileToApi(kUploadPath, filePath, m_token, &who);
  neb::CJsonObject data;
  if (!StoredFile(answer, data)) {
    Log(1, "[ERROR] upload log, result=[%s]", answer.c_str());
    return false;
  }
  m_answers.push_back(std::move(data));
  return true;
}

bool CLogReporter::Submit(const std::vector<std::string>& uploadedFiles, const std::string& /*kind*/) {
  if (uploadedFiles.empty()) return false;
  const HeaderLines headers = JsonReportHeaders(m_token);

  neb::CJsonObject white;
  white.Add("client_sign", m_clientSign);
  white.Add("pid", kInstallerPid);
  white.Add("version", m_installerVersion);
  const std::string whiteAnswer = PostToApi(kWhiteListPath, headers, white.ToString(), HostSwitchNote::Logged);
  // A white-list failure is only logged; the report below is still posted.
  if (!IsApiSuccess(whiteAnswer)) {
    Log(1, "[ERROR] add white list failed! code=[%d].", static_cast<int>(CodeOf(whiteAnswer)));
  }

  neb::CJsonObject report;
  report.Add("client_sign", m_clientSign);
  report.Add("pid", kInstallerPid);
  report.Add("version", m_installerVersion);
  report.Add("type", 2);
  // The remark key is left out entirely when the remark is empty.
  if (!m_remark.empty()) report.Add("remark", m_remark);
  report.AddEmptySubArray("files");
  // The files array holds the stored answers in upload order. The uploadedFiles argument only
  // decides whether anything is sent.
  for (const neb::CJsonObject& data : m_answers) report["files"].Add(data);
  const std::string answer = PostToApi(kReportPath, headers, report.ToString(), HostSwitchNote::Logged);
  if (!IsApiSuccess(answer)) {
    Log(1, "[ERROR] log_reports failed! result=[%s]", answer.c_str());
    return false;
  }
  return true;
}

bool AutoReportErrorLog(const std::string& productId, const std::string& productVersion,
                        const std::string& packageLogPath, const std::string& remark) {
  Log(3, "[INFO] auto report error log, remark=[%s].", remark.c_str());
  CLogReporter reporter(remark);
  // Empty arguments keep the constructor defaults: the installer's pid text and the installer's
  // own version.
  if (!productId.empty()) reporter.SetProductId(productId);
  if (!productVersion.empty()) reporter.SetProductVersion(productVersion);
  const bool result = reporter.SendLogs(packageLogPath);
  Log(3, "[INFO] auto report error log, result=[%d].", result ? 1 : 0);
  return result;
}
