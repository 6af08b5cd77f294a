// The API identity against two simulated hosts: the header sets line by line, the token
// exchange, and the fallback rule (one retry, decided by the first answer's JSON code alone,
// never remembered).
#include "services/ApiClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/ServiceEndpoints.h"
#include "shell/simpleLog.h"
#include "support/ClosedPort.h"
#include "support/MakerSim.h"
#include "support/Sandbox.h"

namespace {

using qevtest::RecordedRequest;

// The client serial sent as X-Client-Sn; the tests only compare it verbatim against what each
// header set and recorded request carries.
constexpr char kSign[] = "{0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9G}";

TEST(ApiHeadersTest, SetsHoldTheirLinesInOrder) {
  // Serial, product id, version and language, in that order, as the expected lines show: 5037
  // becomes X-Prod-Id and "zh-cn" becomes X-Lang.
  ApiIdentity who{kSign, 5037, "", "zh-cn"};
  HeaderLines common;
  // AddCommonHeaders appends to the lines it is given; starting from an empty set, its output is
  // the whole common set.
  AddCommonHeaders(common, who);
  const std::string key = std::string("X-App-Key: ") + kApiAppKey;
  const std::string sn = std::string("X-Client-Sn: ") + kSign;
  struct Case {
    const char* name;
    HeaderLines lines;
    HeaderLines expected;
  };
  const Case cases[] = {
      {"token",
       TokenRequestHeaders("5037", kSign, "2.1.0"),
       {"X-Client-Type: 1", "Content-Type: application/json", key, sn, "X-Prod-Id: 5037", "X-Prod-Ver: 2.1.0"}},
      {"common, empty version",
       common,
       {sn, "X-Client-Type: 1", key, "X-Prod-Id: 5037", "X-Lang: zh-cn", "X-Prod-Ver: 4.0.5.0"}},
      {"strategy", BearerHeaders("t1"), {"Authorization: Bearer t1"}},
      {"report", JsonReportHeaders("t1"), {"Authorization: Bearer t1", "Content-Type: application/json"}},
      {"upload, short", UploadHeaders("t1", nullptr), {"Authorization: Bearer t1", "Content-Type: multipart/form-data"}},
      {"upload, full",
       UploadHeaders("t1", &who),
       {"Authorization: Bearer t1", "Content-Type: multipart/form-data", key, "X-Client-Type: 1", "X-Lang: en-us", sn,
        "X-Prod-Id: 5037", "X-Prod-Ver: "}},
  };
  // Vector equality checks size, order and every line, so an extra, missing or reordered header
  // fails the case.
  for (const Case& c : cases) EXPECT_EQ(c.lines, c.expected) << c.name;
  // The token body is fixed JSON with no spaces, compared byte for byte; the same body is expected
  // on both hosts in the fallback tests.
  EXPECT_EQ(TokenRequestBody(),
            "{\"grant_type\":\"client_credentials\",\"app_secret\":\"Rw1Og4Ho0Ig4Pk7Sz1Ts1Se0As9Pn0Ho6B\"}");
}

// Success means the text parses as a JSON object whose code is the integer 0. A string "0", 0.5,
// -0.0, an integer too large to hold, cut JSON, HTML and an empty text all fail. A token is only a
// string under data in a successful answer, so a numeric access_token yields "" even though the
// answer succeeds.
TEST(ApiAnswerTest, OnlyAnIntegerCodeZeroIsSuccess) {
  struct Case {
    const char* text;
    bool success;
    const char* token;
  };
  const Case cases[] = {
      {"{\"code\":0,\"data\":{\"access_token\":\"abc\"}}", true, "abc"},
      {"{\"code\": 0, \"data\": {\"access_token\": \"abc\"}}", true, "abc"},
      {"{\"code\":0}", true, ""},
      {"{\"code\":0,\"data\":{\"access_token\":7}}", true, ""},
      {"{\"code\":1,\"data\":{\"access_token\":\"abc\"}}", false, ""},
      {"{\"code\":\"0\"}", false, ""},
      {"{\"code\":0.5}", false, ""},
      {"{\"code\":-0.0}", false, ""},
      {"{\"data\":{}}", false, ""},
      {"[0]", false, ""},
      {"{\"code\":0,\"data\":{\"access_tok", false, ""},
      {"<html>502</html>", false, ""},
      {"", false, ""},
      {"{\"code\":99999999999999999999999}", false, ""},
  };
  // Both functions are fed the same text, so a case checks that they agree on what counts as
  // success.
  for (const Case& c : cases) {
    EXPECT_EQ(IsApiSuccess(c.text), c.success) << c.text;
    EXPECT_EQ(AccessTokenOf(c.text), c.token) << c.text;
  }
}

// An API host and its fallback; each test gives their token answers.
class ApiClientTest : public ::testing::Test {
 protected:
  // The sandbox holds the log file and the trust root. The simulator serves both hosts, and the
  // closed port gives an address that refuses connections.
  qevtest::Sandbox box;
  qevtest::MakerSim sim;
  qevtest::ClosedPort closed;

