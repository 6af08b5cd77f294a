// The synchronous request helpers against maker-sim: what arrives on the simulator (method,
// version, header lines, body, form parts), what comes back (body without CR LF pairs,
// captured headers) and the result codes of refused, stalled and unreadable transfers.
#include "engine/HttpRequest.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/TextConv.h"
#include "shell/simpleLog.h"
#include "support/ClosedPort.h"
#include "support/MakerSim.h"
#include "support/Sandbox.h"

using ns_KDL::HttpFormDataRequest;
using ns_KDL::HttpRequest;

namespace {

constexpr long kLimit = 30;  // seconds; only the stall case runs into its limit

// api is plain http; secure is TLS with a trusted certificate; expired and stranger fail
// verification; named shares api's address over trusted TLS and is reached as localhost below.
// /downgrade redirects from https to api's plain http, /tofile to a file URL, and /moved to a
// relative path. /crlf has a CR LF pair inside its body. /stall waits 120 through the fault, well
// past kLimit.
const std::string kScenario =
    "[listener api]\n"
    "address = 127.0.0.1\n"
    "[listener secure]\n"
    "address = 127.0.0.2\n"
    "tls = trusted\n"
    "[listener expired]\n"
    "address = 127.0.0.3\n"
    "tls = expired\n"
    "[listener stranger]\n"
    "address = 127.0.0.4\n"
    "tls = self-signed\n"
    "[listener named]\n"
    "address = 127.0.0.1\n"
    "tls = trusted\n"
    "[route GET /downgrade]\n"
    "status = 302\n"
    "header = Location: ${url:api}/v1/answer\n"
    "[route GET /tofile]\n"
    "status = 302\n"
    "header = Location: file:///etc/passwd\n"
    "[route ANY /v1/answer]\n"
    "content_type = application/json\n"
    "header = X-Answer: 42\n"
    "text = {\"code\":0}\n"
    "[route GET /crlf]\n"
    "text = a\\r\\nb\n"
    "[route GET /moved]\n"
    "status = 302\n"
    "header = Location: /v1/answer\n"
    "[route GET /missing]\n"
    "status = 404\n"
    "text = gone\n"
    "[route POST /v1/upload]\n"
    "text = {\"code\":0}\\r\\n\n"
    "[route GET /stall]\n"
    "text = late\n"
    "[route GET /named*]\n"
    "text = named\n"
    "[fault]\n"
    "path = /stall\n"
    "stall = 120\n";

std::wstring W(const std::string& s) { return plat::Utf8ToWide(s); }

using qevtest::ClosedPort;

class HttpRequestTest : public ::testing::Test {
 protected:
  // A fresh simulator per test, so its request list starts empty. TrustIn installs what the
  // sandbox needs to verify the trusted listeners; the test that deletes ca.pem shows that file is
  // required.
  void SetUp() override {
    simpleLog::ResetForTesting();
    simpleLog::Create("engine.log");
    ASSERT_TRUE(sim.Start(kScenario)) << sim.Error();
    ASSERT_TRUE(sim.TrustIn(box.Root()));
  }
  void TearDown() override { simpleLog::ResetForTesting(); }

  bool Logged(const std::string& line) const {
    return box.ReadFile("/tmp/Corvane/QEV/engine.log").find(line) != std::string::npos;
  }
  std::wstring Url(const std::string& path) const { return W(sim.BaseUrl("api") + path); }

  qevtest::Sandbox box;
  qevtest::MakerSim sim;
};

// Each CR LF pair is removed, including a pair that only forms once an inner pair is gone. A lone
// CR or LF, the reversed LF CR and a trailing CR all stay.
TEST(RemoveCrLfTest, DropsEveryPairAndNothingElse) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"a\r\nb", "ab"},
      {"\r\n\r\n", ""},
      {"line one\r\nline two\r\n", "line oneline two"},
      {"\r\r\n\n", ""},  // the pair left after the inner one is dropped too
      {"a\rb\nc", "a\rb\nc"},
      {"\n\r", "\n\r"},
      {"end\r", "end\r"},
      {"\r\r\n", "\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(ns_KDL::RemoveCrLf(c.in), c.out);
  }
  // Many pairs: removing them one by one from the front would take minutes here.
  std::string many;
  for (int i = 0; i < 200000; ++i) many += "x\r\n";
  EXPECT_EQ(ns_KDL::RemoveCrLf(many), std::string(200000, 'x'));
}

