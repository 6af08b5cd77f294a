// The strategy queries against a simulated fallback API host: the token each asks for, the
// request it sends, the fields it reads, and the cache that keeps answers but not failures.
#include "services/DownloadStrategy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "services/ApiCallLimit.h"

#include "services/ServiceEndpoints.h"
#include "shell/simpleLog.h"
#include "support/MakerSim.h"
#include "support/Sandbox.h"
#include "support/WaitUntil.h"

namespace {

using qevtest::RecordedRequest;

// Passed as the sign argument to every query; the token request is expected to carry it unchanged
// in X-Client-Sn.
constexpr char kSign[] = "{0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9G}";

// SetUp and TearDown both clear the strategy caches, so neither a cached answer nor a remembered
// relation failure from one test can reach the next.
class DownloadStrategyTest : public ::testing::Test {
 protected:
  qevtest::Sandbox box;
  qevtest::MakerSim sim;

  void SetUp() override {
    // The log is reset and then created fresh, so Logged() sees only this test's lines.
    simpleLog::ResetForTesting();
    simpleLog::Create("strategy.log");
    ClearStrategyCaches();
  }
  // Requests are resumed in case a test stopped them, as the last test does. Endpoints go back to
  // the defaults so no later test talks to this test's simulator.
  void TearDown() override {
    ClearStrategyCaches();
    ResumeApiRequestsForTesting();
    ResetServiceEndpoints();
    simpleLog::ResetForTesting();
  }
  // The API host only hands out tokens; the queries go to the fallback host.
  void Start(const std::string& routes) {
    ASSERT_TRUE(sim.Start("[listener api]\naddress = 127.0.0.1\n[listener backup]\naddress = 127.0.0.2\n"
                          "tls = trusted\n"
                          "[route POST /v3/user/client/token]\nlisteners = api\n"
                          "text = {\"code\":0,\"data\":{\"access_token\":\"tok-7\"}}\n" +
                          routes))
        << sim.Error();
    ASSERT_TRUE(sim.TrustIn(box.Root()));
    ServiceEndpoints e;
    e.api = sim.BaseUrl("api");
    e.apiFallback = sim.HttpsUrl("backup");
    SetServiceEndpointsForTesting(e);
  }
  // Builds a GET route on the backup listener. The lines set the body, a status, or a "query ="
  // filter, so one path can answer differently per query, as in the preheat test.
  static std::string Answer(const std::string& path, const std::string& lines) {
    return "[route GET " + path + "]\nlisteners = backup\n" + lines;
  }
  // Every request that reached the backup listener, token or not. An empty result therefore also
  // rules out a token request sent to the fallback host.
  std::vector<RecordedRequest> Queries() const {
    std::vector<RecordedRequest> out;
    for (const auto& r : sim.Requests()) {
      if (r.listener == "backup") out.push_back(r);
    }
    return out;
  }
  size_t Tokens() const {
    size_t n = 0;
    // The bool adds 1 for each token request on either listener.
    for (const auto& r : sim.Requests()) n += r.path == "/v3/user/client/token";
    return n;
  }
  std::string LogText() const { return box.ReadFile("/tmp/Corvane/QEV/strategy.log"); }
  // Appending the newline makes the expected text match only when it ends the log line, not as a
  // prefix of a longer one.
  bool Logged(const std::string& line) const { return LogText().find(line + "\n") != std::string::npos; }
};

TEST_F(DownloadStrategyTest, RelationIdsAreAskedOncePerProduct) {
  // The list "[12, 0,7]" yields {12, 7}: the zero is dropped and the space inside the list is
  // accepted. The second call is served from the cache, so there is one query and one token.
  Start(Answer("/v5/product/get-relation-pid/5037", "text = {\"code\":0,\"data\":[12, 0,7]}\n") +
        Answer("/v5/product/get-relation-pid/9", "text = {\"code\":0,\"data\":[]}\n"));
  EXPECT_EQ(GetRelationProductIds(5037, kSign), (std::vector<int32_t>{12, 7}));
  EXPECT_EQ(GetRelationProductIds(5037, kSign), (std::vector<int32_t>{12, 7}));
  const auto queries = Queries();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(Tokens(), 1u);
  EXPECT_EQ(queries[0].Header("Authorization"), "Bearer tok-7");
  EXPECT_EQ(queries[0].version, "HTTP/1.0");
  EXPECT_TRUE(Logged("[INFO] GetRelationProductIds, success, product_id=[5037], relation_count=[2]"));
  EXPECT_TRUE(Logged("[INFO] GetRelationProductIds, cache saved, product_id=[5037]"));
  EXPECT_TRUE(Logged("[INFO] GetRelationProductIds, use cache, product_id=[5037], relation_count=[2]"));

  // The token request names the product and the fixed version.
  for (const auto& r : sim.Requests()) {
    if (r.path != "/v3/user/client/token") continue;
    EXPECT_EQ(r.Header("X-Prod-Id"), "5037");
    EXPECT_EQ(r.Header("X-Prod-Ver"), "1.1.1");
    EXPECT_EQ(r.Header("X-Client-Sn"), kSign);
  }

  // An empty list is not kept: it is asked again.
  EXPECT_TRUE(GetRelationProductIds(9, kSign).empty());
  EXPECT_TRUE(GetRelationProductIds(9, kSign).empty());
  EXPECT_EQ(Queries().size(), 3u);
}

// Failed strategy queries are asked again; a failed relation query is not, in the same run:
// every detection would wait out the same unreachable service again.
TEST_F(DownloadStrategyTest, FailuresGiveEmptyResultsAndOnlyTheRelationFailureIsKept) {
  struct Case {
    const char* name;
    std::string lines;
  };
  // Each body breaks differently. "code": 0 with a space fails the exact-text success check, then
  // come a non-zero code, an HTML error page with status 500, and an empty 404.
  const Case cases[] = {
      {"blank after the colon", "text = {\"code\": 0,\"data\":[5]}\n"},
      {"non-zero code", "text = {\"code\":401,\"data\":[5]}\n"},
      {"error page", "status = 500\ntext = <html>oops</html>\n"},
      {"not found", "status = 404\n"},
  };
  // Per case the expected 4 queries are: relation once, because its second call hits the
  // remembered failure; preheat once; slice twice, because failures are not cached.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearStrategyCaches();
    // Start runs again for each case after the caches are cleared, so every case begins with no
    // remembered relation failure.
    Start(Answer("/v5/product/get-relation-pid/5037", c.lines) +
          Answer("/v3/downloader/strategy/preheat", c.lines) + Answer("/v3/downloader/strategy", c.lines));
    EXPECT_TRUE(GetRelationProductIds(5037, kSign).empty());
    EXPECT_TRUE(GetRelationProductIds(5037, kSign).empty());
    EXPECT_FALSE(GetPreheatConfig(5037, 300, kSign).valid);
    EXPECT_FALSE(GetSliceStrategy(5037, kSign, 12.5, 300).valid);
    EXPECT_FALSE(GetSliceStrategy(5037, kSign, 12.5, 300).valid);
    EXPECT_EQ(Queries().size(), 4u);
  }
  EXPECT_TRUE(Logged("[WARN] GetRelationProductIds, api error, product_id=[5037], response=[]"));
  EXPECT_TRUE(Logged("[INFO] GetRelationProductIds, failed before in this run, product_id=[5037]"));
  EXPECT_TRUE(Logged("[WARN] GetPreheatConfig, api error, product_id=[5037], package_size_mb=[300], curl_code=[0], "
                     "response=[]"));
}