  // A fresh log per test lets LogText see only this test's lines.
  void SetUp() override {
    simpleLog::ResetForTesting();
    simpleLog::Create("api.log");
  }
  // Endpoint overrides are reset so a test's hosts do not leak into later tests.
  void TearDown() override {
    ResetServiceEndpoints();
    simpleLog::ResetForTesting();
  }
  // first: the API host's extra scenario lines ("" for none: it answers 404); with
  // unreachable the API host points at a closed port.
  void Start(const std::string& apiRoutes, const std::string& fallbackRoutes, bool unreachable = false) {
    // Two TLS listeners on different loopback addresses, with the caller's routes appended. The
    // loops call Start once per case and expect per-case counts of 0 or 1, which relies on each
    // Start beginning with an empty request record.
    ASSERT_TRUE(sim.Start("[listener api]\naddress = 127.0.0.1\ntls = trusted\n"
                          "[listener backup]\naddress = 127.0.0.2\ntls = trusted\n" +
                          apiRoutes + fallbackRoutes))
        << sim.Error();
    // Both listeners use TLS, so the client must trust the simulator's certificates from the
    // sandbox root.
    ASSERT_TRUE(sim.TrustIn(box.Root()));
    ServiceEndpoints e;
    // When unreachable, the API host points at the closed port, so no request reaches the
    // simulator; that is why that case expects zero API requests.
    e.api = unreachable ? "https://127.0.0.1:" + std::to_string(closed.Port()) : sim.HttpsUrl("api");
    e.apiFallback = sim.HttpsUrl("backup");
    SetServiceEndpointsForTesting(e);
  }
  // A POST route bound to one listener; the lines set its answer (status, text, times).
  static std::string Route(const std::string& listener, const std::string& path, const std::string& lines) {
    return "[route POST " + path + "]\nlisteners = " + listener + "\n" + lines;
  }
  // A successful token answer with code 0 and the given token.
  static std::string Token(const std::string& listener, const std::string& token) {
    return Route(listener, "/v3/user/client/token",
                 "text = {\"code\":0,\"data\":{\"access_token\":\"" + token + "\",\"expires_in\":7200}}\n");
  }
  // Keeps recorded order, so index 1 is the second request that host received.
  std::vector<RecordedRequest> On(const std::string& listener) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : sim.Requests()) {
      if (r.listener == listener) out.push_back(r);
    }
    return out;
  }
  // The log lands under the sandbox, named as in SetUp.
  std::string LogText() const { return box.ReadFile("/tmp/Corvane/QEV/api.log"); }
};

