/*
 * Asks the API for a product's related ids, pre-heat settings and slice strategy. Each query goes
 * through Ask, which takes a fresh token and issues a GET on the fallback host under one
 * ApiCallLimit. Successful answers are kept per product id in three maps behind a single mutex.
 * The same mutex guards the relation query's in-progress and failed sets, and the condition
 * variable wakes callers waiting on a product another thread is asking about. Answers are read
 * with the ResponseScanner functions rather than a JSON parser. Every failure path returns a
 * default value with valid false, or an empty list.
 */
#include "services/DownloadStrategy.h"

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "engine/HttpRequest.h"
#include "platform/TextConv.h"
#include "services/ApiCallLimit.h"
#include "services/ApiClient.h"
#include "services/ResponseScanner.h"
#include "services/ServiceEndpoints.h"
#include "shell/simpleLog.h"

namespace {

// Each is a query's whole budget, the token exchange included, because Ask opens the limit before
// it asks for the token.
constexpr long kRelationTimeoutSeconds = 10;
constexpr long kStrategyTimeoutSeconds = 5;
// Ask also sets this code when the limit ended the request, so callers treat both cases as one
// time-out.
constexpr int kCurlTimedOut = 28;  // CURLE_OPERATION_TIMEDOUT
// The product version sent in these queries' token exchange, whatever the product asked about.
constexpr char kStrategyTokenVersion[] = "1.1.1";

// One lock covers all caches and both relation sets, so TakeRelationQuery can check the cache and
// the in-progress state in a single step.
std::mutex g_cacheLock;
std::map<int32_t, std::vector<int32_t>> g_relations;
std::map<int32_t, PreheatConfig> g_preheat;
std::map<int32_t, SliceStrategy> g_slices;
// The relation query is asked once at a time per product: a caller that comes while it runs
// waits for its answer. A query that failed is not asked again in this run: every detection
// would otherwise wait out the same unreachable service once more.
std::set<int32_t> g_relationsAsking;
std::set<int32_t> g_relationsFailed;
std::condition_variable g_relationAnswered;

// Copies the entry out under the lock, so the caller's copy stays intact if another thread
// overwrites the entry.
template <typename T>
bool FromCache(const std::map<int32_t, T>& cache, int32_t productId, T& out) {
  std::lock_guard<std::mutex> guard(g_cacheLock);
  const auto found = cache.find(productId);
  if (found == cache.end()) return false;
  out = found->second;
  return true;
}

// A later save for the same product replaces the earlier entry.
template <typename T>
void SaveToCache(std::map<int32_t, T>& cache, int32_t productId, const T& value) {
  std::lock_guard<std::mutex> guard(g_cacheLock);
  cache[productId] = value;
}

// resultCode stays -1 unless the request sets it.
struct Answer {
  std::string text;
  int resultCode = -1;
};

// A GET of path on the fallback API host with a fresh bearer token.
// The token exchange counts against the query's own time limit: an API that does not answer
// costs the query's limit once, not the exchange's two hosts on top of it.
Answer Ask(const std::wstring& url, int32_t productId, const std::string& clientSign, long timeoutSeconds) {
  // The limit closes when Ask returns, on the early return as well.
  const ApiCallLimit limit{std::chrono::seconds(timeoutSeconds)};
  const std::string token = GetAccessToken(std::to_string(productId), clientSign, kStrategyTokenVersion);
  Answer a;
  // When requests are stopped, or the limit already passed during the token exchange, the GET is
  // skipped and reported as a time-out, so the strategy queries take their time-out path.
  if (!ApiRequestsAllowed()) {
    a.resultCode = kCurlTimedOut;
    return a;
  }
  a.text = ns_KDL::HttpRequest(ns_KDL::HTTP_GET, url, BearerHeaders(token), true, false, std::string(), a.resultCode,
                               ApiRequestSeconds(timeoutSeconds), ApiRequestCancelled());
  // A request cut at the limit may end with another code; this maps it to a time-out.
  if (ApiCallLimitPassed()) a.resultCode = kCurlTimedOut;
  return a;
}

// All three queries go to the fallback host, not the API host.
std::wstring FallbackUrl(const std::string& path) { return plat::Utf8ToWide(GetServiceEndpoints().apiFallback + path); }

}  // namespace