TEST_F(DownloadStrategyTest, PreheatFieldsAndAZeroProbeTimeThatIsStillCached) {
  // Two routes on one path are told apart by their query. Product 6 answers code 0 with
  // max_probe_time_s 0, which is invalid yet still cached: its second call makes no query, giving
  // 2 in all.
  Start(Answer("/v3/downloader/strategy/preheat",
               "query = pid=5037 package_size=300\n"
               "text = {\"code\":0,\"data\":{\"preheat_file_size_mb\":4,\"max_probe_time_s\":3,\"version\":\"p1\","
               "\"hit_strategy\":true}}\n") +
        Answer("/v3/downloader/strategy/preheat",
               "query = pid=6\n"
               "text = {\"code\":0,\"data\":{\"preheat_file_size_mb\":4,\"max_probe_time_s\":0}}\n"));
  const PreheatConfig c = GetPreheatConfig(5037, 300, kSign);
  EXPECT_TRUE(c.valid);
  EXPECT_EQ(c.preheatFileSizeMb, 4);
  EXPECT_EQ(c.maxProbeTimeS, 3);
  EXPECT_EQ(c.version, "p1");
  EXPECT_TRUE(c.hitStrategy);
  EXPECT_TRUE(Logged("[INFO] GetPreheatConfig, success, product_id=[5037], preheat_file_size_mb=[4], "
                     "max_probe_time_s=[3], version=[p1], hit_strategy=[1]"));

  EXPECT_FALSE(GetPreheatConfig(6, 300, kSign).valid);
  EXPECT_FALSE(GetPreheatConfig(6, 300, kSign).valid);
  EXPECT_EQ(Queries().size(), 2u);
  EXPECT_TRUE(Logged("[INFO] GetPreheatConfig, use cache, product_id=[6], preheat_file_size_mb=[4], "
                     "max_probe_time_s=[0], hit_strategy=[0]"));
  // The query is expected to carry pid first, then package_size.
  EXPECT_EQ(Queries()[0].target, "/v3/downloader/strategy/preheat?pid=5037&package_size=300");
}

