#pragma once
// The identity every call to the maker's API carries: fixed header sets, each an ordered
// list of complete "Name: value" lines handed to the request helpers in that order, and
// the body of the client-credentials token request.
#include <cstdint>
#include <string>
#include <vector>

using HeaderLines = std::vector<std::string>;

inline constexpr char kApiAppKey[] = "7c1e40a9f3d25b86e0a4c7d1.test";
inline constexpr char kApiAppSecret[] = "Rw7Lk2Nd9Gh4Vs6Bz1Qm8Ty3Fp5Jc0Xa2E";
// Sent by services that were given no product version.
inline constexpr char kDefaultApiProductVersion[] = "4.0.5.0";

// Who is calling: the machine's client sign and the product the call is about.
struct ApiIdentity {
  std::string clientSign;
  int32_t productId = 0;
  std::string productVersion;
  std::string language;
};

// The standalone token request's set.
HeaderLines TokenRequestHeaders(const std::string& productIdText, const std::string& clientSign,
                                const std::string& productVersion);
// Appends the common set (client sign, client type, app key, product id, language, product
// version or kDefaultApiProductVersion) and logs the language.
void AddCommonHeaders(HeaderLines& headers, const ApiIdentity& identity);
// "Authorization: Bearer TOKEN", alone: the download strategy queries.
HeaderLines BearerHeaders(const std::string& token);
// Bearer and JSON content type: the log and support report posts.
HeaderLines JsonReportHeaders(const std::string& token);
// A file upload: bearer and multipart content type, followed with the identity (app key,
// client type, "en-us", client sign, product id, product version) when one is given.
HeaderLines UploadHeaders(const std::string& token, const ApiIdentity* identity);

// {"grant_type":"client_credentials","app_secret":"..."}
std::string TokenRequestBody();
