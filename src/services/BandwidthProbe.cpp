/*
 * Measures download throughput by fetching a byte range of the given URL through libcurl and
 * timing it. Received data goes to CountAndDrop, which only adds up its size, so nothing is
 * stored. The rate is bytes over wall-clock seconds. A run that reaches the whole-transfer
 * time-out still yields a figure from what arrived, while any other libcurl error, an HTTP error
 * status, or zero bytes yields 0.
 */
#include "services/BandwidthProbe.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>

#include "engine/CurlGlobal.h"
#include "engine/CurlTls.h"
#include "engine/CurlHandles.h"
#include "engine/UrlForLog.h"
#include "platform/TextConv.h"
#include "shell/simpleLog.h"

namespace {

// Connecting may take at most 5 s; CURLOPT_TIMEOUT bounds the whole transfer, the connect phase
// included.
constexpr long kConnectTimeoutSeconds = 5;

// The libcurl write callback: returning the full size keeps the transfer going, and userdata is
// the counter given with CURLOPT_WRITEDATA.
size_t CountAndDrop(char*, size_t size, size_t count, void* userdata) {
  *static_cast<int64_t*>(userdata) += static_cast<int64_t>(size * count);
  return size * count;
}

}  // namespace

double ProbeCdnBandwidth(const std::wstring& url, int32_t probeSizeMb, int32_t maxTimeS, double& elapsedS,
                         int64_t& bytes) {
  if (url.empty() || probeSizeMb <= 0 || maxTimeS <= 0) {
    Log(2, "[WARN] ProbeCdnBandwidth, invalid params, probe_size_mb=[%d], max_probe_time_s=[%d]", probeSizeMb,
        maxTimeS);
    return 0;
  }
  // libcurl's global setup is ensured first; if it fails, no easy handle is made and the check
  // below returns 0.
  ns_KDL::CurlEasy curl(ns_KDL::EnsureCurlGlobal() ? curl_easy_init() : nullptr);
  if (!curl) {
    Log(1, "[ERROR] ProbeCdnBandwidth, curl init failed!");
    return 0;
  }
  const std::string utf8 = plat::WideToUtf8(url);
  // The range is inclusive, so the last byte is the size minus one: 2 MiB gives bytes=0-2097151.
  // The product is formed in long long so large sizes do not overflow int.
  const long long lastByte = static_cast<long long>(probeSizeMb) * 1048576LL - 1;
  const std::string range = "Range: bytes=0-" + std::to_string(lastByte);
  ns_KDL::CurlHeaderList headers(curl_slist_append(nullptr, range.c_str()));
  // If the first append failed there is no header list; if the second fails, only the range line
  // is sent. In either case the probe goes on.
  if (headers) {
    // curl_slist_append returns the head of the grown list, which here is the same list. Releasing
    // before reset keeps the holder from freeing the list it is handed back.
    if (curl_slist* grown = curl_slist_append(headers.get(), "connection: close")) {
      (void)headers.release();
      headers.reset(grown);
    }
  }
  int64_t received = 0;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, utf8.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  ns_KDL::SetSecureTransfer(h, utf8);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 30L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CountAndDrop);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(h, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(maxTimeS));
  // Without this, libcurl may use signals for resolver time-outs, which a multithreaded process
  // must avoid.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // An error page is no measure of the network: it fails like a broken transfer.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);

  Log(3, "[INFO] ProbeCdnBandwidth, start, url=[%s], probe_size_mb=[%d], max_time_s=[%d]",
      ns_KDL::UrlForLog(utf8).c_str(), probeSizeMb,
      maxTimeS);
  const auto start = std::chrono::steady_clock::now();
  // Blocks until the range arrives, the time-out hits, or the transfer fails; only this call is
  // timed.
  const CURLcode rc = curl_easy_perform(h);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  const double elapsed = static_cast<double>(ms.count()) / 1000.0;
  // A time-out is kept as a result, because the bytes that arrived within maxTimeS still measure
  // the rate.
  if (rc != CURLE_OK && rc != CURLE_OPERATION_TIMEDOUT) {
    Log(2, "[WARN] ProbeCdnBandwidth, curl failed, code=[%d], elapsed_s=[%.3f]", static_cast<int>(rc), elapsed);
    return 0;
  }
  // Guards the division: a transfer under 1 ms reads as 0 s after the millisecond cast.
  if (elapsed < 0.001 || received <= 0) {
    Log(2, "[WARN] ProbeCdnBandwidth, no data, bytes=[%lld], elapsed_s=[%.3f]", static_cast<long long>(received),
        elapsed);
    return 0;
  }
  // Bytes per second divided by 10^6: 5,000,000 bytes in 2.0 s gives 2.5.
  const double throughput = static_cast<double>(received) / elapsed / 1000000.0;
  // The outs are written only on this path, so a caller must not read them when 0 is returned.
  elapsedS = elapsed;
  bytes = received;
  Log(3, "[INFO] ProbeCdnBandwidth, done, bytes=[%lld], elapsed_s=[%.3f], throughput_mbps=[%.2f], curl_code=[%d]",
      static_cast<long long>(received), elapsed, throughput, static_cast<int>(rc));
  return throughput;
}
