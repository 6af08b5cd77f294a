#pragma once
// Owners for libcurl's handles, so every early return frees them.
#include <curl/curl.h>

#include <memory>

namespace ns_KDL {

struct CurlEasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlMimeFree {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyFree>;
using CurlHeaderList = std::unique_ptr<curl_slist, CurlListFree>;
using CurlMime = std::unique_ptr<curl_mime, CurlMimeFree>;

}  // namespace ns_KDL
