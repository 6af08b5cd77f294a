// The retention offer against a simulated API host: the token and header sets of both
// requests, what a query answer leaves in the offer, the apply result, and the e-mail check.
#include "reporting/RetentionService.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/CJsonObject.h"
#include "services/ServiceEndpoints.h"
#include "shell/simpleLog.h"
#include "support/MakerSim.h"
#include "support/Sandbox.h"

namespace {

using qevtest::RecordedRequest;

// Passed as the client sign and expected back unchanged as X-Client-Sn on every request.
constexpr char kSign[] = "{0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9G}";

TEST(ValidateEmailTest, Table) {
  struct Case {
    std::string text;
    int result;
  };
  // Results seen here: 0 valid, 1 empty, 2 malformed, 3 too long; a dot in the local part, a
  // domain without a dot, a doubled dot, a space, a trailing newline or a non-ASCII byte all give
  // 2.
  const Case cases[] = {
      {"", 1},
      {"user@example.com", 0},
      {"first_last-1@mail-box.co.uk", 0},
      {"user@localhost", 2},
      {"user@example.", 2},
      {"user@.com", 2},
      {"@example.com", 2},
      {"user@@example.com", 2},
      {"us er@example.com", 2},
      {"user.name@example.com", 2},
      {"user@example..com", 2},
      {"user@example.com\n", 2},
      {"us\xc3\xa9r@example.com", 2},
      {std::string(38, 'a') + "@example.com", 0},  // 50 characters
      {std::string(39, 'a') + "@example.com", 3},  // 51
  };
  for (const Case& c : cases) EXPECT_EQ(ValidateEmail(c.text), c.result) << c.text;
}

class RetentionServiceTest : public ::testing::Test {
 protected:
  qevtest::Sandbox box;
  qevtest::MakerSim sim;
  RetentionService service;

