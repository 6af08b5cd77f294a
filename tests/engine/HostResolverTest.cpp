// HostResolver: URL and answer parsing as tables, then resolution, HTTP-DNS and the probes
// against the loopback simulator. The system resolver and the DNS cache flush are injected;
// a made-up host name maps to loopback addresses whose listeners share one port, so that one
// URL reaches each of them.
#include "engine/HostResolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/HttpDns.h"
#include "engine/Sha256.h"
#include "platform/TextConv.h"
#include "shell/simpleLog.h"
#include "support/MakerSim.h"
#include "support/Sandbox.h"

namespace {

using ns_KDL::HostResolver;
using qevtest::MakerSim;
using qevtest::RecordedRequest;

// The made-up name that only the resolver injected by MapHost answers for; every simulator URL is
// built from it, so no test here depends on real name resolution.
constexpr const char* kHost = "pkg.test";

std::wstring W(const std::string& s) { return plat::Utf8ToWide(s); }

// Counts overlapping matches too, because each search restarts one character past the previous
// hit: "aaa" holds "aa" twice. The tests use it to check how many times a log line was written.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Parses through the code under test and adds a test failure naming the text when it is rejected,
// returning 0 then. The value keeps ParseIpv4Text's byte order, which the Ipv4 test below shows is
// network order.
uint32_t Ip(const std::string& text) {
  uint32_t value = 0;
  EXPECT_TRUE(ns_KDL::ParseIpv4Text(text, value)) << text;
  return value;
}

// A port nobody uses on 127.0.0.1 right now (0 when none could be had).
int FreePort() {
  // Binding to port 0 lets the kernel pick an unused port, which getsockname reads back before the
  // socket closes. The port is free only at that moment and another socket may take it before the
  // caller binds it, which is why StartCdn retries.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  // Both calls must succeed; if either fails, port stays 0 and callers treat 0 as "no port".
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// ---- Text handling ----

TEST(HostResolverUrl, SplitUrlKeysByNameAndProbesTheAddressOnTheSamePort) {
  // Each row gives a URL, whether SplitUrl accepts it, the lower-cased name used as the key, the
  // host and port exactly as written, and the URL that ProbeUrl builds for 10.1.2.3.
  struct Case {
    const wchar_t* url;
    bool ok;
    const wchar_t* name;
    const wchar_t* hostPort;  // the Host header
    const wchar_t* probe;     // with 10.1.2.3 in place of the host
  };
  // The name is lower-cased while the Host text keeps its case. User info, path and query survive
  // into the probe URL. An IPv6 literal loses its brackets in the name. An empty port stays in the
  // Host text but is dropped from the probe. Refused: an unclosed bracket, text after the bracket,
  // a non-numeric port, a port above 65535, and an empty host.
  const Case cases[] = {
      {L"http://CDN.Example:8080/x?y", true, L"cdn.example", L"CDN.Example:8080", L"http://10.1.2.3:8080/x?y"},
      {L"https://cdn.example/x", true, L"cdn.example", L"cdn.example", L"https://10.1.2.3/x"},
      {L"http://u:p@cdn.example:81/x", true, L"cdn.example", L"cdn.example:81", L"http://u:p@10.1.2.3:81/x"},
      {L"http://10.0.0.1:81/x", true, L"10.0.0.1", L"10.0.0.1:81", L"http://10.1.2.3:81/x"},
      {L"http://[::1]:80/x", true, L"::1", L"[::1]:80", L"http://10.1.2.3:80/x"},
      {L"http://cdn.example:/x", true, L"cdn.example", L"cdn.example:", L"http://10.1.2.3/x"},
      {L"http://[::1/x", false, L"", L"", L""},
      {L"http://[::1]x/x", false, L"", L"", L""},
      {L"http://cdn:http/x", false, L"", L"", L""},
      {L"http://cdn:65536/x", false, L"", L"", L""},
      {L"http://:80/x", false, L"", L"", L""},
      {L"http:///x", false, L"", L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::WideToUtf8(c.url));
    HostResolver::UrlParts parts;
    ASSERT_EQ(HostResolver::SplitUrl(c.url, parts), c.ok);
    // A refused URL leaves no parts worth comparing; the assertion above has already checked that
    // the result matches.
    if (!c.ok) continue;
    EXPECT_EQ(parts.name, c.name);
    EXPECT_EQ(parts.hostPort, c.hostPort);
    EXPECT_EQ(HostResolver::ProbeUrl(parts, "10.1.2.3"), c.probe);
  }
}

TEST(HostResolverContentLength, ReadsTheFinalAnswersLengthOnlyWhenItSucceeded) {
  struct Case {
    const char* name;
    std::string captured;
    int64_t length;
  };
  // Only the last response in the capture counts, and only when it succeeded and carries the
  // header itself. For a redirect followed by a 200, the 200's value (99) is used, not the 302's.
  // Blanks inside the value are skipped, so "1 2" reads as 12. INT64_MAX is the largest accepted
  // value, one more counts as overflow. Text after the blank line is body and is never read. Every
  // other row gives 0.
  const Case cases[] = {
      {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", 1234},
      {"after a redirect",
       "HTTP/1.1 302 Found\r\nContent-Length: 5\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", 99},
      {"lower-case name", "HTTP/2 200\r\ncontent-length: 77\r\n\r\n", 77},
      {"blanks anywhere", "HTTP/1.1 200 OK\r\nContent-Length:\t1 2 \r\n\r\n", 12},
      {"largest int64", "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n", INT64_MAX},
      {"body after the headers", "HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\nContent-Length: 5\n", 30},
      {"no length", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", 0},
      {"another header's name", "HTTP/1.1 200 OK\r\nX-Content-Length: 5\r\n\r\n", 0},
      {"zero", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 0},
      {"negative", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", 0},
      {"not a number", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", 0},
      {"overflow", "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\n", 0},
      {"empty value", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", 0},
      {"nothing received", "", 0},
      {"an error page's length", "HTTP/1.1 404 Not Found\r\nContent-Length: 345\r\n\r\n", 0},
      {"redirect to an error",
       "HTTP/1.1 302 Found\r\nContent-Length: 5\r\n\r\nHTTP/1.1 503 Busy\r\nContent-Length: 9\r\n\r\n", 0},
      {"a length before the final status line",
       "HTTP/1.1 301 Moved\r\nContent-Length: 5\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HostResolver::ReadContentLength(c.captured), c.length);
  }
}

TEST(HostResolverHttpDnsText, AnswerGivesTheQuotedIpv4Addresses) {
  using List = std::vector<std::string>;
  struct Case {
    const char* answer;
    List addresses;
  };
  // Only quoted IPv4 texts inside a bracketed list count, and blanks around tokens are allowed.
  // Bad or IPv6 entries are skipped while valid ones in the same list stay. Unquoted numbers, a
  // bare string, HTML and a truncated list all give an empty result.
  const Case cases[] = {
      {"[\"1.2.3.4\",\"5.6.7.8\"]", {"1.2.3.4", "5.6.7.8"}},
      {" [ \"1.2.3.4\" , \"5.6.7.8\" ]\n", {"1.2.3.4", "5.6.7.8"}},
      {"[\"9.9.9.9\"]", {"9.9.9.9"}},
      {"[]", {}},
      {"[\"\"]", {}},
      {"[\"999.1.1.1\",\"1.2.3.4\",\"x\",\"::1\"]", {"1.2.3.4"}},
      {"[1.2.3.4]", {}},
      {"\"1.2.3.4\"", {}},
      {"<html>error</html>", {}},
      {"[", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(ns_KDL::ParseHttpDnsAnswer(c.answer), c.addresses);
  }
}

TEST(HostResolverHttpDnsText, Ipv4TextIsStrictDottedQuadInNetworkOrder) {
  // Each valid text must come back unchanged after a parse and format round trip.
  const char* valid[] = {"0.0.0.0", "1.2.3.4", "10.0.0.1", "255.255.255.255", "127.0.0.15"};
  for (const char* text : valid) {
    SCOPED_TRACE(text);
    uint32_t value = 0;
    ASSERT_TRUE(ns_KDL::ParseIpv4Text(text, value));
    EXPECT_EQ(ns_KDL::FormatIpv4Text(value), text);
  }
  uint32_t value = 0;
  ASSERT_TRUE(ns_KDL::ParseIpv4Text("1.2.3.4", value));
  // Reading the stored bytes shows the first octet at the lowest address, so the value is in
  // network order whatever the host's endianness.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&value);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[3], 4);

  // "Strict" here means exactly four parts, no leading zeros, no empty or signed parts, no
  // surrounding blanks, and every part at most 255.
  const char* invalid[] = {"",         "1.2.3",    "1.2.3.4.5", "256.1.1.1", "01.2.3.4",  "1..2.3",
                           "1.2.3.4 ", " 1.2.3.4", "a.b.c.d",   "1.2.3.-4",  "1234.1.1.1"};
  for (const char* text : invalid) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ns_KDL::ParseIpv4Text(text, value));
  }
}

TEST(HostResolverHttpDnsText, HiddenTextLosesItsFillerBeforeDecoding) {
  struct Case {
    const char* stored;
    size_t filler;
    bool ok;
    const char* value;
  };
  // "aGVsbG8h" is "hello!".
  const Case cases[] = {
      {"aGVs##bG8h", 2, true, "hello!"},
      {"aGVsbG8h", 0, true, "hello!"},
      {"aGVs#bG8h", 0, false, ""},  // filler left in
      {"aGVs##bG8h", 1, false, ""},
      {"aGV", 2, false, ""},
      {"", 0, false, ""},
  };
  // The filler count tells how many filler characters to strip before decoding. The wrong count,
  // filler left in, text too short to decode, and empty text all fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // Starting from "stale" shows that a failed restore clears the output instead of leaving the
    // earlier value.
    std::string value = "stale";
    EXPECT_EQ(ns_KDL::RestoreHiddenText(c.stored, c.filler, value), c.ok);
    EXPECT_EQ(value, c.value);
  }
  // The built-in credentials must restore, with a non-empty secret. The two fields placed in the
  // HTTP-DNS query must pass the same check that query names pass.
  ns_KDL::HttpDnsCredentials credentials;
  ASSERT_TRUE(ns_KDL::RestoreHttpDnsCredentials(credentials));
  EXPECT_FALSE(credentials.secret.empty());
  for (const std::string* text : {&credentials.userId, &credentials.accessKey}) {
    EXPECT_TRUE(ns_KDL::IsQueryableHostName(*text)) << *text;  // sent unescaped in the query
  }
}

// ---- Against the simulator ----

class HostResolverTest : public ::testing::Test {
 protected:
  // HostResolver::Instance is one object shared by every test in the process, so each test starts
  // with a fresh log and a reset resolver.
  void SetUp() override {
    simpleLog::ResetForTesting();
    simpleLog::Create("engine.log");
    // The reset has to come before the injections below; done after them, it would undo them.
    Resolver().ResetForTesting();
    // Never the machine's resolver, cache or the real HTTP-DNS service.
    MapHost({});
    // The injected flusher counts cache flushes instead of touching the machine's cache, so
    // ClearHostCache can be checked by count.
    Resolver().SetCacheFlusherForTesting([this] { ++m_flushes; });
    // The only HTTP-DNS endpoint is a loopback port with no listener at that moment, so any query
    // the resolver makes outside the HTTP-DNS tests stays on this machine and gets no answer.
    Resolver().SetHttpDnsEndpointsForTesting({"http://127.0.0.1:" + std::to_string(FreePort())});
    // Bounds each request the resolver makes, so probes of addresses without a listener cannot
    // hold a test for long.
    Resolver().SetRequestTimeoutForTesting(3);
  }
  // The reset also drops the injected lambdas, which capture this and would otherwise outlive the
  // fixture.
  void TearDown() override {
    Resolver().ResetForTesting();
    simpleLog::ResetForTesting();
  }

  static HostResolver& Resolver() { return HostResolver::Instance(); }

  // kHost resolves to these addresses; other names do not resolve.
  void MapHost(std::vector<std::string> addresses) {
    // The lambda holds its own copy of the list, so a later MapHost replaces the resolver rather
    // than changing it. Each call increments m_resolverCalls, which tests read to see whether the
    // resolver was asked. Returning false for other names or an empty list is what makes QueryHost
    // fall through to HTTP-DNS.
    Resolver().SetSystemResolverForTesting([this, addresses](const std::string& name, std::vector<uint32_t>& found) {
      ++m_resolverCalls;
      if (name != kHost || addresses.empty()) return false;
      for (const auto& a : addresses) found.push_back(Ip(a));
      return true;
    });
  }

  // Listeners a1..aN on 127.0.0.1..N, all on one port, then body.
  bool StartCdn(int listeners, const std::string& body) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      m_port = FreePort();
      std::string text;
      for (int i = 1; i <= listeners; ++i) {
        text += "[listener a" + std::to_string(i) + "]\naddress = 127.0.0." + std::to_string(i) +
                "\nport = " + std::to_string(m_port) + "\n";
      }
      if (m_port != 0 && m_sim.Start(text + body)) return true;
    }
    ADD_FAILURE() << m_sim.Error();
    return false;
  }

  // The package on the listeners named.
  static std::string File(int64_t length, const std::string& listeners) {
    // One file section: generated content of the given length, a fixed seed, served only on the
    // listeners named in the string. For example, File(1000, " a1 a2") serves 1000 bytes on a1 and
    // a2.
    return "[file /pkg/app.bin]\ngenerate = " + std::to_string(length) + "\nseed = 3\nlisteners = " + listeners + "\n";
  }

  // The Host value every probe must carry: the name, not the address, plus the port.
  std::string HostPort() const { return std::string(kHost) + ":" + std::to_string(m_port); }
  std::wstring Url() const { return W("http://" + HostPort() + "/pkg/app.bin"); }
  // Tests save the log's size before acting and slice from it, so they see only the lines written
  // afterwards.
  std::string LogText() const { return m_box.ReadFile("/tmp/Corvane/QEV/engine.log"); }

  // Requests per local address.
  std::map<std::string, int> RequestsPerAddress() const {
    std::map<std::string, int> counts;
    // The local field is the listener's address:port that took the connection. Cutting it at the
    // colon leaves 127.0.0.N, so the counts are per resolved address.
    for (const RecordedRequest& r : m_sim.Requests()) ++counts[r.local.substr(0, r.local.find(':'))];
    return counts;
  }

  qevtest::Sandbox m_box;
  MakerSim m_sim;
  int m_port = 0;
  // Atomic because the injected lambdas may run on the threads started by the concurrency test.
  std::atomic<int> m_resolverCalls{0};
  std::atomic<int> m_flushes{0};
};

// InitHost probes each address for the file's length and groups addresses by the length they
// report. It keeps the largest group and records that group's length; a tie goes to the smaller
// length.
TEST_F(HostResolverTest, InitHostKeepsTheLargestAgreeingGroupAndRecordsItsLength) {
  struct Address {
    int listener;    // 127.0.0.N; 20 is an address nobody listens on
    int64_t length;  // 0: the listener has no such file (404 with length 0)
  };
  struct Case {
    const char* name;
    std::vector<Address> addresses;  // in set order
    int64_t size;
    std::vector<int> kept;
    std::vector<std::string> chosen;  // the "ulfs_max" lines, in order
  };
  // The third row shows the choice being tracked as probing goes on: 1000 leads with one vote,
  // then 2000 takes over with two, so two ulfs_max lines appear in that order. Failed probes are
  // removed only once some length has been agreed. When no length is found at all, nothing is
  // removed and the size is 0.
  const Case cases[] = {
      {"one of three serves another length",
       {{1, 1000}, {2, 1000}, {3, 2000}},
       1000,
       {1, 2},
       {"[INFO] ulfs_max=[1000], count=[2]"}},
      {"equal groups: the smaller length",
       {{1, 2000}, {2, 1000}, {3, 1000}, {4, 2000}},
       1000,
       {2, 3},
       {"[INFO] ulfs_max=[1000], count=[2]"}},
      {"a larger group of a larger length",
       {{1, 1000}, {2, 2000}, {3, 2000}},
       2000,
       {2, 3},
       {"[INFO] ulfs_max=[1000], count=[1]", "[INFO] ulfs_max=[2000], count=[2]"}},
      {"failed probes go once a length is agreed",
       {{1, 1000}, {2, 0}, {3, 1000}, {20, 0}},
       1000,
       {1, 3},
       {"[INFO] ulfs_max=[1000], count=[2]"}},
      {"no probe finds a length: all stay, size unknown", {{1, 0}, {20, 0}}, 0, {1, 20}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The resolver remembers the host and its length between rows, so each row starts from a
    // reset. The reset also clears the timeout, which is why it is set again.
    Resolver().ResetForTesting();
    Resolver().SetRequestTimeoutForTesting(3);
    std::map<int64_t, std::string> byLength;
    std::vector<std::string> addresses;
    for (const Address& a : c.addresses) {
      addresses.push_back("127.0.0." + std::to_string(a.listener));
      // Listeners are grouped by the length they serve, giving one file section per length. For
      // example, {1,1000},{2,1000},{3,2000} becomes {1000:" a1 a2", 2000:" a3"}. A length of 0
      // gets no file, so that listener has nothing at the path.
      if (a.length > 0) byLength[a.length] += " a" + std::to_string(a.listener);
    }
    std::string files;
    for (const auto& [length, listeners] : byLength) files += File(length, listeners);
    // Four listeners start in every row even when fewer are mapped; address 20 never has a
    // listener.
    ASSERT_TRUE(StartCdn(4, files));
    MapHost(addresses);
    const size_t logStart = LogText().size();

    ASSERT_TRUE(Resolver().InitHost(Url()));
    const std::string log = LogText().substr(logStart);

    EXPECT_EQ(Resolver().GetResolvedLength(Url()), c.size);
    std::vector<std::string> kept;
    for (const int n : c.kept) kept.push_back("127.0.0." + std::to_string(n));
    EXPECT_EQ(Resolver().GetAddressList(kHost), kept);
    std::string host, list;
    // Besides the host, GetDomainAddresses gives the kept addresses joined by commas, in set
    // order.
    EXPECT_TRUE(Resolver().GetDomainAddresses(Url(), host, list));
    EXPECT_EQ(host, kHost);
    std::string joined;
    for (const auto& k : kept) joined += (joined.empty() ? "" : ",") + k;
    EXPECT_EQ(list, joined);

    // Each resolved address gets exactly one "host ip" line, and exactly the dropped ones get one
    // "remove" line.
    for (const auto& address : addresses) {
      EXPECT_EQ(Count(log, "[INFO] host ip=[" + address + "]"), 1u) << log;
      const bool isKept = std::find(kept.begin(), kept.end(), address) != kept.end();
      EXPECT_EQ(Count(log, "[WARN] remove host ip=[" + address + "]"), isKept ? 0u : 1u) << log;
    }
    EXPECT_EQ(Count(log, "ulfs_max="), c.chosen.size()) << log;
    // Each expected line is searched for from where the previous one was found, which checks their
    // order as well as their presence.
    size_t at = 0;
    for (const auto& line : c.chosen) {
      at = log.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    }
    EXPECT_NE(log.find("[INFO] init host, vaild ip count=[" + std::to_string(kept.size()) + "]"), std::string::npos);

    // One HEAD where it gave a length; otherwise a GET after it. Always the URL's own host.
    const auto perAddress = RequestsPerAddress();
    for (const Address& a : c.addresses) {
      if (a.listener == 20) continue;
      const auto found = perAddress.find("127.0.0." + std::to_string(a.listener));
      // A listener that gave a length saw only the HEAD, so 1 request. One without the file saw
      // the HEAD and then the GET fallback, so 2.
      EXPECT_EQ(found == perAddress.end() ? 0 : found->second, a.length > 0 ? 1 : 2) << a.listener;
    }
    for (const RecordedRequest& r : m_sim.Requests()) {
      EXPECT_EQ(r.Header("Host"), HostPort());
      EXPECT_EQ(r.path, "/pkg/app.bin");
    }
  }
}

// Of the 15 addresses only the first ten listen. Probing stops after ten agree, so addresses 11 to
// 15 are never probed, never fail, and all 15 stay in the set.
TEST_F(HostResolverTest, ProbingStopsAtTenAgreeingAndUnprobedAddressesStay) {
  // Only the first ten listen: probing any further would fail and drop those addresses.
  std::string listeners;
  std::vector<std::string> addresses;
  for (int i = 1; i <= 15; ++i) {
    addresses.push_back("127.0.0." + std::to_string(i));
    if (i <= 10) listeners += " a" + std::to_string(i);
  }
  ASSERT_TRUE(StartCdn(10, File(4096, listeners)));
  MapHost(addresses);

  ASSERT_TRUE(Resolver().InitHost(Url()));
  const std::string log = LogText();
  EXPECT_EQ(Resolver().GetResolvedLength(Url()), 4096);
  EXPECT_EQ(Resolver().GetAddressList(kHost), addresses);
  EXPECT_EQ(Count(log, "[INFO] host ip=["), 10u) << log;
  EXPECT_EQ(Count(log, "[WARN] remove host ip="), 0u) << log;
  EXPECT_NE(log.find("[INFO] ulfs_max=[4096], count=[10]"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] init host, vaild ip count=[15]"), std::string::npos) << log;
  const auto perAddress = RequestsPerAddress();
  // Only the ten listening addresses saw a request, each exactly one HEAD, which shows that
  // probing stopped before the eleventh.
  EXPECT_EQ(perAddress.size(), 10u);
  for (const auto& [address, count] : perAddress) EXPECT_EQ(count, 1) << address;
}

TEST_F(HostResolverTest, ProbeSendsNoCacheHeadersAndFallsBackToGetWhenHeadHasNoLength) {
  // The fault makes every HEAD answer 405, so the length has to come from the GET that follows.
  ASSERT_TRUE(StartCdn(1, File(5000, "a1") + "[fault]\nmethod = HEAD\nstatus = 405\n"));
  const std::wstring probe = W("http://127.0.0.1:" + std::to_string(m_port) + "/pkg/app.bin");

  // The first call passes the name and port as the Host value. The second passes an empty one, and
  // its request carries the probe URL's own address instead, as checked below.
  EXPECT_EQ(Resolver().ProbeContentLength(probe, HostPort()), 5000);
  EXPECT_EQ(Resolver().ProbeContentLength(probe, ""), 5000);

  const auto requests = m_sim.Requests();
  ASSERT_EQ(requests.size(), 4u);
  // Each probe is a HEAD followed by a GET, so two probes give these four requests in this order.
  const char* methods[] = {"HEAD", "GET", "HEAD", "GET"};
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].method, methods[i]);
    EXPECT_EQ(requests[i].Header("Connection"), "close");
    EXPECT_EQ(requests[i].Header("Cache-Control"), "no-cache");
    EXPECT_EQ(requests[i].Header("Pragma"), "no-cache");
  }
  EXPECT_EQ(requests[0].Header("Host"), HostPort());
  EXPECT_EQ(requests[2].Header("Host"), "127.0.0.1:" + std::to_string(m_port));  // libcurl's own
}

TEST_F(HostResolverTest, LiteralHostsNeedNoResolver) {
  ASSERT_TRUE(StartCdn(2, File(700, "a2")));
  const std::wstring v4 = W("http://127.0.0.2:" + std::to_string(m_port) + "/pkg/app.bin");
  // An IPv4 literal becomes the only address without asking the resolver, and one successful HEAD
  // gives the length.
  ASSERT_TRUE(Resolver().InitHost(v4));
  EXPECT_EQ(Resolver().GetAddressList("127.0.0.2"), std::vector<std::string>{"127.0.0.2"});
  EXPECT_EQ(Resolver().GetResolvedLength(v4), 700);
  const auto requests = m_sim.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Host"), "127.0.0.2:" + std::to_string(m_port));

  // No IPv4 address for an IPv6 literal, and nothing to ask HTTP-DNS about.
  const std::wstring v6 = W("http://[::1]:" + std::to_string(m_port) + "/pkg/app.bin");
  // An IPv6 literal has no IPv4 address to keep and is not sent to the resolver or to HTTP-DNS, so
  // InitHost fails with "query host failed".
  EXPECT_FALSE(Resolver().InitHost(v6));
  EXPECT_FALSE(Resolver().HasHostAddresses(v6));
  EXPECT_EQ(m_resolverCalls.load(), 0);
  EXPECT_EQ(LogText().find("query httpdns"), std::string::npos) << LogText();
  EXPECT_NE(LogText().find("[ERROR] query host failed!"), std::string::npos);
}

TEST_F(HostResolverTest, InitHostRefusesUrlsWithoutAHost) {
  struct Case {
    std::wstring url;
    const char* line;
  };
  // Rows: an empty URL, no scheme, an empty host, and a name the injected resolver refuses. Each
  // fails with its own log line.
  const Case cases[] = {
      {L"", "[ERROR] init host url is empty.\n"},
      {L"pkg.test/pkg/app.bin", "[ERROR] parse url failed!\n"},
      {L"http:///pkg/app.bin", "[ERROR] parse url failed!\n"},
      {L"http://unknown.test/pkg/app.bin", "[ERROR] query host failed!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Offset into the log, so each row's line is searched for only among the lines that row wrote.
    const size_t logStart = LogText().size();
    EXPECT_FALSE(Resolver().InitHost(c.url));
    EXPECT_NE(LogText().find(c.line, logStart), std::string::npos) << LogText();
  }
}

TEST_F(HostResolverTest, ClearHostCacheResolvesAgainAndKeepsTheRecordedLength) {
  ASSERT_TRUE(StartCdn(2, File(1500, "a1 a2")));
  MapHost({"127.0.0.1", "127.0.0.2"});
  ASSERT_TRUE(Resolver().InitHost(Url()));
  ASSERT_EQ(Resolver().GetResolvedLength(Url()), 1500);

  // ClearHostCache runs the injected flusher once and forgets the addresses, but keeps the length
  // recorded for the URL.
  Resolver().ClearHostCache();
  EXPECT_EQ(m_flushes.load(), 1);
  EXPECT_FALSE(Resolver().HasHostAddresses(Url()));
  EXPECT_TRUE(Resolver().GetAddressList(kHost).empty());
  EXPECT_EQ(Resolver().GetResolvedLength(Url()), 1500);

  // The re-init's probes find nothing: the addresses and the earlier size stay.
  m_sim.Stop();
  const int callsBefore = m_resolverCalls.load();
  ASSERT_TRUE(Resolver().InitHost(Url()));
  // The re-init asks the resolver exactly once more, so the cleared addresses were not kept
  // anywhere.
  EXPECT_EQ(m_resolverCalls.load(), callsBefore + 1);
  EXPECT_EQ(Resolver().GetAddressList(kHost), (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
  EXPECT_EQ(Resolver().GetResolvedLength(Url()), 1500);
}

TEST_F(HostResolverTest, ConcurrentInitHostProbesOnceAndSharesTheResult) {
  ASSERT_TRUE(StartCdn(3, File(2500, "a1 a2 a3")));
  // The first resolution waits until every thread has asked, so that the others reach the
  // resolver too unless InitHost keeps them out.
  std::atomic<int> started{0};
  // The resolver blocks until all four threads have started and then sleeps 100 ms, so the other
  // threads call InitHost while the first is still resolving. One resolver call and three probe
  // requests in total show that they waited and reused that result.
  Resolver().SetSystemResolverForTesting([&](const std::string&, std::vector<uint32_t>& found) {
    ++m_resolverCalls;
    while (started.load() < 4) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const char* a : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) found.push_back(Ip(a));
    return true;
  });
  std::vector<std::thread> threads;
  std::atomic<int> succeeded{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      ++started;
      if (Resolver().InitHost(Url())) ++succeeded;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(succeeded.load(), 4);
  EXPECT_EQ(m_resolverCalls.load(), 1);
  EXPECT_EQ(m_sim.Requests().size(), 3u);
  EXPECT_TRUE(Resolver().HasHostAddresses(Url()));
  EXPECT_EQ(Resolver().GetResolvedLength(Url()), 2500);
}

// ---- HTTP-DNS ----

class HostResolverHttpDnsTest : public HostResolverTest {
 protected:
  // Two endpoints on their own ports; each answers for kHost with its text.
  bool StartDns(const std::string& first, const std::string& second, const std::string& extra = "") {
    const std::string text = "[listener dns1]\naddress = 127.0.0.2\n[listener dns2]\naddress = 127.0.0.3\n" +
                             Route("dns1", first) + Route("dns2", second) + extra;
    if (!m_sim.Start(text)) {
      ADD_FAILURE() << m_sim.Error();
      return false;
    }
    Resolver().SetHttpDnsEndpointsForTesting({m_sim.BaseUrl("dns1"), m_sim.BaseUrl("dns2")});
    return true;
  }
  static std::string Route(const std::string& listener, const std::string& answer) {
    // The route answers only requests whose query holds type=1, short=1 and name set to kHost.
    return "[route GET /resolve]\nlisteners = " + listener + "\nquery = type=1 short=1 name=" + kHost +
           "\ntext = " + answer + "\n";
  }
  int AskedOf(const std::string& listener) const {
    int n = 0;
    // Counts requests by the listener that received them; each comparison adds 1 or 0.
    for (const RecordedRequest& r : m_sim.Requests()) n += r.listener == listener;
    return n;
  }
};

TEST_F(HostResolverHttpDnsTest, QueryIsSignedWithTheAccountsCredentials) {
  ASSERT_TRUE(StartDns("[\"127.0.0.9\"]", "[]"));
  // The timestamp sent must fall between these two readings, taken in whole seconds around the
  // call.
  const auto before = static_cast<long long>(std::time(nullptr));
  EXPECT_EQ(Resolver().QueryHttpDns(kHost), std::vector<std::string>{"127.0.0.9"});
  const auto after = static_cast<long long>(std::time(nullptr));

  const auto requests = m_sim.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.version, "HTTP/1.0");
  EXPECT_EQ(r.path, "/resolve");
  std::vector<std::pair<std::string, std::string>> query;
  // Splits on '&' into name and value pairs, keeping their order and empty values. The loop runs
  // while begin is at most the size, so a trailing '&' would add an empty item and change the
  // count.
  for (size_t begin = 0; begin <= r.query.size();) {
    const size_t end = std::min(r.query.find('&', begin), r.query.size());
    const std::string item = r.query.substr(begin, end - begin);
    const size_t eq = item.find('=');
    query.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
    begin = end + 1;
  }
  ASSERT_EQ(query.size(), 7u) << r.query;
  // Parameter order is checked as well as the values.
  const char* names[] = {"type", "short", "uid", "ak", "name", "ts", "key"};
  for (size_t i = 0; i < query.size(); ++i) EXPECT_EQ(query[i].first, names[i]) << r.query;
  ns_KDL::HttpDnsCredentials credentials;
  ASSERT_TRUE(ns_KDL::RestoreHttpDnsCredentials(credentials));
  EXPECT_EQ(query[0].second, "1");
  EXPECT_EQ(query[1].second, "1");
  EXPECT_EQ(query[2].second, credentials.userId);
  EXPECT_EQ(query[3].second, credentials.accessKey);
  EXPECT_EQ(query[4].second, kHost);
  const std::string& ts = query[5].second;
  ASSERT_FALSE(ts.empty());
  ASSERT_EQ(ts.find_first_not_of("0123456789"), std::string::npos) << ts;
  EXPECT_GE(std::stoll(ts), before);
  EXPECT_LE(std::stoll(ts), after);
  // The key is the SHA-256 hex of the user id, secret, timestamp, host and access key, joined in
  // that order with nothing between them.
  EXPECT_EQ(query[6].second,
            ns_KDL::Sha256Hex(credentials.userId + credentials.secret + ts + kHost + credentials.accessKey));

  // A name that would change the query is not sent at all.
  EXPECT_TRUE(Resolver().QueryHttpDns(std::string(kHost) + "&name=x").empty());
  // An empty name is not sent either: the simulator still holds only the first request.
  EXPECT_TRUE(Resolver().QueryHttpDns("").empty());
  EXPECT_EQ(m_sim.Requests().size(), 1u);
}

TEST_F(HostResolverHttpDnsTest, SecondEndpointIsAskedOnlyWhenTheFirstGivesNothing) {
  // A limit far below the 5 of the stall fault, so the first endpoint's timeout comes quickly.
  Resolver().SetRequestTimeoutForTesting(1);
  using List = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string first;
    std::string faults;
    List addresses;
    int secondAsked;
  };
  const std::string second = "[\"127.0.0.8\",\"127.0.0.7\"]";
  // Any answer from the first endpoint, even an empty list, ends the query. A timeout, a dropped
  // connection, or a 200 with an empty body moves on to the second. A 503 fault with no listeners
  // named hits both, so the result is empty after asking each once.
  const Case cases[] = {
      {"first answers", "[\"127.0.0.5\"]", "", {"127.0.0.5"}, 0},
      {"first answers an empty list", "[]", "", {}, 0},
      {"first times out", "[\"127.0.0.5\"]", "[fault]\nlisteners = dns1\nstall = 5\n", {"127.0.0.8", "127.0.0.7"}, 1},
      {"first drops the connection",
       "[\"127.0.0.5\"]",
       "[fault]\nlisteners = dns1\nclose_after = 0\n",
       {"127.0.0.8", "127.0.0.7"},
       1},
      {"first answers an empty body",
       "[\"127.0.0.5\"]",
       "[fault]\nlisteners = dns1\nstatus = 200\n",
       {"127.0.0.8", "127.0.0.7"},
       1},
      {"both empty", "[\"127.0.0.5\"]", "[fault]\nstatus = 503\n", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row restarts the simulator with its own faults, so the request counts below start at
    // zero.
    ASSERT_TRUE(StartDns(c.first, second, c.faults));
    EXPECT_EQ(Resolver().QueryHttpDns(kHost), c.addresses);
    EXPECT_EQ(AskedOf("dns1"), 1);
    EXPECT_EQ(AskedOf("dns2"), c.secondAsked);
  }
}

TEST_F(HostResolverHttpDnsTest, QueryHostAsksHttpDnsOnlyWhenTheResolverHasNothing) {
  ASSERT_TRUE(StartDns("[\"127.0.0.9\",\"127.0.0.7\",\"127.0.0.9\"]", "[]"));

  // When the system resolver answers, HTTP-DNS is never asked.
  MapHost({"127.0.0.4"});
  ASSERT_TRUE(Resolver().QueryHost(W(kHost)));
  EXPECT_EQ(Resolver().GetAddressList(kHost), std::vector<std::string>{"127.0.0.4"});
  EXPECT_TRUE(m_sim.Requests().empty());

  // The resolver's answer replaces the set; without one HTTP-DNS fills it, once per address.
  Resolver().ClearHostCache();
  MapHost({});
  ASSERT_TRUE(Resolver().QueryHost(W(kHost)));
  // The first endpoint's three answers hold a duplicate. The set keeps two addresses in ascending
  // order, and the log gives 3 for the raw answer and 2 for the set.
  EXPECT_EQ(Resolver().GetAddressList(kHost), (std::vector<std::string>{"127.0.0.7", "127.0.0.9"}));
  EXPECT_EQ(AskedOf("dns1"), 1);
  const std::string log = LogText();
  EXPECT_NE(log.find("[INFO] query httpdns, host=[pkg.test], ip count=[3].\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] query host=[pkg.test], ip count=[2].\n"), std::string::npos) << log;
}

TEST_F(HostResolverHttpDnsTest, EmptyAnswerLeavesTheHostUnresolved) {
  // The first endpoint's empty list is final, so the second endpoint's address is never used, and
  // both QueryHost and InitHost fail.
  ASSERT_TRUE(StartDns("[]", "[\"127.0.0.9\"]"));
  EXPECT_FALSE(Resolver().QueryHost(W(kHost)));
  EXPECT_FALSE(Resolver().InitHost(W("http://pkg.test/pkg/app.bin")));
  const std::string log = LogText();
  EXPECT_NE(log.find("[INFO] query httpdns, host=[pkg.test], ip count=[0].\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] query host=[pkg.test], ip count=[0].\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR] query host failed!\n"), std::string::npos) << log;
  EXPECT_EQ(AskedOf("dns2"), 0);
  // Pre-filled values show that a failed lookup clears both outputs.
  std::string host = "x", list = "x";
  EXPECT_FALSE(Resolver().GetDomainAddresses(W("http://pkg.test/pkg/app.bin"), host, list));
  EXPECT_EQ(host + list, "");
}

}  // namespace
