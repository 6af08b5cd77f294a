#pragma once
// The error-log report: log files to the upload endpoint with the full identity, the
// client on the white list, then the report that lists the stored files with a remark.
#include "reporting/CBaseReporter.h"

class CLogReporter : public CBaseReporter {
 public:
  explicit CLogReporter(std::string remark = std::string()) : m_remark(std::move(remark)) {}
  bool UploadFile(const std::string& filePath) override;
  bool Submit(const std::vector<std::string>& uploadedFiles, const std::string& kind) override;

 private:
  std::vector<neb::CJsonObject> m_answers;  // "data" of each stored file, in upload order
  std::string m_remark;
};

// The install manager's automatic report after a failed installation: a log reporter for
// the product (id and version when given), with the package log when there is one.
bool AutoReportErrorLog(const std::string& productId, const std::string& productVersion,
                        const std::string& packageLogPath, const std::string& remark);
