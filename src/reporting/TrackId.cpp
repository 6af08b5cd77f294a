/*
 * Track id of the run. The id is asked of the product web service, or derived locally as an MD5
 * when the answer holds none. It is kept in a process-wide string under a mutex, so CurrentTrackId
 * can read it from any thread.
 */
#include "reporting/TrackId.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

#include "engine/HttpRequest.h"
#include "services/ApiCallLimit.h"
#include "engine/Md5.h"
#include "platform/TextConv.h"
#include "services/ServiceEndpoints.h"
#include "shell/simpleLog.h"

namespace {

std::mutex g_lock;
std::string g_trackId;

}  // namespace

std::string TrackIdFromAnswer(const std::string& answer) {
  // This is a text scan, not a JSON parse. It needs "code":0 with no spaces, then takes the first
  // "data":"..." after it. For example {"code":0,"data":"abc"} gives "abc". The value ends at the
  // next quote, so escapes are not handled.
  const size_t code = answer.find("\"code\":0");
  if (code == std::string::npos) return std::string();
  const std::string marker = "\"data\":\"";
  const size_t data = answer.find(marker, code);
  if (data == std::string::npos) return std::string();
  const size_t begin = data + marker.size();
  const size_t end = answer.find('"', begin);
  return end == std::string::npos ? std::string() : answer.substr(begin, end - begin);
}

std::string QueryTrackId(const std::string& productId) {
  // The pid is percent-encoded; the OS parameter is fixed.
  const std::string url = GetServiceEndpoints().productWeb + "/api/v1/prodweb/trk?pid=" + plat::PercentEncode(productId) +
                          "&os=Windows";
  Log(3, "[INFO] get tid: %s", url.c_str());
  int resultCode = -1;
  const std::string answer =
      ns_KDL::HttpRequest(ns_KDL::HTTP_GET, plat::Utf8ToWide(url), {}, true, false, std::string(), resultCode, 10,
                          ApiRequestCancelled());
  Log(3, "[INFO] response tid: %s", answer.c_str());
  std::string tid = TrackIdFromAnswer(answer);
  if (tid.empty()) {
    const auto timestamp = static_cast<unsigned>(std::time(nullptr));
    unsigned random = 0;
    try {
      std::random_device device;
      random = device();
    } catch (...) {
      // No random source: the clock's low bits still tell two runs of one second apart.
      random = static_cast<unsigned>(std::clock());
    }
    char text[128];
    // Truncating the pid to 64 characters keeps the seed within the buffer. The longest seed is 64
    // characters, two underscores and two numbers of up to ten digits, 86 in all.
    std::snprintf(text, sizeof(text), "%s_%u_%u", productId.substr(0, 64).c_str(), timestamp, random);
    const std::string seed = text;
    tid = ns_KDL::Md5OfBytes(seed.data(), seed.size());
    Log(3, "[INFO] generate local tid: pid=[%s], timestamp=[%u], random=[%u], tid=[%s]", productId.c_str(), timestamp,
        random, tid.c_str());
  }
  // Only the store is locked. When two queries run at once, the later store wins.
  std::lock_guard<std::mutex> guard(g_lock);
  g_trackId = tid;
  return tid;
}

std::string CurrentTrackId() {
  // Empty until the first QueryTrackId stores an id.
  std::lock_guard<std::mutex> guard(g_lock);
  return g_trackId;
}
