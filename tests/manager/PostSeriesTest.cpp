// The product series post against a simulated API host and its fallback.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "manager/QevMgr.h"
#include "services/ApiCallLimit.h"
#include "services/ServiceEndpoints.h"
#include "shell/simpleLog.h"
#include "support/MakerSim.h"
#include "support/Sandbox.h"

namespace {

constexpr char kSign[] = "{0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9G}";

class PostSeriesTest : public ::testing::Test {
 protected:
  qevtest::Sandbox box;
  qevtest::MakerSim sim;

  void SetUp() override {
    simpleLog::ResetForTesting();
    simpleLog::Create("series.log");
  }
  void TearDown() override {
    ResetServiceEndpoints();
    simpleLog::ResetForTesting();
  }
  void Start(const std::string& seriesApi, const std::string& seriesBackup) {
    ASSERT_TRUE(sim.Start("[listener api]\naddress = 127.0.0.1\n[listener backup]\naddress = 127.0.0.2\n"
                          "[route POST /v3/user/client/token]\nlisteners = api\n"
                          "text = {\"code\":0,\"data\":{\"access_token\":\"tok-S\"}}\n"
                          "[route POST /v1/product/series]\nlisteners = api\ntext = " + seriesApi + "\n"
                          "[route POST /v1/product/series]\nlisteners = backup\ntext = " + seriesBackup + "\n"))
        << sim.Error();
    ServiceEndpoints e;
    e.api = sim.BaseUrl("api");
    e.apiFallback = sim.BaseUrl("backup");
    SetServiceEndpointsForTesting(e);
  }
  std::string LogText() const { return box.ReadFile("/tmp/Corvane/QEV/series.log"); }
};

TEST_F(PostSeriesTest, PostsTheProductAndTheSignWithAFreshToken) {
  Start("{\"code\":0}", "{\"code\":0}");
  EXPECT_TRUE(QevMgr::Instance().PostSeries("5037", kSign));
  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v3/user/client/token");
  EXPECT_EQ(requests[0].Header("X-Prod-Id"), "5037");
  EXPECT_EQ(requests[0].Header("X-Prod-Ver"), "1.1.1");
  EXPECT_EQ(requests[1].path, "/v1/product/series");
  EXPECT_EQ(requests[1].body, std::string("{\"product_id\":5037, \"client_sign\":\"") + kSign + "\"}");
  EXPECT_EQ(requests[1].Header("Authorization"), "Bearer tok-S");
  EXPECT_EQ(requests[1].Header("Content-Type"), "application/json");
  EXPECT_NE(LogText().find("[INFO] post info ok.\n"), std::string::npos);
  EXPECT_EQ(LogText().find("switch host domain"), std::string::npos);
}

TEST_F(PostSeriesTest, FailuresAreLoggedWithTheFallbacksAnswer) {
  Start("{\"code\":1}", "{\"code\":2}");
  EXPECT_FALSE(QevMgr::Instance().PostSeries("5037", kSign));
  EXPECT_NE(LogText().find("[ERROR] post info failed! result=[{\"code\":2}].\n"), std::string::npos) << LogText();
  EXPECT_EQ(LogText().find("switch host domain"), std::string::npos);

  // An id that is not a number is never put into the body.
  const size_t before = sim.Requests().size();
  EXPECT_FALSE(QevMgr::Instance().PostSeries("50\"37", kSign));
  EXPECT_FALSE(QevMgr::Instance().PostSeries("", kSign));
  EXPECT_EQ(sim.Requests().size(), before);
}

// At exit the request in flight is cut and no further one starts: with every answer
// stalled, the exit does not wait for the four (token and post, each on both hosts) a
// finished post would take, nor for the one on the wire.
TEST_F(PostSeriesTest, StoppingAtExitCutsTheRequestInFlight) {
  ASSERT_TRUE(sim.Start("[listener api]\naddress = 127.0.0.1\n[listener backup]\naddress = 127.0.0.2\n"
                        "[route POST /v3/user/client/token]\nstatus = 500\n"
                        "[route POST /v1/product/series]\ntext = {\"code\":0}\n"
                        "[fault]\nstall = 1\n"))
      << sim.Error();
  ServiceEndpoints e;
  e.api = sim.BaseUrl("api");
  e.apiFallback = sim.BaseUrl("backup");
  SetServiceEndpointsForTesting(e);

  QevMgr& mgr = QevMgr::Instance();
  mgr.StartSeriesPost("5037", kSign);
  for (int i = 0; i < 200 && sim.Requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(sim.Requests().size(), 1u);
  const auto start = std::chrono::steady_clock::now();
  mgr.StopBackgroundWork();
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(waited, 0.8);
  ASSERT_EQ(sim.Requests().size(), 1u);
  EXPECT_EQ(sim.Requests()[0].path, "/v3/user/client/token");
  EXPECT_NE(LogText().find("[WARN] post info stopped at exit.\n"), std::string::npos) << LogText();

  // Once the requests are allowed again (a test's next run), a post runs to its end.
  ResumeApiRequestsForTesting();
  mgr.StartSeriesPost("5037", kSign);
  mgr.WaitForBackgroundWork();
  EXPECT_EQ(sim.Requests().size(), 4u);  // the token on both hosts, then the post
}

}  // namespace