namespace {

// Waits while another thread asks for the product. True when the caller is to ask (it is
// then marked as asking); false with ids set from the cache, or empty after a failure.
bool TakeRelationQuery(int32_t productId, std::vector<int32_t>& ids) {
  // The predicate is re-checked on every wake, so a caller moves on only once no other thread is
  // asking about this product.
  std::unique_lock<std::mutex> lock(g_cacheLock);
  g_relationAnswered.wait(lock, [productId] { return g_relationsAsking.count(productId) == 0; });
  const auto cached = g_relations.find(productId);
  if (cached != g_relations.end()) {
    ids = cached->second;
    Log(3, "[INFO] GetRelationProductIds, use cache, product_id=[%d], relation_count=[%d]", productId,
        static_cast<int>(ids.size()));
    return false;
  }
  // The failed mark lasts until ClearStrategyCaches: until then, later callers get an empty list
  // without a request.
  if (g_relationsFailed.count(productId) != 0) {
    Log(3, "[INFO] GetRelationProductIds, failed before in this run, product_id=[%d]", productId);
    return false;
  }
  // The mark is set under the same lock as the checks, so only one thread at a time gets true for
  // a product.
  g_relationsAsking.insert(productId);
  return true;
}

// Must follow every TakeRelationQuery that returned true; otherwise waiters on that product block
// forever.
void EndRelationQuery(int32_t productId, bool failed) {
  {
    std::lock_guard<std::mutex> guard(g_cacheLock);
    g_relationsAsking.erase(productId);
    if (failed) g_relationsFailed.insert(productId);
  }
  // All waiters wake and each re-checks its own product; the notify comes after the lock is
  // released.
  g_relationAnswered.notify_all();
}

}  // namespace

std::vector<int32_t> GetRelationProductIds(int32_t productId, const std::string& clientSign) {
  std::vector<int32_t> ids;
  if (!TakeRelationQuery(productId, ids)) return ids;
  // 64 bytes fits the path prefix plus any int32, sign included.
  char path[64];
  std::snprintf(path, sizeof(path), "/v5/product/get-relation-pid/%d", productId);
  const std::wstring url = FallbackUrl(path);
  Log(3, "[INFO] GetRelationProductIds, url=[%ls]", url.c_str());
  const Answer a = Ask(url, productId, clientSign, kRelationTimeoutSeconds);
  Log(3, "[INFO] GetRelationProductIds, response=[%s]", a.text.c_str());
  // An empty answer from a blocked or cut request fails here and marks the product as failed for
  // the run.
  if (!HasSuccessCode(a.text)) {
    Log(2, "[WARN] GetRelationProductIds, api error, product_id=[%d], response=[%s]", productId, a.text.c_str());
    EndRelationQuery(productId, true);
    return ids;
  }
  ids = ScanRelationIds(a.text);
  Log(3, "[INFO] GetRelationProductIds, success, product_id=[%d], relation_count=[%d]", productId,
      static_cast<int>(ids.size()));
  // An empty list counts as a success but is not cached, so the next caller asks again.
  if (!ids.empty()) {
    SaveToCache(g_relations, productId, ids);
    Log(3, "[INFO] GetRelationProductIds, cache saved, product_id=[%d]", productId);
  }
  // Reached on success even when there are no ids, which clears the asking mark.
  EndRelationQuery(productId, false);
  return ids;
}

PreheatConfig GetPreheatConfig(int32_t productId, int32_t packageSizeMb, const std::string& clientSign) {
  PreheatConfig c;
  if (FromCache(g_preheat, productId, c)) {
    Log(3,
        "[INFO] GetPreheatConfig, use cache, product_id=[%d], preheat_file_size_mb=[%d], max_probe_time_s=[%d], "
        "hit_strategy=[%d]",
        productId, c.preheatFileSizeMb, c.maxProbeTimeS, c.hitStrategy ? 1 : 0);
    return c;
  }
  char path[128];
  std::snprintf(path, sizeof(path), "/v3/downloader/strategy/preheat?pid=%d&package_size=%d", productId,
                packageSizeMb);
  const std::wstring url = FallbackUrl(path);
  Log(3, "[INFO] GetPreheatConfig, url=[%ls]", url.c_str());
  const Answer a = Ask(url, productId, clientSign, kStrategyTimeoutSeconds);
  Log(3, "[INFO] GetPreheatConfig, response=[%s]", a.text.c_str());
  // The time-out is checked before the code test so it logs as a skip rather than an API error;
  // both paths return an invalid config.
  if (a.resultCode == kCurlTimedOut) {
    Log(2, "[WARN] GetPreheatConfig, timeout (5s), skip. product_id=[%d], package_size_mb=[%d]", productId,
        packageSizeMb);
    return PreheatConfig();
  }
  if (!HasSuccessCode(a.text)) {
    Log(2,
        "[WARN] GetPreheatConfig, api error, product_id=[%d], package_size_mb=[%d], curl_code=[%d], response=[%s]",
        productId, packageSizeMb, a.resultCode, a.text.c_str());
    return PreheatConfig();
  }
  // Fields are scanned only from "data" onward, so a key with the same name earlier in the answer
  // is not picked up.
  const std::string_view data = DataSection(a.text);
  if (data.empty()) return PreheatConfig();
  c.preheatFileSizeMb = ScanInt(data, "preheat_file_size_mb");
  c.maxProbeTimeS = ScanInt(data, "max_probe_time_s");
  c.version = ScanText(data, "version");
  c.hitStrategy = ScanBool(data, "hit_strategy");
  // valid needs only a probe time of at least 1 s; a file size of 0 still counts.
  c.valid = c.maxProbeTimeS >= 1;
  Log(3,
      "[INFO] GetPreheatConfig, success, product_id=[%d], preheat_file_size_mb=[%d], max_probe_time_s=[%d], "
      "version=[%s], hit_strategy=[%d]",
      productId, c.preheatFileSizeMb, c.maxProbeTimeS, c.version.c_str(), c.hitStrategy ? 1 : 0);
  // Saved even when valid is false, so an answer without a usable probe time is not asked for
  // again.
  SaveToCache(g_preheat, productId, c);
  return c;
}

