#pragma once
// What the maker's API says about downloading a product: its related product ids, whether
// and how long to pre-heat, and the slices and concurrency for a measured throughput. Each
// query asks the fallback API host directly with a fresh token; a product id answered once
// is answered from a process-wide cache after that. Failures are not cached, except that a
// failed relation query is not asked again in the same run, and callers that come while it
// runs wait for its answer. Any thread may call; a query, its token exchange included, takes
// at most its time-out (10 s for the relation ids, 5 s otherwise).
#include <cstdint>
#include <string>
#include <vector>

struct PreheatConfig {
  int32_t preheatFileSizeMb = 0;
  int32_t maxProbeTimeS = 0;
  std::string version;
  bool hitStrategy = false;
  bool valid = false;  // a probe time of at least one second
};

struct SliceStrategy {
  int32_t sliceCount = 0;
  int32_t concurrency = 0;
  int32_t sliceUpperLimit = 0;
  int32_t targetSliceSize = 0;
  std::string version;
  bool hitStrategy = false;
  std::string networkTierLabel;
  std::string packageTierMinMb;
  std::string packageTierMaxMb;
  bool valid = false;  // an answer with "data" was read
};

std::vector<int32_t> GetRelationProductIds(int32_t productId, const std::string& clientSign);
PreheatConfig GetPreheatConfig(int32_t productId, int32_t packageSizeMb, const std::string& clientSign);
SliceStrategy GetSliceStrategy(int32_t productId, const std::string& clientSign, double throughputMbps,
                               int32_t packageSizeMb);

// For tests: forgets every cached answer and every failed relation query.
void ClearStrategyCaches();
