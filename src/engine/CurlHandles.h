#pragma once
// Owners for libcurl's handles, so every early return frees them.
#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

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

// The lines as one curl list, in order; a line curl cannot add (no memory) is left out.
// Empty input gives no list (nullptr), which curl takes as none.
inline CurlHeaderList MakeCurlList(const std::vector<std::string>& lines) {
  CurlHeaderList list;
  for (const std::string& line : lines) {
    if (curl_slist* grown = curl_slist_append(list.get(), line.c_str())) {
      (void)list.release();
      list.reset(grown);
    }
  }
  return list;
}

}  // namespace ns_KDL
