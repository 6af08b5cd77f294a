/*
 * Applies the protocol and certificate rules every transfer uses, and recognises and logs
 * verification failures. SetSecureTransfer limits the protocols, requires the peer and host-name
 * checks and, in a sandbox, gives curl an in-memory bundle. SandboxTrustBundle builds that bundle
 * by appending the sandbox's PEM file to the system bundle, which SystemBundle reads only once.
 */
#include "engine/CurlTls.h"

#include <mutex>

#include "engine/UrlForLog.h"
#include "platform/Folders.h"
#include "shell/simpleLog.h"

namespace ns_KDL {
namespace {

constexpr const char* kFallbackBundle = "/etc/ssl/certs/ca-certificates.crt";

// The system's bundle, read once: a certificate blob replaces curl's default file, so the
// sandbox's certificates are added to it, not put in its place.
const std::string& SystemBundle() {
  static std::once_flag once;
  static std::string bundle;
  std::call_once(once, [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // This is curl's built-in CA file when the library reports one, otherwise the fallback path.
    const char* path = info && info->cainfo ? info->cainfo : kFallbackBundle;
    // If the read fails, the bundle stays empty, and the sandbox bundle then holds only the
    // sandbox's certificates.
    if (!plat::ReadWholeFile(path, bundle)) bundle.clear();
  });
  return bundle;
}

std::string WithoutQuery(std::string_view url) {
  // The URL is cut at the first '?' or '#'. When neither is present, npos keeps the whole string.
  const size_t cut = url.find_first_of("?#");
  return UrlForLog(std::string(url.substr(0, cut)));
}

}  // namespace

std::string SandboxTrustBundle() {
  const std::string root = plat::SysRoot();
  // An empty root means no sandbox, so curl keeps its default CA file.
  if (root.empty()) return std::string();
  std::string extra;
  if (!plat::ReadWholeFile(root + "/etc/qev/ca.pem", extra) || extra.empty()) return std::string();
  std::string bundle = SystemBundle();
  // The newline keeps the system bundle's last END line apart from the first BEGIN line of the
  // sandbox file.
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  return bundle + extra;
}

void SetSecureTransfer(CURL* curl, std::string_view url) {
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, url.starts_with("https://") ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string bundle = SandboxTrustBundle();
  if (!bundle.empty()) {
    // CURL_BLOB_COPY makes curl copy the data, so the local bundle string may be destroyed when
    // this function returns.
    curl_blob blob{const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  }
}

bool IsCertificateFailure(CURLcode code) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

void LogCertificateFailure(const char* who, std::string_view url, CURLcode code, const char* reason) {
  // When reason is null or empty, curl's text for the code is logged instead.
  Log(1, "[ERROR] %s, peer not verified, url=[%s], code=[%d], reason=[%s].", who, WithoutQuery(url).c_str(),
      static_cast<int>(code), reason && *reason ? reason : curl_easy_strerror(code));
}

}  // namespace ns_KDL
