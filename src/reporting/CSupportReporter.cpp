/*
 * Reporter for support tickets. Uploads go to the ticket-file endpoint without an identity, and
 * each stored answer is kept. Submit then posts one ticket whose "attachment" array holds those
 * answers. SendFailureTicket fills the ticket from the track record and decides whether the
 * package log is uploaded with the installer log.
 */
#include "reporting/CSupportReporter.h"

#include <charconv>

#include "reporting/TrackRecord.h"
#include "services/ApiClient.h"
#include "shell/simpleLog.h"

namespace {
constexpr char kUploadPath[] = "/v1/crm/ticket/file/upload";
constexpr char kTicketPath[] = "/v1/support/tickets";
constexpr int64_t kTicketFormId = 10310875932697;

// A product id text as a number; 0 unless it is all decimal digits within range.
int64_t ProductNumber(const std::string& text) {
  int64_t value = 0;
  // "14424" gives 14424, while "14x" gives 0 because the parse stops short of the end. An empty
  // text fails to parse and gives 0. A value too large for int64 gives result_out_of_range and 0,
  // and "-5" parses but is rejected as negative.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value >= 0 ? value : 0;
}
}  // namespace

void CSupportReporter::SetTicket(const std::string& title, const std::string& contents, const std::string& contact) {
  m_title = title;
  m_contents = contents;
  m_contact = contact;
  // The contact and the ticket text are written to the log at info level.
  Log(3, "[INFO] contact: %s", contact.c_str());
  Log(3, "[INFO] content: %s", contents.c_str());
}

bool CSupportReporter::UploadFile(const std::string& filePath) {
  neb::CJsonObject data;
  if (!StoredFile(UploadFileToApi(kUploadPath, filePath, m_token, nullptr), data)) return false;
  m_answers.push_back(std::move(data));
  return true;
}

bool CSupportReporter::Submit(const std::vector<std::string>& uploadedFiles, const std::string& /*kind*/) {
  if (uploadedFiles.empty()) return false;
  Log(3, "[INFO] report support.");
  const bool email = m_contact.find('@') != std::string::npos;
  neb::CJsonObject ticket;
  ticket.Add("title", m_title);
  ticket.Add("contents", m_contents);
  ticket.Add("contact_type", email ? "email" : "mobile");
  ticket.Add(email ? "email" : "mobile", m_contact);
  // A product id that is not plain decimal digits is sent as 0.
  ticket.Add("product_id", ProductNumber(m_productId));
  ticket.Add("product_version", m_productVersion);
  ticket.Add("ticket_form_id", kTicketFormId);
  ticket.AddEmptySubArray("attachment");
  for (const neb::CJsonObject& data : m_answers) ticket["attachment"].Add(data);
  const std::string answer = PostToApi(kTicketPath, JsonReportHeaders(m_token), ticket.ToString(), HostSwitchNote::Logged);
  if (!IsApiSuccess(answer)) {
    Log(1, "[ERROR] report support failed! code=[%d].", static_cast<int>(CodeOf(answer)));
    return false;
  }
  return true;
}

bool SendFailureTicket(const std::string& contact, const std::string& remark, const std::string& packageLogPath) {
  TrackRecord& track = TrackRecord::Instance();
  // A key that was never written reads as an empty string.
  const auto field = [&track](const char* key) { return track.Get(key).value_or(std::string()); };
  CSupportReporter reporter;
  // Fields that were never written leave the installer's own values in place.
  const std::string productId = field("product_id");
  if (!productId.empty()) reporter.SetProductId(productId);
  // The version is "prodcutver", or "xmlprodcutver" when that is empty; both keys are used as
  // spelled.
  const std::string version = field("prodcutver").empty() ? field("xmlprodcutver") : field("prodcutver");
  if (!version.empty()) reporter.SetProductVersion(version);
  const std::string installCode = field("installcode");
  // With downcode "7" and installcode "0" the contents read "download error_code=[ 7 ];install
  // error_code=[ 0 ]." followed by a blank line, the remark and another blank line.
  reporter.SetTicket("QEV Install Failed",
                     "download error_code=[ " + field("downcode") + " ];" + "install  error_code=[ " + installCode +
                         " ].\r\n\r\n" + remark + "\r\n\r\n",
                     contact);
  // An installcode that is empty or "0" passes an empty path, so only the installer log is a
  // candidate.
  return reporter.SendLogs(!installCode.empty() && installCode != "0" ? packageLogPath : std::string());
}