SliceStrategy GetSliceStrategy(int32_t productId, const std::string& clientSign, double throughputMbps,
                               int32_t packageSizeMb) {
  // The probe's figure goes into a path: keep it a plain, bounded number.
  if (!(throughputMbps >= 0.0)) throughputMbps = 0.0;
  // NaN and negative figures were set to 0 above, since NaN fails every comparison. With this cap,
  // %.2f prints at most 1000000000.00, so the path stays well under 160 bytes.
  if (throughputMbps > 1e9) throughputMbps = 1e9;
  SliceStrategy s;
  // The cache is keyed on the product alone: the first answer is reused for any later throughput
  // or package size.
  if (FromCache(g_slices, productId, s)) {
    Log(3, "[INFO] GetSliceStrategy, use cache, product_id=[%d], slice_count=[%d], concurrency=[%d], hit_strategy=[%d]",
        productId, s.sliceCount, s.concurrency, s.hitStrategy ? 1 : 0);
    return s;
  }
  char path[160];
  std::snprintf(path, sizeof(path), "/v3/downloader/strategy?pid=%d&throughput_mbps=%.2f&package_size=%d", productId,
                throughputMbps, packageSizeMb);
  const std::wstring url = FallbackUrl(path);
  Log(3, "[INFO] GetSliceStrategy, url=[%ls]", url.c_str());
  const Answer a = Ask(url, productId, clientSign, kStrategyTimeoutSeconds);
  Log(3, "[INFO] GetSliceStrategy, response=[%s]", a.text.c_str());
  if (a.resultCode == kCurlTimedOut) {
    Log(2, "[WARN] GetSliceStrategy, timeout (5s), skip. product_id=[%d], throughput_mbps=[%.2f], package_size_mb=[%d]",
        productId, throughputMbps, packageSizeMb);
    return SliceStrategy();
  }
  if (!HasSuccessCode(a.text)) {
    Log(2,
        "[WARN] GetSliceStrategy, api error, product_id=[%d], throughput_mbps=[%.2f], package_size_mb=[%d], "
        "curl_code=[%d], response=[%s]",
        productId, throughputMbps, packageSizeMb, a.resultCode, a.text.c_str());
    return SliceStrategy();
  }
  const std::string_view data = DataSection(a.text);
  if (data.empty()) return SliceStrategy();
  s.sliceCount = ScanInt(data, "slice_count");
  s.concurrency = ScanInt(data, "concurrency");
  s.sliceUpperLimit = ScanInt(data, "slice_upper_limit");
  s.targetSliceSize = ScanInt(data, "target_slice_size");
  s.version = ScanText(data, "version");
  s.hitStrategy = ScanBool(data, "hit_strategy");
  s.networkTierLabel = ScanText(data, "network_tier_label");
  s.packageTierMinMb = ScanText(data, "package_tier_min_mb");
  s.packageTierMaxMb = ScanText(data, "package_tier_max_mb");
  // valid is set whenever a "data" section exists, even if every field scanned as 0 or empty.
  s.valid = true;
  Log(3,
      "[INFO] GetSliceStrategy, success, product_id=[%d], slice_count=[%d], concurrency=[%d], slice_upper_limit=[%d], "
      "target_slice_size=[%d], version=[%s], hit_strategy=[%d], network_tier=[%s], package_tier_min_mb=[%s], "
      "package_tier_max_mb=[%s]",
      productId, s.sliceCount, s.concurrency, s.sliceUpperLimit, s.targetSliceSize, s.version.c_str(),
      s.hitStrategy ? 1 : 0, s.networkTierLabel.c_str(), s.packageTierMinMb.c_str(), s.packageTierMaxMb.c_str());
  SaveToCache(g_slices, productId, s);
  return s;
}

// g_relationsAsking is left alone, so a query in progress still ends normally.
void ClearStrategyCaches() {
  std::lock_guard<std::mutex> guard(g_cacheLock);
  g_relations.clear();
  g_relationsFailed.clear();
  g_preheat.clear();
  g_slices.clear();
}