// A successful first answer means exactly one request to the API host and none to the fallback.
TEST_F(ApiClientTest, TokenFromTheApiHostLeavesTheFallbackAlone) {
  Start(Token("api", "tok-A"), Token("backup", "tok-B"));
  EXPECT_EQ(GetAccessToken("5037", kSign, "2.1.0"), "tok-A");
  const auto api = On("api");
  ASSERT_EQ(api.size(), 1u);
  EXPECT_TRUE(On("backup").empty());

  const RecordedRequest& r = api[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v3/user/client/token");
  // The token exchange goes out as HTTP/1.0 and carries the token header set with no Authorization
  // line.
  EXPECT_EQ(r.version, "HTTP/1.0");
  EXPECT_EQ(r.body, TokenRequestBody());
  const std::pair<const char*, std::string> expected[] = {
      {"X-Client-Type", "1"}, {"Content-Type", "application/json"}, {"X-App-Key", kApiAppKey},
      {"X-Client-Sn", kSign}, {"X-Prod-Id", "5037"},                {"X-Prod-Ver", "2.1.0"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(r.Header(name), value) << name;
  EXPECT_FALSE(r.HasHeader("Authorization"));
}

// Every failure form, from transport to JSON code, leads to exactly one fallback request with the
// same body and headers.
TEST_F(ApiClientTest, AFailedFirstAnswerIsAskedOnceOfTheFallback) {
  struct Case {
    const char* name;
    std::string api;
    bool unreachable;
  };
  const Case cases[] = {
      {"unreachable", "", true},
      {"error page", Route("api", "/v3/user/client/token", "status = 502\ntext = <html>bad gateway</html>\n"), false},
      {"not JSON", Route("api", "/v3/user/client/token", "text = ok\n"), false},
      {"cut JSON", Route("api", "/v3/user/client/token", "text = {\"code\":0,\"data\":{\"access_token\":\"x\n"), false},
      {"non-zero code", Route("api", "/v3/user/client/token", "text = {\"code\":40100,\"msg\":\"denied\"}\n"), false},
      {"code as text", Route("api", "/v3/user/client/token", "text = {\"code\":\"0\",\"data\":{}}\n"), false},
      {"empty body", Route("api", "/v3/user/client/token", "text = \n"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.api, Token("backup", "tok-B"), c.unreachable);
    EXPECT_EQ(GetAccessToken("5037", kSign, "2.1.0"), "tok-B");
    // An unreachable host records nothing; every other failure form records its single attempt.
    EXPECT_EQ(On("api").size(), c.unreachable ? 0u : 1u);
    const auto backup = On("backup");
    ASSERT_EQ(backup.size(), 1u);
    EXPECT_EQ(backup[0].body, TokenRequestBody());
    EXPECT_EQ(backup[0].Header("X-Prod-Id"), "5037");
  }
  // The token exchange switches hosts without saying so.
  EXPECT_EQ(LogText().find("switch host domain"), std::string::npos);
}

// With the fallback failing too, there is no third attempt. The token is empty, and the fallback's
// raw answer appears in the error line.
TEST_F(ApiClientTest, AFailedFallbackGivesAnEmptyTokenWithItsAnswerInTheLog) {
  const std::string refusal = "{\"code\":40300,\"msg\":\"no\"}";
  Start("", Route("backup", "/v3/user/client/token", "text = " + refusal + "\n"));
  EXPECT_EQ(GetAccessToken("5037", kSign, "2.1.0"), "");
  EXPECT_EQ(On("backup").size(), 1u);
  EXPECT_NE(LogText().find("[ERROR] get token failed! result=[" + refusal + "].\n"), std::string::npos) << LogText();
}

// The first route has times = 1, so the API host answers code 500 once and then n:1. The first
// call falls back and gets n:2. The second call starts on the API host again and gets n:1, which
// gives counts of 2 and 1.
TEST_F(ApiClientTest, TheFallbackIsNotRemembered) {
  Start(Route("api", "/v1/product/series", "times = 1\ntext = {\"code\":500}\n") +
            Route("api", "/v1/product/series", "text = {\"code\":0,\"data\":{\"n\":1}}\n"),
        Route("backup", "/v1/product/series", "text = {\"code\":0,\"data\":{\"n\":2}}\n"));
  EXPECT_EQ(PostToApi("/v1/product/series", JsonReportHeaders("t"), "{}", HostSwitchNote::Logged),
            "{\"code\":0,\"data\":{\"n\":2}}");
  // The warning line comes from passing HostSwitchNote::Logged; the token exchange, by contrast,
  // logs nothing on a switch.
  EXPECT_NE(LogText().find("[WARN] switch host domain.\n"), std::string::npos);
  EXPECT_EQ(PostToApi("/v1/product/series", JsonReportHeaders("t"), "{}"), "{\"code\":0,\"data\":{\"n\":1}}");
  const auto api = On("api");
  ASSERT_EQ(api.size(), 2u);
  EXPECT_EQ(On("backup").size(), 1u);
  // The second API request carries the same bearer header and body as the first.
  EXPECT_EQ(api[1].Header("Authorization"), "Bearer t");
  EXPECT_EQ(api[1].body, "{}");
}

// With no API routes the API host answers 404, so the call falls back. The fallback's status 500
// body "busy" is returned as-is, without a success check.
TEST_F(ApiClientTest, TheFallbacksAnswerIsReturnedUnchecked) {
  Start("", Route("backup", "/v1/support/tickets", "status = 500\ntext = busy\n"));
  EXPECT_EQ(PostToApi("/v1/support/tickets", JsonReportHeaders("t"), "{}"), "busy");
  EXPECT_EQ(On("backup").size(), 1u);
}

// The common set appended after Content-Type still fills the empty version with 4.0.5.0.
TEST_F(ApiClientTest, RetentionTokenAsksTheApiHostAlone) {
  Start(Token("api", "tok-R"), Token("backup", "tok-B"));
  HeaderLines headers = {"Content-Type: application/json"};
  AddCommonHeaders(headers, ApiIdentity{kSign, 5037, "", "zh-cn"});
  EXPECT_EQ(RequestTokenOnApiHost(headers), "tok-R");
  const auto api = On("api");
  ASSERT_EQ(api.size(), 1u);
  EXPECT_EQ(api[0].Header("X-Prod-Ver"), "4.0.5.0");
  EXPECT_EQ(api[0].Header("X-Lang"), "zh-cn");

  // A failed answer (code 1) gives an empty token and never touches the fallback.
  Start(Route("api", "/v3/user/client/token", "text = {\"code\":1}\n"), Token("backup", "tok-B"));
  EXPECT_EQ(RequestTokenOnApiHost(headers), "");
  EXPECT_TRUE(On("backup").empty());
}

TEST_F(ApiClientTest, UploadCarriesTheIdentityAndFallsBackWithAWarning) {
  // The explicit length keeps all ten bytes as given.
  box.WriteFile("/tmp/report.zip", std::string("PK\x03\x04zipped", 10));
  const std::string file = box.Path("/tmp/report.zip");
  // The API host's code 1 forces the fallback, so both hosts must receive the full upload.
  Start(Route("api", "/v1/product/logs/report", "text = {\"code\":1}\n"),
        Route("backup", "/v1/product/logs/report", "text = {\"code\":0,\"data\":{\"id\":9}}\n"));
  const ApiIdentity who{kSign, 5037, "2.1.0", "zh-cn"};
  EXPECT_EQ(UploadFileToApi("/v1/product/logs/report", file, "tok", &who), "{\"code\":0,\"data\":{\"id\":9}}");
  EXPECT_NE(LogText().find("[WARN] switch host domain.\n"), std::string::npos);
  for (const char* host : {"api", "backup"}) {
    SCOPED_TRACE(host);
    const auto got = On(host);
    ASSERT_EQ(got.size(), 1u);
    const RecordedRequest& r = got[0];
    EXPECT_EQ(r.Header("Authorization"), "Bearer tok");
    // The multipart type gains a boundary, so only its prefix is checked.
    EXPECT_EQ(r.Header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u) << r.Header("Content-Type");
    EXPECT_EQ(r.Header("X-Lang"), "en-us");
    EXPECT_EQ(r.Header("X-Prod-Ver"), "2.1.0");
    EXPECT_EQ(r.Header("X-Client-Sn"), kSign);
    ASSERT_EQ(r.parts.size(), 1u);
    EXPECT_EQ(r.parts[0].name, "file");
    EXPECT_EQ(r.parts[0].filename, "report.zip");
    EXPECT_EQ(r.parts[0].content, std::string("PK\x03\x04zipped", 10));
  }

  // Identity off: only the short set.
  Start(Route("api", "/v1/product/logs/report", "text = {\"code\":0}\n"), "");
  // With a null identity only the short set is sent, so X-App-Key is absent; success on the first
  // host leaves the fallback untouched.
  EXPECT_EQ(UploadFileToApi("/v1/product/logs/report", file, "tok", nullptr), "{\"code\":0}");
  const auto shortSet = On("api");
  ASSERT_EQ(shortSet.size(), 1u);
  EXPECT_FALSE(shortSet[0].HasHeader("X-App-Key"));
  EXPECT_TRUE(On("backup").empty());
}

}  // namespace