  void SetUp() override {
    simpleLog::ResetForTesting();
    simpleLog::Create("retention.log");
  }
  void TearDown() override {
    ResetServiceEndpoints();
    simpleLog::ResetForTesting();
  }
  // The API host with a token route and the given answers; the fallback must stay unused.
  void Start(const std::string& routes, const std::string& token = "tok-R") {
    const std::string tokenAnswer = token.empty() ? "{\"code\":401}" : "{\"code\":0,\"data\":{\"access_token\":\"" + token + "\"}}";
    ASSERT_TRUE(sim.Start("[listener api]\naddress = 127.0.0.1\n[listener backup]\naddress = 127.0.0.2\n"
                          "[route POST /v3/user/client/token]\nlisteners = api\ntext = " + tokenAnswer + "\n" +
                          routes))
        << sim.Error();
    ServiceEndpoints e;
    e.api = sim.BaseUrl("api");
    e.apiFallback = sim.BaseUrl("backup");
    SetServiceEndpointsForTesting(e);
  }
  static std::string Query(const std::string& answer) {
    // The route only matches a GET whose query string is version=4.5.14, so the last
    // QueryRetention argument must be that version.
    return "[route GET /v1/product/downloader/recovery]\nlisteners = api\nquery = version=4.5.14\ntext = " + answer +
           "\n";
  }
  std::vector<RecordedRequest> Requests(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : sim.Requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  std::string LogText() const { return box.ReadFile("/tmp/Corvane/QEV/retention.log"); }
  // Every request, the token exchanges included, carries this set; X-Lang here is zh-cn.
  static void ExpectCommonSet(const RecordedRequest& r, const std::string& version) {
    EXPECT_EQ(r.Header("X-Client-Sn"), kSign);
    EXPECT_EQ(r.Header("X-Client-Type"), "1");
    EXPECT_EQ(r.Header("X-App-Key"), kApiAppKey);
    EXPECT_EQ(r.Header("X-Prod-Id"), "5037");
    EXPECT_EQ(r.Header("X-Lang"), "zh-cn");
    EXPECT_EQ(r.Header("X-Prod-Ver"), version);
  }
};

TEST_F(RetentionServiceTest, QueryAndApplyCarryTheTokenAndTheCommonSet) {
  Start(Query("{\"code\":0,\"data\":{\"id\":9007199254740993,\"type\":2,\"tips\":{\"title\":\"Wait\",\"content\":"
              "\"A gift\"}}}") +
        "[route POST /v1/product/downloader/recovery/9007199254740993/apply]\nlisteners = api\n"
        "text = {\"code\":0,\"msg\":\"ok\"}\n");
  EXPECT_TRUE(service.QueryRetention(5037, "", kSign, "4.5.14"));
  // 9007199254740993 is one above 2^53, which a double cannot hold exactly, so this check shows
  // the id is kept as a 64-bit integer.
  EXPECT_EQ(service.OfferId(), 9007199254740993LL);
  EXPECT_EQ(service.OfferType(), 2);
  EXPECT_EQ(service.OfferTitle(), "Wait");
  EXPECT_EQ(service.OfferContent(), "A gift");
  // The apply path is built from the id the query left in the offer.
  EXPECT_EQ(service.ApplyRetention("user@example.com"), 0);

  const auto tokens = Requests("/v3/user/client/token");
  // No token is reused between the query and the apply.
  ASSERT_EQ(tokens.size(), 2u);  // one exchange per request
  for (const auto& t : tokens) {
    EXPECT_EQ(t.Header("Content-Type"), "application/json");
    ExpectCommonSet(t, "4.0.5.0");
  }
  const auto query = Requests("/v1/product/downloader/recovery");
  ASSERT_EQ(query.size(), 1u);
  EXPECT_EQ(query[0].method, "GET");
  // The query goes out as HTTP/1.0.
  EXPECT_EQ(query[0].version, "HTTP/1.0");
  EXPECT_EQ(query[0].Header("Authorization"), "Bearer tok-R");
  ExpectCommonSet(query[0], "4.0.5.0");

  const auto apply = Requests("/v1/product/downloader/recovery/9007199254740993/apply");
  ASSERT_EQ(apply.size(), 1u);
  EXPECT_EQ(apply[0].method, "POST");
  EXPECT_EQ(apply[0].Header("Authorization"), "Bearer tok-R");
  EXPECT_EQ(apply[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(apply[0].body, "{\"email\":\"user@example.com\"}");
  ExpectCommonSet(apply[0], "4.0.5.0");

  for (const auto& r : sim.Requests()) EXPECT_EQ(r.listener, "api");
  const std::string log = LogText();
  EXPECT_NE(log.find("[INFO] x-lang=[zh-cn]\n"), std::string::npos);
  EXPECT_NE(log.find("[INFO] query redeem request = " + sim.BaseUrl("api") +
                     "/v1/product/downloader/recovery?version=4.5.14\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[INFO] apply auth success.\n"), std::string::npos);
}

TEST_F(RetentionServiceTest, QueryAnswers) {
  struct Case {
    const char* name;
    std::string answer;
    bool result;
    int type;
    const char* title;
    const char* errorLine;
  };
  const Case cases[] = {
      {"null data", "{\"code\":0,\"data\":null}", false, 0, "", nullptr},
      {"no tips", "{\"code\":0,\"data\":{\"id\":4,\"type\":1}}", true, 1, "", nullptr},
      {"null tips", "{\"code\":0,\"data\":{\"id\":4,\"type\":3,\"tips\":null}}", true, 3, "", nullptr},
      {"refused", "{\"code\":40100,\"msg\":\"token\"}", false, 0, "", "[ERROR] query retention strategy failed! err=[40100].\n"},
      {"not JSON", "<html>", false, 0, "", "[ERROR] query retention strategy failed! err=[-1].\n"},
      {"cut", "{\"code\":0,\"data\":{\"id\":4,\"ty", false, 0, "", "[ERROR] query retention strategy failed! err=[-1].\n"},
      {"huge type", "{\"code\":0,\"data\":{\"id\":4,\"type\":99999999999999}}", true, 0, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(Query(c.answer));
    // A fresh service per case keeps one answer's offer from leaking into the next.
    RetentionService fresh;
    const size_t logStart = LogText().size();
    EXPECT_EQ(fresh.QueryRetention(5037, "2.1.0", kSign, "4.5.14"), c.result);
    EXPECT_EQ(fresh.OfferType(), c.type);
    EXPECT_EQ(fresh.OfferTitle(), c.title);
    const std::string log = LogText().substr(logStart);
    if (c.errorLine) {
      EXPECT_NE(log.find(c.errorLine), std::string::npos) << log;
    } else {
      // Answers that leave no offer but carry no error code, such as null data, log no error.
      EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
    }
  }
}

TEST_F(RetentionServiceTest, AFailedTokenStillSendsTheRequestWithAnEmptyBearer) {
  Start(Query("{\"code\":40100,\"msg\":\"bad token\"}") +
            "[route POST /v1/product/downloader/recovery/0/apply]\nlisteners = api\n"
            "text = {\"code\":40100,\"msg\":\"bad token\"}\n",
        "");
  EXPECT_FALSE(service.QueryRetention(5037, "2.1.0", kSign, "4.5.14"));
  // The failed query left the offer id at 0, so the apply goes to /recovery/0/apply and returns
  // the code from the answer.
  EXPECT_EQ(service.ApplyRetention("user@example.com"), 40100);
  const auto query = Requests("/v1/product/downloader/recovery");
  ASSERT_EQ(query.size(), 1u);
  EXPECT_EQ(query[0].Header("Authorization"), "Bearer");  // "Bearer " as sent; the record trims
  EXPECT_EQ(query[0].Header("X-Prod-Ver"), "2.1.0");
  EXPECT_NE(LogText().find("[ERROR] apply auth failed! err=[40100][bad token].\n"), std::string::npos) << LogText();
  for (const auto& r : sim.Requests()) EXPECT_EQ(r.listener, "api");
}

TEST_F(RetentionServiceTest, AnUnreadableApplyAnswerIsMinusOne) {
  Start("[route POST /v1/product/downloader/recovery/0/apply]\nlisteners = api\nstatus = 500\ntext = down\n");
  // A 500 status with a non-JSON body gives -1, and the logged message is empty.
  EXPECT_EQ(service.ApplyRetention("user@example.com"), -1);
  EXPECT_NE(LogText().find("[ERROR] apply auth failed! err=[-1][].\n"), std::string::npos) << LogText();
}

}  // namespace
