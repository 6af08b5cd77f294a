// The bandwidth probe against a simulated content server: the ranged request it sends, the
// figure it computes when the transfer runs out of time, and the cases that measure nothing.
#include "services/BandwidthProbe.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/TextConv.h"
#include "shell/simpleLog.h"
#include "support/ClosedPort.h"
#include "support/MakerSim.h"
#include "support/Sandbox.h"

namespace {

class BandwidthProbeTest : public ::testing::Test {
 protected:
  qevtest::Sandbox box;
  qevtest::MakerSim sim;

  void SetUp() override {
    simpleLog::ResetForTesting();
    simpleLog::Create("probe.log");
    // A plain HTTP listener serves a 20,000,000-byte package and a 1000-byte one. The fault stalls
    // the package after 6,000,000 bytes, so a probe with a short time limit ends holding exactly
    // that many.
    ASSERT_TRUE(sim.Start("[listener cdn]\naddress = 127.0.0.1\n"
                          "[file /pkg/app.bin]\ngenerate = 20000000\n"
                          "[file /pkg/small.bin]\ngenerate = 1000\n"
                          "[fault]\npath = /pkg/app.bin\nstall_after = 6000000\nstall = 10\n"))
        << sim.Error();
  }
  void TearDown() override { simpleLog::ResetForTesting(); }
  // The probe takes a wide-string URL.
  std::wstring Url(const std::string& path) const { return plat::Utf8ToWide(sim.BaseUrl("cdn") + path); }
  std::string LogText() const { return box.ReadFile("/tmp/Corvane/QEV/probe.log"); }
};

TEST_F(BandwidthProbeTest, AProbeThatRunsOutOfTimeStillMeasures) {
  double elapsed = -1;
  int64_t bytes = -1;
  // 16 MB is asked as bytes 0 to 16·1048576−1 = 16777215. The 3-second limit ends the transfer
  // with curl code 28, yet the probe still reports 6,000,000 / elapsed / 1e6, about 2.0 at about 3
  // s.
  const double mbps = ProbeCdnBandwidth(Url("/pkg/app.bin"), 16, 3, elapsed, bytes);
  EXPECT_EQ(bytes, 6000000);
  EXPECT_GE(elapsed, 3.0);
  EXPECT_LT(elapsed, 3.5);
  EXPECT_DOUBLE_EQ(mbps, 6000000 / elapsed / 1e6);
  EXPECT_NEAR(mbps, 2.0, 0.1);
  EXPECT_NE(LogText().find("curl_code=[28]\n"), std::string::npos) << LogText();

  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].Header("Range"), "bytes=0-16777215");
  EXPECT_EQ(requests[0].Header("Connection"), "close");
}

// Asking for 1 MB from a 1000-byte file completes early, and that whole answer is measured.
TEST_F(BandwidthProbeTest, AWholeShortAnswerCounts) {
  double elapsed = -1;
  int64_t bytes = -1;
  EXPECT_GT(ProbeCdnBandwidth(Url("/pkg/small.bin"), 1, 5, elapsed, bytes), 0.0);
  EXPECT_EQ(bytes, 1000);
  EXPECT_NE(LogText().find("[INFO] ProbeCdnBandwidth, done, bytes=[1000], "), std::string::npos) << LogText();
}

// Bad parameters (empty URL, zero size, negative time), a refused connection (code 7) and an HTTP
// error page (code 22) all return 0.
TEST_F(BandwidthProbeTest, NothingMeasuredGivesZero) {
  qevtest::ClosedPort closed;
  const std::wstring refused = plat::Utf8ToWide("http://127.0.0.1:" + std::to_string(closed.Port()) + "/x");
  struct Case {
    const char* name;
    std::wstring url;
    int32_t sizeMb;
    int32_t timeS;
    const char* line;
  };
  const Case cases[] = {
      {"no address", L"", 4, 3, "[WARN] ProbeCdnBandwidth, invalid params, probe_size_mb=[4], max_probe_time_s=[3]"},
      {"no size", Url("/pkg/app.bin"), 0, 3, "[WARN] ProbeCdnBandwidth, invalid params, probe_size_mb=[0], max_probe_time_s=[3]"},
      {"no time", Url("/pkg/app.bin"), 4, -1, "[WARN] ProbeCdnBandwidth, invalid params, probe_size_mb=[4], max_probe_time_s=[-1]"},
      {"refused", refused, 4, 3, "[WARN] ProbeCdnBandwidth, curl failed, code=[7], elapsed_s=["},
      // An error page is not the package: its bytes measure nothing.
      {"missing file", Url("/pkg/none.bin"), 4, 3, "[WARN] ProbeCdnBandwidth, curl failed, code=[22], elapsed_s=["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double elapsed = -1;
    int64_t bytes = -1;
    EXPECT_EQ(ProbeCdnBandwidth(c.url, c.sizeMb, c.timeS, elapsed, bytes), 0.0);
    // In these cases the outputs keep their -1 values, so the probe does not write elapsed or
    // bytes when it measures nothing.
    EXPECT_EQ(elapsed, -1);
    EXPECT_EQ(bytes, -1);
    EXPECT_NE(LogText().find(c.line), std::string::npos) << LogText();
  }
}

}  // namespace