TEST_F(HttpRequestTest, Methods_SendWhatTheCallerGave) {
  // Six bytes with CR LF and a NUL, built with an explicit length so the NUL is kept. The POST
  // body must arrive byte for byte, with Content-Length 6.
  const std::string binary("k=\r\n\0v", 6);
  const struct {
    const char* name;
    int method;
    bool http10;
    std::string body;
    const char* sentMethod;
    const char* sentVersion;
    const char* answer;
  } cases[] = {
      {"get", ns_KDL::HTTP_GET, false, "", "GET", "HTTP/1.1", "{\"code\":0}"},
      {"head", ns_KDL::HTTP_HEAD, false, "", "HEAD", "HTTP/1.1", ""},
      {"post", ns_KDL::HTTP_POST, false, "{\"pid\":5037}", "POST", "HTTP/1.1", "{\"code\":0}"},
      {"post 1.0", ns_KDL::HTTP_POST, true, binary, "POST", "HTTP/1.0", "{\"code\":0}"},
      {"empty post", ns_KDL::HTTP_POST, false, "", "POST", "HTTP/1.1", "{\"code\":0}"},
  };
  // X-Seq appears three times with another header between; all three must arrive, in the order
  // given.
  const std::vector<std::string> headers = {"X-Seq: 1", "Authorization: Bearer t1", "X-Seq: 2", "X-Seq: 3"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = sim.Requests().size();
    int code = -1;
    // The flags after the headers are HTTP/1.0 and header capture. A HEAD answer has no body, so
    // its expected text is empty.
    EXPECT_EQ(HttpRequest(c.method, Url("/v1/answer?pid=5037"), headers, c.http10, false, c.body, code, kLimit),
              c.answer);
    EXPECT_EQ(code, CURLE_OK);
    const auto reqs = sim.Requests();
    ASSERT_EQ(reqs.size(), before + 1);
    const auto& r = reqs.back();
    EXPECT_EQ(r.method, c.sentMethod);
    EXPECT_EQ(r.version, c.sentVersion);
    EXPECT_EQ(r.target, "/v1/answer?pid=5037");
    EXPECT_TRUE(r.body == c.body);
    if (c.method == ns_KDL::HTTP_POST) {
      EXPECT_EQ(r.Header("Content-Length"), std::to_string(c.body.size()));
    }
    EXPECT_EQ(r.Header("Authorization"), "Bearer t1");
    // The record keeps the order of lines with one name.
    std::vector<std::string> seq;
    for (const auto& [name, value] : r.headers) {
      if (name == "X-Seq") seq.push_back(value);
    }
    EXPECT_EQ(seq, (std::vector<std::string>{"1", "2", "3"}));
  }
}

// A header line containing CR LF is dropped whole, so neither of its halves reaches the server,
// while the other lines are still sent.
TEST_F(HttpRequestTest, HeaderLineWithLineBreakIsNotSent) {
  int code = -1;
  HttpRequest(ns_KDL::HTTP_GET, Url("/v1/answer"), {"X-Token: a\r\nX-Injected: b", "X-Kept: c"}, false, false, "",
              code, kLimit);
  EXPECT_EQ(code, CURLE_OK);
  const auto reqs = sim.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0].HasHeader("X-Token"));
  EXPECT_FALSE(reqs[0].HasHeader("X-Injected"));
  EXPECT_EQ(reqs[0].Header("X-Kept"), "c");
}

TEST_F(HttpRequestTest, Answers_BodyStatusAndRedirects) {
  const struct {
    const char* path;
    const char* body;
    size_t requests;
  } cases[] = {
      {"/crlf", "ab", 1},
      {"/missing", "gone", 1},  // an HTTP error is a finished transfer
      {"/moved", "{\"code\":0}", 2},
  };
  // An HTTP error still returns CURLE_OK with its body. /moved is followed, so it takes two
  // requests. /crlf loses its CR LF pair.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const size_t before = sim.Requests().size();
    int code = -1;
    EXPECT_EQ(HttpRequest(ns_KDL::HTTP_GET, Url(c.path), {}, false, false, "", code, kLimit), c.body);
    EXPECT_EQ(code, CURLE_OK);
    EXPECT_EQ(sim.Requests().size(), before + c.requests);
  }
}

