/*
 * Sends the API's POST requests and reads their answers. Post is the single place a POST leaves:
 * it is gated by ApiRequestsAllowed and bounded by the thread's operation limit. PostToApi,
 * GetAccessToken and RequestTokenOnApiHost all go through it. IsApiSuccess decides whether the API
 * host's answer stands or the fallback host is tried, and AccessTokenOf pulls the token out of an
 * answer it accepts. UploadFileToApi follows the same two-host pattern through the multipart
 * helper, which is called here without the limit's seconds or a cancel check.
 */
#include "services/ApiClient.h"

#include <cstdint>

#include "engine/CJsonObject.h"
#include "engine/HttpRequest.h"
#include "platform/TextConv.h"
#include "services/ApiCallLimit.h"
#include "services/ServiceEndpoints.h"
#include "shell/simpleLog.h"

namespace {

// The own time-out of each POST; ApiRequestSeconds shortens it to what is left of the thread's
// operation limit, rounded up, so 3.2 s left gives 4.
constexpr long kApiTimeoutSeconds = 10;
constexpr char kTokenPath[] = "/v3/user/client/token";

std::string Post(const std::string& host, const std::string& path, const HeaderLines& headers,
                 const std::string& body) {
  // When requests may not start, an empty answer is returned without a request; IsApiSuccess
  // rejects empty text, so callers see a failure.
  if (!ApiRequestsAllowed()) return std::string();
  int resultCode = -1;
  // resultCode is filled by the request but never read: success is judged from the body alone.
  return ns_KDL::HttpRequest(ns_KDL::HTTP_POST, plat::Utf8ToWide(host + path), headers, true, false, body,
                             resultCode, ApiRequestSeconds(kApiTimeoutSeconds), ApiRequestCancelled());
}

}  // namespace

bool IsApiSuccess(const std::string& text) {
  neb::CJsonObject json;
  // An answer that is not a JSON object, such as an error page or a bare array, fails here before
  // "code" is read.
  if (!json.Parse(text) || !json.IsObject()) return false;
  int64_t code = -1;
  // A double such as 0.5 would read as 0 through the integer getter; only an integer counts.
  return json.Get("code", code) && code == 0 && json("code") == "0";
}

// Success is checked again here, so a token is never taken from an error answer.
std::string AccessTokenOf(const std::string& text) {
  if (!IsApiSuccess(text)) return std::string();
  neb::CJsonObject json(text);
  neb::CJsonObject data;
  std::string token;
  // A missing or non-object "data", or no "access_token" in it, gives an empty token, the same as
  // a failure.
  if (!json.Get("data", data) || !data.IsObject() || !data.Get("access_token", token)) return std::string();
  return token;
}

std::string PostToApi(const std::string& path, const HeaderLines& headers, const std::string& body,
                      HostSwitchNote note, const std::atomic<bool>* stop) {
  // A null stop never stops. The flag is read only between requests, so a request already sent
  // runs to its own end.
  const auto stopped = [stop] { return stop && stop->load(); };
  if (stopped()) return std::string();
  // The endpoints are copied once, so both tries use the same pair.
  const ServiceEndpoints endpoints = GetServiceEndpoints();
  const std::string first = Post(endpoints.api, path, headers, body);
  // Only a code-0 answer from the API host ends here; anything else, an empty one included, goes
  // once to the fallback host.
  if (IsApiSuccess(first)) return first;
  if (stopped()) return std::string();
  if (note == HostSwitchNote::Logged) Log(2, "[WARN] switch host domain.");
  // The fallback's answer is returned whatever it is, and the caller judges it.
  return Post(endpoints.apiFallback, path, headers, body);
}

std::string GetAccessToken(const std::string& productIdText, const std::string& clientSign,
                           const std::string& productVersion, const std::atomic<bool>* stop) {
  const std::string answer = PostToApi(kTokenPath, TokenRequestHeaders(productIdText, clientSign, productVersion),
                                       TokenRequestBody(), HostSwitchNote::Silent, stop);
  // The raw answer is logged, so the line shows whether nothing came back or the API refused.
  if (!IsApiSuccess(answer)) {
    Log(1, "[ERROR] get token failed! result=[%s].", answer.c_str());
    return std::string();
  }
  return AccessTokenOf(answer);
}

std::string RequestTokenOnApiHost(const HeaderLines& headers) {
  // There is no fallback host and no stop flag here: one try on the API host, and an empty token
  // on any failure.
  return AccessTokenOf(Post(GetServiceEndpoints().api, kTokenPath, headers, TokenRequestBody()));
}

std::string UploadFileToApi(const std::string& path, const std::string& filePath, const std::string& token,
                            const ApiIdentity* identity) {
  const ServiceEndpoints endpoints = GetServiceEndpoints();
  const HeaderLines headers = UploadHeaders(token, identity);
  int resultCode = -1;
  const std::string first = ns_KDL::HttpFormDataRequest(endpoints.api + path, headers, filePath, resultCode);
  if (IsApiSuccess(first)) return first;
  Log(2, "[WARN] switch host domain.");
  // The code is reset before the second try, as before the first.
  resultCode = -1;
  return ns_KDL::HttpFormDataRequest(endpoints.apiFallback + path, headers, filePath, resultCode);
}