TEST_F(DownloadStrategyTest, SliceStrategyFieldsAndItsPath) {
  // The package tier bounds arrive as JSON strings and are kept as strings.
  Start(Answer("/v3/downloader/strategy",
               "text = {\"code\":0,\"msg\":\"ok\",\"data\":{\"slice_count\":16,\"concurrency\":8,"
               "\"slice_upper_limit\":32,\"target_slice_size\":4,\"version\":\"s3\",\"hit_strategy\":false,"
               "\"network_tier_label\":\"fast\",\"package_tier_min_mb\":\"100\",\"package_tier_max_mb\":\"500\"}}\n"));
  const SliceStrategy s = GetSliceStrategy(5037, kSign, 12.345, 300);
  EXPECT_TRUE(s.valid);
  EXPECT_EQ(s.sliceCount, 16);
  EXPECT_EQ(s.concurrency, 8);
  EXPECT_EQ(s.sliceUpperLimit, 32);
  EXPECT_EQ(s.targetSliceSize, 4);
  EXPECT_EQ(s.version, "s3");
  EXPECT_FALSE(s.hitStrategy);
  EXPECT_EQ(s.networkTierLabel, "fast");
  EXPECT_EQ(s.packageTierMinMb, "100");
  EXPECT_EQ(s.packageTierMaxMb, "500");
  ASSERT_EQ(Queries().size(), 1u);
  // Throughput is written with two decimals, so 12.345 becomes 12.35.
  EXPECT_EQ(Queries()[0].target, "/v3/downloader/strategy?pid=5037&throughput_mbps=12.35&package_size=300");
  EXPECT_TRUE(Logged("[INFO] GetSliceStrategy, success, product_id=[5037], slice_count=[16], concurrency=[8], "
                     "slice_upper_limit=[32], target_slice_size=[4], version=[s3], hit_strategy=[0], "
                     "network_tier=[fast], package_tier_min_mb=[100], package_tier_max_mb=[500]"));

  // A measured figure that is not a number still makes a plain path.
  ClearStrategyCaches();
  // A NaN throughput is sent as 0.00.
  GetSliceStrategy(5037, kSign, 0.0 / 0.0, 300);
  EXPECT_EQ(Queries().back().target, "/v3/downloader/strategy?pid=5037&throughput_mbps=0.00&package_size=300");
}

