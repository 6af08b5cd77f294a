/*
 * Sends one batch body by HTTP POST with libcurl and collects status, body and header lines into a
 * Response. Send tries each collector URL in turn through Post and stops at the first status 200;
 * any other outcome moves on to the next URL. Each attempt gets its own easy handle, with
 * redirects off and a three-second limit.
 */
#include "reporting/sensors_analytics/Sender.h"

#include <curl/curl.h>

#include <memory>

#include "engine/CurlGlobal.h"
#include "engine/CurlTls.h"
#include "engine/CurlHandles.h"
#include "platform/TextConv.h"
#include "reporting/sensors_analytics/Diagnostics.h"

namespace sensors_analytics {
namespace {

constexpr char kUserAgent[] = "SensorsAnalytics CPP SDK 0.8";
constexpr long kTimeoutSeconds = 3;

// Returning the full byte count tells curl every byte was taken; a smaller count would abort the
// transfer.
size_t AppendBody(char* data, size_t size, size_t count, void* userdata) {
  static_cast<std::string*>(userdata)->append(data, size * count);
  return size * count;
}

// curl hands over one header line per call.
size_t AppendHeader(char* data, size_t size, size_t count, void* userdata) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(userdata);
  // Trimming drops the trailing CR LF, and the blank line that ends the headers is skipped.
  const std::string line = plat::TrimAscii(std::string_view(data, size * count));
  if (!line.empty()) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      headers->emplace_back(line, "present");
    } else {
      headers->emplace_back(plat::TrimAscii(line.substr(0, colon)), plat::TrimAscii(line.substr(colon + 1)));
    }
  }
  return size * count;
}

}  // namespace

Response Post(const std::string& url, const std::string& body, const std::string& cookie) {
  Response r;
  // When global curl setup fails, no handle is created and the same -1 result as a failed init is
  // returned.
  ns_KDL::CurlEasy curl(ns_KDL::EnsureCurlGlobal() ? curl_easy_init() : nullptr);
  if (!curl) {
    r.status = -1;
    r.body = "Couldn't initialize curl handle";
    return r;
  }
  ns_KDL::CurlHeaderList headers;
  if (!cookie.empty()) {
    // A line break would let the value start a header of its own.
    if (cookie.find_first_of("\r\n") == std::string::npos) headers.reset(curl_slist_append(nullptr, ("Cookie: " + cookie).c_str()));
  }
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  ns_KDL::SetSecureTransfer(c, url);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // The size is given explicitly so the body is not measured with strlen; curl reads body.data()
  // during the perform below without copying it.
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  // A redirect answer is not followed and counts as a failure, moving Send on to the next URL.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &AppendHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    r.status = -1;
    r.body = curl_easy_strerror(rc);
    return r;
  }
  long status = 0;
  // A status that cannot be read is reported as -1.
  if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = -1;
  r.status = static_cast<int>(status);
  return r;
}

bool Sender::Send(const std::string& body, const std::string& cookie) const {
  std::string lastBody;
  for (const auto& url : m_urls) {
    const Response r = Post(url, body, cookie);
    // Only exactly 200 counts; 204 or 302 moves on to the next URL.
    if (r.status == 200) return true;
    lastBody = r.body;
  }
  // With no URLs, the loop never runs and the warning carries an empty body.
  Warn("SensorsAnalytics SDK send failed: " + lastBody);
  return false;
}

}  // namespace sensors_analytics
