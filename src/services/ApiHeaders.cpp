/*
 * Builds the header lists the API calls send, each as complete "Name: value" lines. The app key
 * and secret come from the header's constants; the other values come from the caller's arguments
 * or identity. TokenRequestBody pairs with TokenRequestHeaders for the token exchange, and the
 * token that exchange yields is what the bearer sets carry.
 */
#include "services/ApiHeaders.h"

#include "shell/simpleLog.h"

HeaderLines TokenRequestHeaders(const std::string& productIdText, const std::string& clientSign,
                                const std::string& productVersion) {
  return {
      "X-Client-Type: 1",
      "Content-Type: application/json",
      std::string("X-App-Key: ") + kApiAppKey,
      "X-Client-Sn: " + clientSign,
      "X-Prod-Id: " + productIdText,
      "X-Prod-Ver: " + productVersion,
  };
}

void AddCommonHeaders(HeaderLines& headers, const ApiIdentity& identity) {
  // An empty product version falls back to kDefaultApiProductVersion here; UploadHeaders has no
  // such fallback and sends the version as given.
  const std::string& version = identity.productVersion.empty() ? kDefaultApiProductVersion : identity.productVersion;
  headers.push_back("X-Client-Sn: " + identity.clientSign);
  headers.push_back("X-Client-Type: 1");
  headers.push_back(std::string("X-App-Key: ") + kApiAppKey);
  headers.push_back("X-Prod-Id: " + std::to_string(identity.productId));
  headers.push_back("X-Lang: " + identity.language);
  headers.push_back("X-Prod-Ver: " + version);
  // The language is logged each time the set is built, so every call shows which language it sent.
  Log(3, "[INFO] x-lang=[%s]", identity.language.c_str());
}

HeaderLines BearerHeaders(const std::string& token) { return {"Authorization: Bearer " + token}; }

HeaderLines JsonReportHeaders(const std::string& token) {
  return {"Authorization: Bearer " + token, "Content-Type: application/json"};
}

HeaderLines UploadHeaders(const std::string& token, const ApiIdentity* identity) {
  HeaderLines lines = {"Authorization: Bearer " + token, "Content-Type: multipart/form-data"};
  // Without an identity only the bearer and content-type lines go out; with one, the language line
  // is fixed to en-us whatever identity.language holds.
  if (identity == nullptr) return lines;
  lines.push_back(std::string("X-App-Key: ") + kApiAppKey);
  lines.push_back("X-Client-Type: 1");
  lines.push_back("X-Lang: en-us");
  lines.push_back("X-Client-Sn: " + identity->clientSign);
  lines.push_back("X-Prod-Id: " + std::to_string(identity->productId));
  lines.push_back("X-Prod-Ver: " + identity->productVersion);
  return lines;
}

std::string TokenRequestBody() {
  // The secret is placed in the JSON without escaping, which holds only while the constant
  // contains no quote or backslash.
  return std::string("{\"grant_type\":\"client_credentials\",\"app_secret\":\"") + kApiAppSecret + "\"}";
}