// With capture on, the text holds the headers of every response, status line first, followed by
// the final body.
TEST_F(HttpRequestTest, CaptureHeaders_StatusLineFirstThenBody) {
  const struct {
    const char* path;
    int method;
    const char* firstLine;
    const char* body;
  } cases[] = {
      {"/v1/answer", ns_KDL::HTTP_GET, "HTTP/1.1 200", "{\"code\":0}"},
      {"/v1/answer", ns_KDL::HTTP_HEAD, "HTTP/1.1 200", ""},
      {"/crlf", ns_KDL::HTTP_GET, "HTTP/1.1 200", "ab"},
      {"/moved", ns_KDL::HTTP_GET, "HTTP/1.1 302", "{\"code\":0}"},  // every response's headers
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int code = -1;
    const std::string text = HttpRequest(c.method, Url(c.path), {}, false, true, "", code, kLimit);
    EXPECT_EQ(code, CURLE_OK);
    EXPECT_EQ(text.rfind(c.firstLine, 0), 0u) << text;
    // The last blank line ends the final response's headers, so for /moved the body follows the
    // 200's block, not the 302's.
    const size_t end = text.rfind("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << text;
    EXPECT_EQ(text.substr(end + 4), c.body);
    EXPECT_NE(text.find("\r\nContent-Length: "), std::string::npos);
  }
  int code = -1;
  const std::string redirected = HttpRequest(ns_KDL::HTTP_GET, Url("/moved"), {}, false, true, "", code, kLimit);
  // The redirected capture holds the final 200 status line after the 302 block, plus that
  // response's own X-Answer header.
  EXPECT_NE(redirected.find("\r\nHTTP/1.1 200"), std::string::npos) << redirected;
  EXPECT_NE(redirected.find("\r\nX-Answer: 42\r\n"), std::string::npos) << redirected;
}

TEST_F(HttpRequestTest, WideUrlIsSentAsUtf8) {
  int code = -1;
  // The two wide characters appended to the URL must reach the simulator as their UTF-8 bytes in
  // the recorded query.
  EXPECT_EQ(HttpRequest(ns_KDL::HTTP_GET, Url("/named?lang=") + L"\u4e2d\u6587", {}, false, false, "", code, kLimit),
            "named");
  EXPECT_EQ(code, CURLE_OK);
  const auto reqs = sim.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query, "lang=\xe4\xb8\xad\xe6\x96\x87");
}

TEST_F(HttpRequestTest, Https_ATrustedPeerAnswers) {
  // GET and POST over TLS to the trusted listener both return the body, and the header and POST
  // body both arrive.
  for (const int method : {ns_KDL::HTTP_GET, ns_KDL::HTTP_POST}) {
    SCOPED_TRACE(method);
    int code = -1;
    EXPECT_EQ(HttpRequest(method, W(sim.HttpsUrl("secure") + "/v1/answer"), {"X-Via: tls"}, false, false, "{}",
                          code, kLimit),
              "{\"code\":0}");
    EXPECT_EQ(code, CURLE_OK);
  }
  const auto reqs = sim.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].listener, "secure");
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].body, "{}");
  EXPECT_EQ(reqs[1].Header("X-Via"), "tls");
}

