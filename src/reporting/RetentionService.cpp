/*
 * Client for the retention offer. QueryRetention stores the identity and the installer version,
 * exchanges a token and reads the offer. ApplyRetention posts the user's address for the stored
 * offer id. ValidateEmail checks an address by hand against one fixed pattern. Each request waits
 * up to ten seconds and honours the shared cancellation flag, which only ApplyRetention exempts
 * itself from.
 */
#include "reporting/RetentionService.h"

#include "engine/CJsonObject.h"
#include "engine/HttpRequest.h"
#include "services/ApiCallLimit.h"
#include "platform/TextConv.h"
#include "services/ApiClient.h"
#include "services/ServiceEndpoints.h"
#include "shell/simpleLog.h"

namespace {

constexpr long kRetentionTimeoutSeconds = 10;
constexpr char kRecoveryPath[] = "/v1/product/downloader/recovery";

// The answer's "code"; -1 when the text is not a JSON object with an integer code.
int64_t CodeOf(const neb::CJsonObject& json) {
  int64_t code = -1;
  if (!json.IsObject() || !json.Get("code", code)) return -1;
  // The integer getter also reads a fraction; a code is a whole number as written.
  if (json("code").find_first_not_of("-0123456789") != std::string::npos) return -1;
  return code;
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A non-empty run of name characters from pos; its end, or pos when there is none.
size_t SkipName(const std::string& s, size_t pos) {
  while (pos < s.size() && IsNameChar(s[pos])) ++pos;
  return pos;
}

}  // namespace

int ValidateEmail(const std::string& text) {
  if (text.empty()) return 1;
  if (text.size() > 50) return 3;
  // ^[a-zA-Z0-9_-]+@[a-zA-Z0-9_-]+(\.[a-zA-Z0-9_-]+)+$
  size_t pos = SkipName(text, 0);
  // pos at or past the end means no '@' follows the name; pos 0 means the address starts with
  // something other than a name character.
  if (pos == 0 || pos >= text.size() || text[pos] != '@') return 2;
  size_t next = SkipName(text, pos + 1);
  if (next == pos + 1) return 2;
  pos = next;
  int parts = 0;
  while (pos < text.size()) {
    if (text[pos] != '.') return 2;
    next = SkipName(text, pos + 1);
    if (next == pos + 1) return 2;
    pos = next;
    ++parts;
  }
  return parts > 0 ? 0 : 2;
}

std::string RetentionService::Token() const {
  // The token request is built from the current m_identity, so callers must store the identity
  // before asking for a token.
  return RequestTokenOnApiHost(WithCommonHeaders({"Content-Type: application/json"}));
}

HeaderLines RetentionService::WithCommonHeaders(HeaderLines headers) const {
  AddCommonHeaders(headers, m_identity);
  return headers;
}

bool RetentionService::QueryRetention(int32_t productId, const std::string& productVersion,
                                      const std::string& clientSign, const std::string& installerVersion) {
  // The identity is stored before Token and WithCommonHeaders run, because both read it.
  m_identity.productId = productId;
  m_identity.productVersion = productVersion;
  m_identity.clientSign = clientSign;
  m_installerVersion = installerVersion;

  // The installer version is appended to the query without encoding.
  const std::string url = GetServiceEndpoints().api + kRecoveryPath + "?version=" + installerVersion;
  const HeaderLines headers = WithCommonHeaders({"Authorization: Bearer " + Token()});
  Log(3, "[INFO] query redeem request = %s", url.c_str());
  int resultCode = -1;
  const std::string answer = ns_KDL::HttpRequest(ns_KDL::HTTP_GET, plat::Utf8ToWide(url), headers, true, false,
                                                 std::string(), resultCode, kRetentionTimeoutSeconds, ApiRequestCancelled());
  Log(3, "[INFO] query redeem response = %s", answer.c_str());

  neb::CJsonObject json;
  // The Parse result is not checked. Text that does not parse fails the object test in CodeOf, so
  // the code is -1 and the method returns false.
  json.Parse(answer);
  const int64_t code = CodeOf(json);
  if (code != 0) {
    Log(1, "[ERROR] query retention strategy failed! err=[%d].", static_cast<int>(code));
    return false;
  }
  neb::CJsonObject data;
  // Code 0 without a data object returns false and leaves the earlier offer fields untouched.
  if (!json.Get("data", data) || !data.IsObject()) return false;
  int64_t id = 0;
  int32_t type = 0;
  // A missing id or type resets that field to 0. A missing title or content keeps the text from an
  // earlier query.
  m_offerId = data.Get("id", id) ? id : 0;
  m_offerType = data.Get("type", type) ? type : 0;
  neb::CJsonObject tips;
  if (data.Get("tips", tips) && tips.IsObject()) {
    std::string text;
    if (tips.Get("title", text)) m_offerTitle = text;
    if (tips.Get("content", text)) m_offerContent = text;
  }
  return true;
}

int RetentionService::ApplyRetention(const std::string& email) {
  // The user asked for the offer: closing the window waits for its answer instead of cutting it.
  const ApiStopExempt userRequest;
  // Uses the id from the last successful query; without one the path contains 0.
  const std::string url = GetServiceEndpoints().api + kRecoveryPath + "/" + std::to_string(m_offerId) + "/apply";
  const HeaderLines headers =
      WithCommonHeaders({"Authorization: Bearer " + Token(), "Content-Type: application/json"});
  neb::CJsonObject body;
  body.Add("email", email);
  int resultCode = -1;
  const std::string answer = ns_KDL::HttpRequest(ns_KDL::HTTP_POST, plat::Utf8ToWide(url), headers, true, false,
                                                 body.ToString(), resultCode, kRetentionTimeoutSeconds, ApiRequestCancelled());
  neb::CJsonObject json;
  json.Parse(answer);
  const int64_t code = CodeOf(json);
  if (code != 0) {
    std::string message;
    if (json.IsObject()) json.Get("msg", message);
    Log(1, "[ERROR] apply auth failed! err=[%d][%s].", static_cast<int>(code), message.c_str());
    // A code outside the int range, for example 5000000000, is returned as -1.
    return code < INT32_MIN || code > INT32_MAX ? -1 : static_cast<int>(code);
  }
  Log(3, "[INFO] apply auth success.");
  return 0;
}
