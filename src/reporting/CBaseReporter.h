#pragma once
// Sending log files to the maker: one token per send, each file uploaded to the API (with
// the host fallback), then one JSON record that lists what was stored. A reporter lives for
// one send and shares nothing with others; SendLogs blocks its thread until every request
// is done (each up to 10 s per host).
#include <cstdint>
#include <string>
#include <vector>

#include "engine/CJsonObject.h"

class CBaseReporter {
 public:
  CBaseReporter();
  virtual ~CBaseReporter() = default;
  virtual bool IsReady() { return true; }
  // Uploads one file and keeps the answer; true when it was stored.
  virtual bool UploadFile(const std::string& filePath) = 0;
  // Sends the closing record for the uploaded files; true when the service took it.
  virtual bool Submit(const std::vector<std::string>& uploadedFiles, const std::string& kind) = 0;

  // Token, then the installer log, the package log and its sub-package logs (each that
  // exists), then Submit.
  bool SendLogs(const std::string& packageLogPath);

  // The files SendLogs looks for, in order, whether or not they exist.
  static std::vector<std::string> CandidateFiles(const std::string& packageLogPath);

  void SetProductId(const std::string& productId) { m_productId = productId; }
  void SetProductVersion(const std::string& version) { m_productVersion = version; }

 protected:
  // The installer's own product on the maker's side.
  static constexpr const char* kInstallerProductId = "14424";

  // The "data" object of an upload answer with code 0; false otherwise.
  static bool StoredFile(const std::string& answer, neb::CJsonObject& data);
  // An answer's integer "code" for the log; -1 when there is none.
  static int64_t CodeOf(const std::string& answer);

  std::string m_clientSign;
  std::string m_timeStamp;
  std::string m_installerVersion;  // the installer's file version
  std::string m_productId = kInstallerProductId;
  std::string m_productVersion;
  std::string m_token;
  bool m_ready = false;
};