// Every peer that cannot prove itself fails like an unreachable host, with a line that names
// the address and why, and never sees the request.
TEST_F(HttpRequestTest, Https_PeersThatFailTheCheckAreRefused) {
  // The named listener's port reached through the name localhost, for which the check fails and
  // the logged reason names localhost.
  const std::string port = std::to_string(sim.Port("named"));
  const struct {
    const char* name;
    std::string base;
    const char* reason;
  } cases[] = {
      {"expired", sim.HttpsUrl("expired"), "expired"},
      {"self-signed", sim.HttpsUrl("stranger"), "self-signed"},
      {"another host name", "https://localhost:" + port, "localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const int method : {ns_KDL::HTTP_GET, ns_KDL::HTTP_POST}) {
      int code = -1;
      EXPECT_EQ(HttpRequest(method, W(c.base + "/v1/answer?secret=1"), {}, false, false, "{}", code, kLimit), "");
      EXPECT_EQ(code, CURLE_PEER_FAILED_VERIFICATION);
    }
    const std::string log = box.ReadFile("/tmp/Corvane/QEV/engine.log");
    // The logged URL drops the ?secret=1 query; 60 is libcurl's CURLE_PEER_FAILED_VERIFICATION.
    const std::string line = "[ERROR] curl request, peer not verified, url=[" + c.base + "/v1/answer], code=[60], reason=[";
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    // The reason is looked for only within that one log line.
    EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(c.reason), std::string::npos) << log.substr(at, 200);
    int code = -1;
    // The form upload is refused the same way, even when given the sandbox's CA file.
    EXPECT_EQ(HttpFormDataRequest(c.base + "/v1/upload", {}, box.Path("/etc/qev/ca.pem"), code), "");
    EXPECT_EQ(code, CURLE_PEER_FAILED_VERIFICATION);
  }
  EXPECT_TRUE(sim.Requests().empty());
}

// The sandbox's certificates are what makes the simulator trusted: without them its own
// authority is a stranger too.
TEST_F(HttpRequestTest, Https_WithoutTheSandboxCertificatesNothingIsTrusted) {
  // Deleting the sandbox's CA file leaves the trusted listener unverifiable as well.
  ASSERT_EQ(::unlink(box.Path("/etc/qev/ca.pem").c_str()), 0);
  int code = -1;
  EXPECT_EQ(HttpRequest(ns_KDL::HTTP_GET, W(sim.HttpsUrl("secure") + "/v1/answer"), {}, false, false, "", code, kLimit),
            "");
  EXPECT_EQ(code, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_TRUE(sim.Requests().empty());
}

// Only http and https, also after a redirect, and an https address never falls back to
// plain http.
TEST_F(HttpRequestTest, Redirects_StayOnHttpAndNeverDowngrade) {
  const struct {
    const char* name;
    std::wstring url;
    int code;
    size_t requests;
  } cases[] = {
      {"https to http", W(sim.HttpsUrl("secure") + "/downgrade"), CURLE_UNSUPPORTED_PROTOCOL, 1},
      {"http to file", Url("/tofile"), CURLE_UNSUPPORTED_PROTOCOL, 1},
      {"ftp", W("ftp://127.0.0.1:" + std::to_string(sim.Port("api")) + "/v1/answer"), CURLE_UNSUPPORTED_PROTOCOL, 0},
      {"http to http", Url("/moved"), CURLE_OK, 2},
  };
  // ftp is refused before any connection, so no request arrives. A redirect to file: or from https
  // to http is refused after the first request. A redirect from http to http is followed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = sim.Requests().size();
    int code = -1;
    const std::string body = HttpRequest(ns_KDL::HTTP_GET, c.url, {}, false, false, "", code, kLimit);
    EXPECT_EQ(code, c.code);
    // No content from the file: target may ever come back in the body.
    EXPECT_EQ(body.find("root:"), std::string::npos);
    EXPECT_EQ(sim.Requests().size(), before + c.requests);
  }
}

TEST_F(HttpRequestTest, RawBody_KeepsTheBytesAsReceived) {
  int code = -1;
  // The final true asks for the body as received, so the CR LF pair that the default removes
  // stays.
  EXPECT_EQ(HttpRequest(ns_KDL::HTTP_GET, Url("/crlf"), {}, false, false, "", code, kLimit, nullptr, true), "a\r\nb");
  EXPECT_EQ(code, CURLE_OK);
}