TEST_F(DownloadStrategyTest, ASlowAnswerIsSkippedAfterItsTimeOut) {
  // The stall holds only the first preheat answer (times = 1) for 8 s. The query gives up at its 5
  // s limit, and because the timeout is not cached, the next call reaches the now-prompt route.
  Start(Answer("/v3/downloader/strategy/preheat", "text = {\"code\":0,\"data\":{\"max_probe_time_s\":3}}\n") +
        "[fault]\nlisteners = backup\npath = /v3/downloader/strategy/preheat\ntimes = 1\nstall = 8\n");
  EXPECT_FALSE(GetPreheatConfig(5037, 300, kSign).valid);
  EXPECT_TRUE(Logged("[WARN] GetPreheatConfig, timeout (5s), skip. product_id=[5037], package_size_mb=[300]"));
  // Not cached: the next call asks again and gets the answer.
  EXPECT_TRUE(GetPreheatConfig(5037, 300, kSign).valid);
}

TEST_F(DownloadStrategyTest, CallersWhileTheRelationQueryRunsShareItsAnswer) {
  // Every relation answer is held for 1 s, so the second thread starts while the first is still
  // waiting. One query and one token for both callers show that the second waited for the first's
  // answer instead of asking.
  Start(Answer("/v5/product/get-relation-pid/5037", "text = {\"code\":0,\"data\":[12,7]}\n") +
        "[fault]\nlisteners = backup\npath = /v5/product/get-relation-pid/5037\nstall = 1\n");
  std::vector<int32_t> first, second;
  std::thread a([&] { first = GetRelationProductIds(5037, kSign); });
  // The second caller comes once the first one's query is on the wire.
  ASSERT_TRUE(qevtest::WaitUntil([&] { return !Queries().empty(); }, 10000));
  std::thread b([&] { second = GetRelationProductIds(5037, kSign); });
  a.join();
  b.join();
  EXPECT_EQ(first, (std::vector<int32_t>{12, 7}));
  EXPECT_EQ(second, first);
  EXPECT_EQ(Queries().size(), 1u);
  EXPECT_EQ(Tokens(), 1u);
}

// An API that does not answer costs a query its own limit once: the token exchange's two
// hosts count against it instead of coming on top.
TEST_F(DownloadStrategyTest, AStalledTokenExchangeCountsAgainstTheQuerysLimit) {
  // The token route stalls for 30 s. The call must end between 4.9 s and 8 s, near the single 5 s
  // limit, rather than at a token timeout plus the query's own limit.
  Start(Answer("/v3/downloader/strategy/preheat", "text = {\"code\":0,\"data\":{\"max_probe_time_s\":3}}\n") +
        "[fault]\nlisteners = api\npath = /v3/user/client/token\nstall = 30\n");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(GetPreheatConfig(5037, 300, kSign).valid);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(8));
  EXPECT_TRUE(Logged("[WARN] GetPreheatConfig, timeout (5s), skip. product_id=[5037], package_size_mb=[300]"));
  // Neither the fallback host's token nor the query itself went out after the limit.
  EXPECT_TRUE(Queries().empty());
}

TEST_F(DownloadStrategyTest, StoppedRequestsEndTheQueryAtOnceAndItIsNotAskedAgain) {
  Start(Answer("/v5/product/get-relation-pid/5037", "text = {\"code\":0,\"data\":[12]}\n") +
        "[fault]\nlisteners = api\npath = /v3/user/client/token\nstall = 30\n");
  // Starts non-empty, so an empty result proves the call returned and overwrote it.
  std::vector<int32_t> ids{1};
  std::chrono::steady_clock::time_point ended;
  std::thread asking([&] {
    ids = GetRelationProductIds(5037, kSign);
    ended = std::chrono::steady_clock::now();
  });
  // Stopping only once the token request has arrived makes the stop land mid-exchange. The call
  // must then end within 1 s instead of waiting out the 30 s stall.
  ASSERT_TRUE(qevtest::WaitUntil([&] { return Tokens() == 1; }, 10000));
  const auto stopped = std::chrono::steady_clock::now();
  StopApiRequests();
  asking.join();
  ResumeApiRequestsForTesting();
  EXPECT_TRUE(ids.empty());
  EXPECT_LT(ended - stopped, std::chrono::seconds(1));
  EXPECT_TRUE(Queries().empty());
  // After resuming, the same product answers empty again with no new token (Tokens stays 1),
  // because the failure is kept for the run.
  EXPECT_TRUE(GetRelationProductIds(5037, kSign).empty());
  EXPECT_EQ(Tokens(), 1u);
}

}  // namespace
