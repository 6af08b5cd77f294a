#pragma once
// The support ticket a user files from the failure page: log files to the ticket upload
// endpoint, then the ticket with the user's contact and text, listing the attachments.
#include "reporting/CBaseReporter.h"

class CSupportReporter : public CBaseReporter {
 public:
  void SetTicket(const std::string& title, const std::string& contents, const std::string& contact);
  bool UploadFile(const std::string& filePath) override;
  bool Submit(const std::vector<std::string>& uploadedFiles, const std::string& kind) override;

 private:
  std::vector<neb::CJsonObject> m_answers;
  std::string m_title;
  std::string m_contents;
  std::string m_contact;
};

// The failure page's ticket: product and codes from the track record, the user's remark
// and contact, the package log only when the installation itself failed.
bool SendFailureTicket(const std::string& contact, const std::string& remark, const std::string& packageLogPath);