TEST_F(HttpRequestTest, Failures_GiveTheTransferCode) {
  // A port with no listener, so the connection is refused.
  ClosedPort closed;
  ASSERT_GT(closed.Port(), 0);
  const struct {
    const char* name;
    std::wstring url;
    long timeout;
    int code;
  } cases[] = {
      {"refused", W("http://127.0.0.1:" + std::to_string(closed.Port()) + "/v1/answer"), kLimit,
       CURLE_COULDNT_CONNECT},
      {"stalled", Url("/stall"), 1, CURLE_OPERATION_TIMEDOUT},
      {"not http", W("file:///etc/passwd"), kLimit, CURLE_UNSUPPORTED_PROTOCOL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int code = -1;
    EXPECT_EQ(HttpRequest(ns_KDL::HTTP_GET, c.url, {}, false, false, "", code, c.timeout), "");
    EXPECT_EQ(code, c.code);
    // Every failure also writes its transfer code to the log.
    EXPECT_TRUE(Logged("[ERROR] curl request, curl easy perform failed, code=[" + std::to_string(c.code) + "]."));
  }
}

TEST_F(HttpRequestTest, Threads_EachCallHasItsOwnTransfer) {
  constexpr int kThreads = 8;
  std::vector<std::string> answers(kThreads);
  std::vector<int> codes(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread sends its index as both a header and the body, so a transfer mixing data from
    // two calls would show up as a mismatch below.
    threads.emplace_back([&, i] {
      answers[i] = HttpRequest(ns_KDL::HTTP_POST, Url("/v1/answer"), {"X-Thread: " + std::to_string(i)}, false,
                               false, std::to_string(i), codes[i], kLimit);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(codes[i], CURLE_OK);
    EXPECT_EQ(answers[i], "{\"code\":0}");
  }
  const auto reqs = sim.Requests();
  ASSERT_EQ(reqs.size(), static_cast<size_t>(kThreads));
  for (const auto& r : reqs) EXPECT_EQ(r.Header("X-Thread"), r.body);
}

TEST_F(HttpRequestTest, FormData_UploadsTheFileAsOnePart) {
  // CR LF, LF, NUL, 0x01 and 0xff must arrive unchanged in the uploaded part.
  std::string content = "first line\r\nsecond line\n";
  content += std::string("\0\x01\xff", 3);
  box.WriteFile("/tmp/upload.log", content);
  const struct {
    const char* name;
    std::string base;
  } cases[] = {{"http", sim.BaseUrl("api")}, {"https", sim.HttpsUrl("secure")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = sim.Requests().size();
    int code = -1;
    // The upload is a POST over HTTP/1.0 with one part named "file", whose filename is the path's
    // last component. The query and header lines pass through.
    EXPECT_EQ(HttpFormDataRequest(c.base + "/v1/upload?pid=5037", {"X-Token: t1"}, box.Path("/tmp/upload.log"), code),
              "{\"code\":0}");
    EXPECT_EQ(code, CURLE_OK);
    const auto reqs = sim.Requests();
    ASSERT_EQ(reqs.size(), before + 1);
    const auto& r = reqs.back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.version, "HTTP/1.0");
    EXPECT_EQ(r.query, "pid=5037");
    EXPECT_EQ(r.Header("X-Token"), "t1");
    ASSERT_EQ(r.parts.size(), 1u);
    EXPECT_EQ(r.parts[0].name, "file");
    EXPECT_EQ(r.parts[0].filename, "upload.log");
    EXPECT_TRUE(r.parts[0].content == content);
  }
}

// A missing file fails with CURLE_READ_ERROR (26) before any connection is made, and a refused
// connection gives 7. Each has its own log line, and neither reaches the simulator.
TEST_F(HttpRequestTest, FormData_FailuresGiveTheTransferCode) {
  ClosedPort closed;
  ASSERT_GT(closed.Port(), 0);
  box.WriteFile("/tmp/upload.log", "log");
  const struct {
    const char* name;
    std::string url;
    std::string file;
    int code;
    std::string logged;
  } cases[] = {
      {"missing file", sim.BaseUrl("api") + "/v1/upload", box.Path("/tmp/none.log"), CURLE_READ_ERROR,
       "[ERROR] curl form data request, cannot read file=[" + box.Path("/tmp/none.log") + "], code=[26]."},
      {"refused", "http://127.0.0.1:" + std::to_string(closed.Port()) + "/v1/upload", box.Path("/tmp/upload.log"),
       CURLE_COULDNT_CONNECT, "[ERROR] curl form data request, curl easy perform failed, code=[7]."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int code = -1;
    EXPECT_EQ(HttpFormDataRequest(c.url, {}, c.file, code), "");
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(Logged(c.logged)) << c.logged;
  }
  EXPECT_TRUE(sim.Requests().empty());
}

}  // namespace
