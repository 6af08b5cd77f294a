#include "engine/CurlGlobal.h"

#include <curl/curl.h>

#include <mutex>

namespace ns_KDL {

bool EnsureCurlGlobal() {
  static std::once_flag once;
  static bool ok = false;
  // Never undone: handles may live until process exit, and curl_global_cleanup there buys
  // nothing.
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK; });
  return ok;
}

}  // namespace ns_KDL
