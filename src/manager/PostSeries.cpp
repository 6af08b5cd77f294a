/*
 * Posts the product id and client sign as JSON to the series API with a bearer token. The call
 * gives up quietly when the background stop flag is set while it runs.
 */
#include <string>

#include "manager/QevMgr.h"
#include "services/ApiClient.h"
#include "shell/simpleLog.h"

namespace {
constexpr char kSeriesPath[] = "/v1/product/series";
constexpr char kSeriesTokenVersion[] = "1.1.1";
}  // namespace

bool QevMgr::PostSeries(const std::string& productId, const std::string& clientSign) {
  // The id goes into the body as a bare number: anything else would make it another text.
  if (productId.empty() || productId.size() > 18 || productId.find_first_not_of("0123456789") != std::string::npos) {
    Log(1, "[ERROR] post info failed! result=[%s].", "product id is not a number");
    return false;
  }
  const std::string token = GetAccessToken(productId, clientSign, kSeriesTokenVersion, &m_stopBackground);
  const std::string body = "{\"product_id\":" + productId + ", \"client_sign\":\"" + clientSign + "\"}";
  const HeaderLines headers = {"Content-Type: application/json", "Authorization: Bearer " + token};
  const std::string answer = PostToApi(kSeriesPath, headers, body, HostSwitchNote::Silent, &m_stopBackground);
  // The stop flag is checked before the answer, so a request cut short at exit is logged as
  // stopped, not as failed.
  if (m_stopBackground.load()) {
    Log(2, "[WARN] post info stopped at exit.");
    return false;
  }
  if (!IsApiSuccess(answer)) {
    Log(1, "[ERROR] post info failed! result=[%s].", answer.c_str());
    return false;
  }
  Log(3, "[INFO] post info ok.");
  return true;
}
