// maker-sim against real clients: curl and raw loopback sockets. Each test starts the
// simulator with its own scenario and checks the bytes on the wire and what it recorded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Base64.h"
#include "support/MakerSim.h"
#include "support/Sandbox.h"

namespace {

using qevtest::MakerSim;
using qevtest::RecordedRequest;

// Fixed absolute paths, so the tests run these clients without any PATH lookup.
constexpr const char* kCurl = "/usr/bin/curl";
constexpr const char* kOpenSsl = "/usr/bin/openssl";
// These must match generate and seed in kPackage, so that Expected rebuilds the bytes the
// simulator serves for /pkg/app.bin.
constexpr uint64_t kSize = 100000;
constexpr uint64_t kSeed = 7;

// Two plain HTTP listeners on separate loopback addresses. StartWith puts them in front of every
// scenario, so each test can send to one or two.
const std::string kListeners =
    "[listener one]\n"
    "address = 127.0.0.1\n"
    "[listener two]\n"
    "address = 127.0.0.2\n";

const std::string kPackage =
    "[file /pkg/app.bin]\n"
    "generate = 100000\n"
    "seed = 7\n";

// The bytes of /pkg/app.bin at an offset, from the same generator the simulator uses with kSeed.
// For example, Expected(99990, 10) is the last ten bytes of the package.
std::string Expected(uint64_t offset, size_t length) { return MakerSim::GeneratedBytes(kSeed, offset, length); }

// exitCode is curl's own exit code, and status is the code printed through -w. headers is the raw
// text -D wrote and body is the file -o wrote; both are empty when nothing arrived.
struct CurlResult {
  int exitCode = -1;
  int status = 0;
  std::string headers;
  std::string body;

  // Value of a header of the last response, name without regard to case; "" when absent.
  std::string Header(const std::string& name) const {
    // Lowercasing a copy keeps every offset the same as in headers, so the value is cut from the
    // original text with its case intact.
    std::string lower = headers;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The leading newline anchors the match at the start of a line, so a name cannot match inside
    // another header's name or value. rfind takes the last occurrence, so when several responses
    // are in the text, the last one wins.
    std::string key = "\n" + name + ":";
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.rfind(key);
    if (at == std::string::npos) return "";
    size_t b = at + key.size();
    while (b < headers.size() && headers[b] == ' ') ++b;
    // A value ends at the CR of its CRLF; without one, the rest of the text is taken.
    const size_t e = headers.find('\r', b);
    return headers.substr(b, e == std::string::npos ? std::string::npos : e - b);
  }
};

class MakerSimTest : public ::testing::Test {
 protected:
  CurlResult Curl(const std::vector<std::string>& options, const std::string& url) {
    const std::string headerFile = m_box.Path("curl-headers");
    const std::string bodyFile = m_box.Path("curl-body");
    // Removing both files first keeps a run that writes nothing from showing the previous call's
    // headers or body.
    std::remove(headerFile.c_str());
    std::remove(bodyFile.c_str());
    // -q ignores any curl config file, and --noproxy * keeps loopback requests away from
    // configured proxies. -w prints only the status code to stdout, because the body goes to a
    // file.
    std::vector<std::string> argv = {kCurl, "-q", "-s", "--noproxy", "*", "-D", headerFile, "-o", bodyFile,
                                     "-w", "%{http_code}"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(url);
    const auto run = qevtest::RunProgram(argv, {}, 60000);
    CurlResult r;
    r.exitCode = run.exitCode;
    // curl prints 000 when it got no response, and atoi turns that into status 0.
    r.status = std::atoi(run.out.c_str());
    r.headers = m_box.ReadFile("curl-headers");
    r.body = m_box.ReadFile("curl-body");
    return r;
  }

  // The result is returned so callers can ASSERT on it, while the EXPECT records the simulator's
  // error text when starting fails.
  bool StartWith(const std::string& blocks) {
    const bool ok = m_sim.Start(kListeners + blocks);
    EXPECT_TRUE(ok) << m_sim.Error();
    return ok;
  }

  std::string Url(const std::string& listener, const std::string& path) { return m_sim.BaseUrl(listener) + path; }

  qevtest::Sandbox m_box;
  MakerSim m_sim;
};

// One client connection over a raw loopback socket.
class RawConnection {
 public:
  // address is "host:port", and the port is read after the last colon. On a bad host or a refused
  // connect, m_fd stays -1, so Send returns false and Receive returns nothing.
  explicit RawConnection(const std::string& address) {
    const size_t colon = address.rfind(':');
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::atoi(address.c_str() + colon + 1)));
    if (inet_pton(AF_INET, address.substr(0, colon).c_str(), &sa.sin_addr) != 1) return;
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
      close(m_fd);
      m_fd = -1;
    }
  }
  ~RawConnection() {
    if (m_fd >= 0) close(m_fd);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // MSG_NOSIGNAL keeps a connection the peer closed from raising SIGPIPE, and a partial send
  // counts as failure.
  bool Send(const std::string& request) {
    return m_fd >= 0 && send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                            static_cast<ssize_t>(request.size());
  }
  // Reads until the server closes (bounded by a 10 s silence), or, when stopAt is given,
  // until that many bytes arrived.
  std::string Receive(size_t stopAt = SIZE_MAX) {
    std::string got;
    char buf[65536];
    while (m_fd >= 0 && got.size() < stopAt) {
      pollfd p{m_fd, POLLIN, 0};
      // poll gives 0 after 10 s without data, which ends the loop with whatever has arrived.
      if (poll(&p, 1, 10000) <= 0) break;
      // Reading no more than the bytes still wanted means Receive(n) never consumes bytes of a
      // later response on a kept-alive connection.
      const ssize_t n = recv(m_fd, buf, std::min(sizeof(buf), stopAt - got.size()), 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int m_fd = -1;
};

// Sends one request over a fresh connection and returns every byte received until the
// server closes it.
std::string RawExchange(const std::string& address, const std::string& request) {
  // Receive runs until the server closes the connection or 10 s pass in silence. Requests that
  // should end at once therefore send Connection: close, unless a fault makes the server close.
  RawConnection c(address);
  return c.Send(request) ? c.Receive() : std::string();
}

// Everything after the first blank line; empty when the head never ended.
std::string BodyOf(const std::string& response) {
  const size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// Keeps the CRLF of the last header line, so a search for "Name: value\r\n" also matches that
// line.
std::string HeadOf(const std::string& response) { return response.substr(0, response.find("\r\n\r\n") + 2); }

// --- content delivery -------------------------------------------------------------------

TEST_F(MakerSimTest, Head_ReportsLengthAndRanges) {
  // One length comes from generate and one from a file in the simulator's folder, so HEAD is
  // checked for both kinds of content.
  std::string text(12345, 'x');
  {
    // The inner scope closes and flushes the stream before the simulator opens the file.
    std::ofstream out(m_sim.Folder() + "/text.bin", std::ios::binary);
    out << text;
  }
  ASSERT_TRUE(StartWith(kPackage + "[file /pkg/text.bin]\nsource = text.bin\n"));
  for (const auto& [path, size] : std::vector<std::pair<std::string, std::string>>{{"/pkg/app.bin", "100000"},
                                                                                     {"/pkg/text.bin", "12345"}}) {
    SCOPED_TRACE(path);
    const auto r = Curl({"-I"}, Url("one", path));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Length"), size);
    EXPECT_EQ(r.Header("Accept-Ranges"), "bytes");
    // A raw HEAD shows that nothing follows the headers on the wire, which curl -I does not
    // report.
    const std::string raw = RawExchange(m_sim.Address("one"), "HEAD " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(raw.find("Content-Length: " + size + "\r\n"), std::string::npos) << raw;
    EXPECT_TRUE(BodyOf(raw).empty());
  }
}

TEST_F(MakerSimTest, Get_ServesGeneratedAndFileBytes) {
  std::string bytes;
  // 70000 bytes whose pattern keeps changing, so serving from a wrong offset changes the
  // comparison.
  for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>(i * 31 + (i >> 8)));
  {
    std::ofstream out(m_sim.Folder() + "/data.bin", std::ios::binary);
    out << bytes;
  }
  ASSERT_TRUE(StartWith(kPackage + "[file /data.bin]\nsource = data.bin\n"));
  const auto gen = Curl({}, Url("one", "/pkg/app.bin"));
  EXPECT_EQ(gen.exitCode, 0);
  EXPECT_EQ(gen.status, 200);
  EXPECT_EQ(gen.Header("Content-Type"), "application/octet-stream");
  EXPECT_TRUE(gen.body == Expected(0, kSize));
  const auto file = Curl({}, Url("two", "/data.bin"));
  EXPECT_EQ(file.status, 200);
  EXPECT_TRUE(file.body == bytes);
}

TEST_F(MakerSimTest, GenerateMode_WritesTheSameStream) {
  // --generate with size and seed writes the stream to stdout. It uses kSeed, so the output must
  // equal the first 4099 bytes served.
  const auto run = qevtest::RunProgram({qevtest::BinPath("maker-sim"), "--generate", "4099", "7"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.out == Expected(0, 4099));
}

struct RangeCase {
  const char* range;
  int status;
  const char* contentRange;
  uint64_t first;
  uint64_t length;
};

TEST_F(MakerSimTest, Get_AnswersRanges) {
  const RangeCase cases[] = {
      {"bytes=0-99", 206, "bytes 0-99/100000", 0, 100},
      {"bytes=12345-23456", 206, "bytes 12345-23456/100000", 12345, 11112},
      {"bytes=99990-", 206, "bytes 99990-99999/100000", 99990, 10},
      {"bytes=99990-500000", 206, "bytes 99990-99999/100000", 99990, 10},
      {"bytes=0-", 206, "bytes 0-99999/100000", 0, 100000},
      {"bytes=99999-99999", 206, "bytes 99999-99999/100000", 99999, 1},
      {"bytes=-300", 206, "bytes 99700-99999/100000", 99700, 300},
      {"bytes=100000-", 416, "bytes */100000", 0, 0},
      {"bytes=100000-100010", 416, "bytes */100000", 0, 0},
      {"bytes=7000000-", 416, "bytes */100000", 0, 0},
  };
  ASSERT_TRUE(StartWith(kPackage));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const auto r = Curl({"-H", std::string("Range: ") + c.range}, Url("one", "/pkg/app.bin"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.Header("Content-Range"), c.contentRange);
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(c.length));
    EXPECT_TRUE(r.body == Expected(c.first, c.length));
  }
}

// A zero-byte file has no first byte, so even 0- cannot be satisfied, while an unranged GET still
// gets 200.
TEST_F(MakerSimTest, Get_EmptyFileRangeIsUnsatisfiable) {
  ASSERT_TRUE(StartWith("[file /empty]\ntext =\n"));
  const auto whole = Curl({}, Url("one", "/empty"));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.Header("Content-Length"), "0");
  const auto ranged = Curl({"-r", "0-"}, Url("one", "/empty"));
  EXPECT_EQ(ranged.status, 416);
  EXPECT_EQ(ranged.Header("Content-Range"), "bytes */0");
}

TEST_F(MakerSimTest, Get_KeptAliveConnectionServesSeveralRequests) {
  ASSERT_TRUE(StartWith(kPackage));
  RawConnection c(m_sim.Address("one"));
  ASSERT_TRUE(c.Send("GET /pkg/app.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\n\r\n"));
  std::string first;
  // Reading one byte at a time stops exactly at the end of the first response, so no byte of the
  // second is consumed. The loop ends once the head and the ten body bytes are in, or when nothing
  // more arrives.
  while (first.find("\r\n\r\n") == std::string::npos || BodyOf(first).size() < 10) {
    const std::string more = c.Receive(1);
    if (more.empty()) break;
    first += more;
  }
  EXPECT_TRUE(BodyOf(first) == Expected(0, 10));
  ASSERT_TRUE(c.Send("GET /pkg/app.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=10-19\r\nConnection: close\r\n\r\n"));
  const std::string second = c.Receive();
  EXPECT_EQ(second.rfind("HTTP/1.1 206", 0), 0u) << second;
  EXPECT_TRUE(BodyOf(second) == Expected(10, 10));
  // Both requests on the one connection are recorded.
  EXPECT_EQ(m_sim.Requests().size(), 2u);
}

// --- faults -----------------------------------------------------------------------------

TEST_F(MakerSimTest, Fault_CloseAfterBytesCutsTheBody) {
  // close_after counts body bytes from the start of what is sent. The ranged request from 500
  // therefore gets bytes 500 to 4499 before the cut, while its Content-Range still announces the
  // full range.
  ASSERT_TRUE(StartWith(kPackage + "[fault]\npath = /pkg/app.bin\nclose_after = 4000\n"));
  const auto r = Curl({}, Url("one", "/pkg/app.bin"));
  EXPECT_EQ(r.exitCode, 18);  // partial file
  EXPECT_EQ(r.Header("Content-Length"), "100000");
  EXPECT_TRUE(r.body == Expected(0, 4000));
  const std::string raw =
      RawExchange(m_sim.Address("one"), "GET /pkg/app.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=500-\r\n\r\n");
  EXPECT_NE(HeadOf(raw).find("Content-Range: bytes 500-99999/100000"), std::string::npos);
  EXPECT_TRUE(BodyOf(raw) == Expected(500, 4000));
}

TEST_F(MakerSimTest, Fault_CloseAfterZeroSendsOnlyHeaders) {
  // Without path or listeners, the fault applies to every request on every listener.
  ASSERT_TRUE(StartWith(kPackage + "[fault]\nclose_after = 0\n"));
  const std::string raw = RawExchange(m_sim.Address("two"), "GET /pkg/app.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(raw.rfind("HTTP/1.1 200", 0), 0u) << raw;
  EXPECT_TRUE(BodyOf(raw).empty());
}

TEST_F(MakerSimTest, Fault_StallBeforeHeadersTimesTheClientOut) {
  // A 120 s stall is far beyond the one second curl is allowed.
  ASSERT_TRUE(StartWith(kPackage + "[fault]\nstall = 120\n"));
  const auto r = Curl({"--max-time", "1"}, Url("one", "/pkg/app.bin"));
  EXPECT_EQ(r.exitCode, 28);  // operation timed out
  EXPECT_TRUE(r.headers.empty());
  EXPECT_TRUE(r.body.empty());
  // The request was recorded before the answer began.
  const auto reqs = m_sim.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/pkg/app.bin");
  // A stall does not hold up the stop.
  m_sim.Stop();
  EXPECT_EQ(m_sim.ExitCode(), 0);
}

TEST_F(MakerSimTest, Fault_StallAfterBytesKeepsWhatWasSent) {
  // stall_after counts body bytes, so with range 1000- the client holds 1000 to 3999 when it times
  // out.
  ASSERT_TRUE(StartWith(kPackage + "[fault]\nstall = 120\nstall_after = 3000\n"));
  const auto r = Curl({"--max-time", "1", "-r", "1000-"}, Url("one", "/pkg/app.bin"));
  EXPECT_EQ(r.exitCode, 28);
  EXPECT_EQ(r.status, 206);
  EXPECT_TRUE(r.body == Expected(1000, 3000));
}

TEST_F(MakerSimTest, Fault_ShortStallThenTheWholeBody) {
  // stall takes fractions of a second, and a stall this short ends before any client timeout, so
  // the whole body arrives.
  ASSERT_TRUE(StartWith(kPackage + "[fault]\nstall = 0.2\nstall_after = 10\n"));
  const auto r = Curl({}, Url("one", "/pkg/app.bin"));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.body == Expected(0, kSize));
}

TEST_F(MakerSimTest, Fault_IgnoreRangeAnswersWholeBody) {
  // An ignored range gets a plain 200 with the full length and no Content-Range, as from a server
  // without ranges.
  ASSERT_TRUE(StartWith(kPackage + "[fault]\nignore_range = yes\n"));
  const auto r = Curl({"-r", "5000-5999"}, Url("one", "/pkg/app.bin"));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Range"), "");
  EXPECT_EQ(r.Header("Content-Length"), "100000");
  EXPECT_TRUE(r.body == Expected(0, kSize));
}

TEST_F(MakerSimTest, Fault_ShiftRangeServesAndAnnouncesALaterRange) {
  // The shift moves the start by 1000 and keeps the length, so 5000-5999 becomes 6000-6999. For
  // 99500- the shifted start lies past the content and is clamped to the last byte, 99999.
  ASSERT_TRUE(StartWith(kPackage + "[fault]\nshift_range = 1000\n"));
  const auto r = Curl({"-r", "5000-5999"}, Url("one", "/pkg/app.bin"));
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.Header("Content-Range"), "bytes 6000-6999/100000");
  EXPECT_TRUE(r.body == Expected(6000, 1000));
  const auto tail = Curl({"-r", "99500-"}, Url("one", "/pkg/app.bin"));  // clamped to the content
  EXPECT_EQ(tail.Header("Content-Range"), "bytes 99999-99999/100000");
  const auto whole = Curl({}, Url("one", "/pkg/app.bin"));  // no range, nothing to shift
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == Expected(0, kSize));
}

TEST_F(MakerSimTest, Fault_RangeKeyPicksRequestsByTheirRangeHeader) {
  // A server without ranges: every ranged request is refused, plain ones are served.
  ASSERT_TRUE(StartWith(kPackage + "[fault]\nrange = yes\nstatus = 416\n"));
  EXPECT_EQ(Curl({"-r", "0-"}, Url("one", "/pkg/app.bin")).status, 416);
  const auto plain = Curl({}, Url("one", "/pkg/app.bin"));
  EXPECT_EQ(plain.status, 200);
  EXPECT_TRUE(plain.body == Expected(0, kSize));
  // Starting again replaces the whole scenario. range = no matches only unranged requests, so a
  // ranged GET is served normally with 206.
  ASSERT_TRUE(StartWith(kPackage + "[fault]\nrange = no\nstatus = 503\n"));
  EXPECT_EQ(Curl({}, Url("one", "/pkg/app.bin")).status, 503);
  EXPECT_EQ(Curl({"-r", "0-9"}, Url("one", "/pkg/app.bin")).status, 206);
}

TEST_F(MakerSimTest, Fault_WrongLengthInHeadOnly) {
  // content_length_in = head limits the false length to HEAD answers; GET keeps the true length
  // and body.
  ASSERT_TRUE(StartWith(kPackage + "[fault]\ncontent_length = 99999\ncontent_length_in = head\n"));
  const auto head = Curl({"-I"}, Url("one", "/pkg/app.bin"));
  EXPECT_EQ(head.Header("Content-Length"), "99999");
  const auto get = Curl({}, Url("one", "/pkg/app.bin"));
  EXPECT_EQ(get.exitCode, 0);
  EXPECT_EQ(get.Header("Content-Length"), "100000");
  EXPECT_TRUE(get.body == Expected(0, kSize));
}

TEST_F(MakerSimTest, Fault_WrongLengthLargerThanBody) {
  // The body stays the true 100000 bytes, so curl reports a partial transfer against the larger
  // length it was told.
  ASSERT_TRUE(StartWith(kPackage + "[fault]\ncontent_length = 200000\n"));
  const auto head = Curl({"-I"}, Url("one", "/pkg/app.bin"));
  EXPECT_EQ(head.Header("Content-Length"), "200000");
  const auto get = Curl({}, Url("one", "/pkg/app.bin"));
  EXPECT_EQ(get.exitCode, 18);  // the connection closed before the announced length
  EXPECT_EQ(get.Header("Content-Length"), "200000");
  EXPECT_TRUE(get.body == Expected(0, kSize));
}

TEST_F(MakerSimTest, Fault_WrongLengthSmallerThanBody) {
  // The raw socket reads to the close, so it shows all 1000 range bytes sent past the false length
  // of 500.
  ASSERT_TRUE(StartWith(kPackage + "[fault]\ncontent_length = 500\ncontent_length_in = get\n"));
  const std::string raw =
      RawExchange(m_sim.Address("one"), "GET /pkg/app.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=0-999\r\n\r\n");
  EXPECT_NE(HeadOf(raw).find("Content-Length: 500\r\n"), std::string::npos) << HeadOf(raw);
  EXPECT_TRUE(BodyOf(raw) == Expected(0, 1000));  // all of the range, then the close
}

TEST_F(MakerSimTest, Fault_CorruptsOneByteWhereverItIsSent) {
  // corrupt_at is an offset into the content, and the byte there is flipped (xor 0xFF). A range
  // that covers 54321 carries the flip at the same place; a range that misses it is untouched.
  ASSERT_TRUE(StartWith(kPackage + "[fault]\ncorrupt_at = 54321\n"));
  std::string want = Expected(0, kSize);
  want[54321] = static_cast<char>(want[54321] ^ 0xFF);
  const auto whole = Curl({}, Url("one", "/pkg/app.bin"));
  EXPECT_EQ(whole.exitCode, 0);
  EXPECT_TRUE(whole.body == want);
  const auto inside = Curl({"-r", "54000-54999"}, Url("one", "/pkg/app.bin"));
  EXPECT_TRUE(inside.body == want.substr(54000, 1000));
  const auto outside = Curl({"-r", "0-999"}, Url("one", "/pkg/app.bin"));
  EXPECT_TRUE(outside.body == Expected(0, 1000));
}

TEST_F(MakerSimTest, Fault_ForcedStatusHasEmptyBody) {
  ASSERT_TRUE(StartWith(kPackage + "[fault]\nstatus = 503\nmethod = GET\n"));
  const auto get = Curl({}, Url("one", "/pkg/app.bin"));
  EXPECT_EQ(get.status, 503);
  EXPECT_TRUE(get.body.empty());
  const auto head = Curl({"-I"}, Url("one", "/pkg/app.bin"));  // the fault is for GET only
  EXPECT_EQ(head.status, 200);
}

TEST_F(MakerSimTest, Fault_TimesLimitsItToTheFirstRequests) {
  // times counts matching requests across both listeners, so only the first two answers are cut.
  ASSERT_TRUE(StartWith(kPackage + "[fault]\nclose_after = 100\ntimes = 2\n"));
  EXPECT_EQ(Curl({}, Url("one", "/pkg/app.bin")).exitCode, 18);
  EXPECT_EQ(Curl({}, Url("two", "/pkg/app.bin")).exitCode, 18);
  const auto third = Curl({}, Url("one", "/pkg/app.bin"));
  EXPECT_EQ(third.exitCode, 0);
  EXPECT_TRUE(third.body == Expected(0, kSize));
}

TEST_F(MakerSimTest, Fault_RateCapsEachAnswerNotTheServer) {
  // 100000 bytes at 250000 B/s take 0.4 s per answer; two answers side by side take no longer.
  ASSERT_TRUE(StartWith(kPackage + "[fault]\nrate = 250000\n"));
  const auto began = std::chrono::steady_clock::now();
  std::string first, second;
  // The two exchanges run at the same time on separate listeners. A cap shared by the whole server
  // would take about 0.8 s, past the 0.75 bound.
  std::thread other([&] { first = BodyOf(RawExchange(m_sim.Address("one"), "GET /pkg/app.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")); });
  second = BodyOf(RawExchange(m_sim.Address("two"), "GET /pkg/app.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  other.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_TRUE(first == Expected(0, kSize));
  EXPECT_TRUE(second == Expected(0, kSize));
  EXPECT_GE(seconds, 0.35);
  EXPECT_LT(seconds, 0.75);
}

// A content-delivery edge as one fault on one listener: each answer's first byte comes a
// round trip late, its body is capped per connection, and a share of answers is cut; the
// other listener serves at once.
TEST_F(MakerSimTest, Fault_EdgeLatencyRateAndCutsTogetherOnOneListener) {
  ASSERT_TRUE(StartWith(kPackage + "[fault]\nlisteners = one\nmethod = GET\nstall = 0.15\nrate = 500000\ncut_percent = 50\n"));
  const std::string request = "GET /pkg/app.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const auto timed = [&](const char* listener, std::string& body) {
    const auto began = std::chrono::steady_clock::now();
    body = BodyOf(RawExchange(m_sim.Address(listener), request));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  };
  std::string body;
  // 0.15 s before the headers, then 100000 bytes at 500000 B/s (the first 25000 go at once).
  double seconds = timed("one", body);
  EXPECT_TRUE(body == Expected(0, kSize));
  // 0.15 s of stall plus (100000 - 25000) / 500000 = 0.15 s of capped body gives about 0.30 s. The
  // bounds leave slack on both sides.
  EXPECT_GE(seconds, 0.27);
  EXPECT_LT(seconds, 0.8);
  // The second answer is cut half-way, after the same wait.
  seconds = timed("one", body);
  // With cut_percent = 50, the second of the two answers is cut at half of 100000 bytes.
  EXPECT_TRUE(body == Expected(0, kSize / 2)) << body.size();
  EXPECT_GE(seconds, 0.17);
  seconds = timed("two", body);
  EXPECT_TRUE(body == Expected(0, kSize));
  // Listener two has no fault, so its answer comes faster than the stall on one.
  EXPECT_LT(seconds, 0.15);
}

TEST_F(MakerSimTest, Fault_CutPercentDropsThatShareHalfWayThroughTheBody) {
  ASSERT_TRUE(StartWith(kPackage + "[fault]\nmethod = GET\ncut_percent = 10\n"));
  std::vector<size_t> cut;
  // Twenty identical ranged requests. With cut_percent = 10, the cut falls on the 10th and the
  // 20th, so cuts follow the count of answers, not chance.
  for (size_t i = 1; i <= 20; ++i) {
    const std::string body = BodyOf(RawExchange(
        m_sim.Address("one"), "GET /pkg/app.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=1000-10999\r\nConnection: close\r\n\r\n"));
    if (body.size() == 10000) {
      EXPECT_TRUE(body == Expected(1000, 10000));
    } else {
      // A cut answer stops at half of its body: 5000 of the 10000 bytes from offset 1000.
      EXPECT_TRUE(body == Expected(1000, 5000)) << body.size();
      cut.push_back(i);
    }
  }
  EXPECT_EQ(cut, (std::vector<size_t>{10, 20}));
}

TEST_F(MakerSimTest, Fault_OnOneListenerOnly) {
  // The fault names listener two, so listener one serves the same path in full.
  ASSERT_TRUE(StartWith(kPackage + "[fault]\nlisteners = two\npath = /pkg/app.bin\nclose_after = 1234\n"));
  EXPECT_EQ(m_sim.Address("one").rfind("127.0.0.1:", 0), 0u);
  EXPECT_EQ(m_sim.Address("two").rfind("127.0.0.2:", 0), 0u);
  const auto good = Curl({}, Url("one", "/pkg/app.bin"));
  EXPECT_EQ(good.exitCode, 0);
  EXPECT_TRUE(good.body == Expected(0, kSize));
  const auto bad = Curl({}, Url("two", "/pkg/app.bin"));
  EXPECT_EQ(bad.exitCode, 18);
  EXPECT_TRUE(bad.body == Expected(0, 1234));

  // Requests are recorded in arrival order, with the listener's name, its local address, and the
  // Host header curl sent.
  const auto reqs = m_sim.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].listener, "one");
  EXPECT_EQ(reqs[0].local, m_sim.Address("one"));
  EXPECT_EQ(reqs[1].listener, "two");
  EXPECT_EQ(reqs[1].local, m_sim.Address("two"));
  EXPECT_EQ(reqs[1].Header("host"), m_sim.Address("two"));
}

TEST_F(MakerSimTest, File_OnlyOnItsListeners) {
  // A file limited to listener two is 404 on listener one, as if it did not exist.
  ASSERT_TRUE(StartWith("[file /a]\ntext = A\nlisteners = two\n"));
  EXPECT_EQ(Curl({}, Url("one", "/a")).status, 404);
  EXPECT_EQ(Curl({}, Url("two", "/a")).body, "A");
}

// --- recording --------------------------------------------------------------------------

TEST_F(MakerSimTest, Record_KeepsHeadersQueryAndBinaryBody) {
  // A route that gives only a status answers with it for any body posted.
  ASSERT_TRUE(StartWith("[route POST /upload]\nstatus = 201\n"));
  std::string body;
  for (int i = 0; i < 256; ++i) body.push_back(static_cast<char>(i));
  body += "\"quoted\" \\ back\r\n\xE4\xB8\xAD";  // ends with one valid UTF-8 character
  m_box.WriteFile("body.bin", body);
  // --data-binary sends the file byte for byte, so the recorded body must hold all 256 byte values
  // plus the quotes, the backslash and the CRLF.
  const auto r = Curl({"-X", "POST", "-H", "X-Client: test \"one\"", "-H", "Content-Type: application/octet-stream",
                       "--data-binary", "@" + m_box.Path("body.bin")},
                      Url("one", "/upload?a=1&b=%41%20c"));
  EXPECT_EQ(r.status, 201);
  const auto reqs = m_sim.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const RecordedRequest& q = reqs[0];
  EXPECT_EQ(q.seq, 1u);
  EXPECT_EQ(q.method, "POST");
  EXPECT_EQ(q.path, "/upload");
  // The query is recorded still percent-encoded, and target keeps path and query together.
  EXPECT_EQ(q.query, "a=1&b=%41%20c");
  EXPECT_EQ(q.target, "/upload?a=1&b=%41%20c");
  EXPECT_EQ(q.version, "HTTP/1.1");
  EXPECT_EQ(q.Header("x-client"), "test \"one\"");
  EXPECT_EQ(q.Header("Content-Length"), std::to_string(body.size()));
  // Header lookups ignore case, and only headers on the wire are present; no server variable such
  // as REMOTE_ADDR is added.
  EXPECT_FALSE(q.HasHeader("REMOTE_ADDR"));
  EXPECT_TRUE(q.body == body);
}

TEST_F(MakerSimTest, Record_DecodesMultipartUploads) {
  ASSERT_TRUE(StartWith("[route POST /v1/support/tickets]\ntext = {\"code\":0}\ncontent_type = application/json\n"));
  m_box.WriteFile("report.log", "line one\nline two\n");
  const auto r = Curl({"-F", "title=disk full", "-F", "file=@" + m_box.Path("report.log") + ";type=text/plain"},
                      Url("two", "/v1/support/tickets"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"code\":0}");
  const auto reqs = m_sim.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  ASSERT_EQ(reqs[0].parts.size(), 2u);
  // Parts are picked by name, so the checks do not depend on the order curl sends them in.
  const auto& file = reqs[0].parts[0].name == "file" ? reqs[0].parts[0] : reqs[0].parts[1];
  const auto& title = reqs[0].parts[0].name == "file" ? reqs[0].parts[1] : reqs[0].parts[0];
  EXPECT_EQ(title.name, "title");
  EXPECT_EQ(title.content, "disk full");
  EXPECT_EQ(file.filename, "report.log");
  EXPECT_EQ(file.contentType, "text/plain");
  EXPECT_EQ(file.content, "line one\nline two\n");
}

// An analytics batch made by the system's own tools: gzip, base64 and curl's URL encoding.
TEST_F(MakerSimTest, Collector_DecodesBatchesAndRefusesBadBodies) {
  // query = project=P limits the route to requests carrying that pair, and decode = sensors makes
  // the simulator decode each body as an event batch.
  ASSERT_TRUE(StartWith("[route POST /sa]\nquery = project=P\ndecode = sensors\ntext = ok\n"));
  const std::string a = "{\"event\":\"a\",\"properties\":{\"k\":\"x+y/z=\"}}";
  const std::string b = "{\"event\":\"b\",\"n\":[1,2.5e3,true,null]}";
  m_box.WriteFile("batch.json", "[" + a + ",\n " + b + "]");
  const std::string json = m_box.Path("batch.json");
  // The batch is encoded two ways: gzip then base64 (for gzip=1) and plain base64 (for gzip=0).
  // --data-urlencode data_list@file then URL-encodes the file's content into the form field.
  const auto encode = qevtest::RunProgram({"/bin/sh", "-c",
                                           "gzip -9 -c '" + json + "' | base64 -w0 > '" + json + ".gz.b64' && " +
                                               "base64 -w0 '" + json + "' > '" + json + ".b64'"});
  ASSERT_EQ(encode.exitCode, 0) << encode.err;

  struct Case {
    const char* name;
    std::vector<std::string> options;
    int status;
    bool decodes;
  };
  // Good bodies are answered with 200. A body that cannot be decoded, or that lacks data_list, or
  // that does not hold a JSON array is refused with 400.
  const std::vector<Case> cases = {
      {"gzip", {"--data-urlencode", "data_list@" + json + ".gz.b64", "-d", "gzip=1"}, 200, true},
      {"plain", {"--data-urlencode", "data_list@" + json + ".b64", "-d", "gzip=0"}, 200, true},
      {"not base64", {"-d", "data_list=%%%21&gzip=1"}, 400, false},
      {"no data", {"-d", "gzip=1"}, 400, false},
      {"gzip of nothing", {"-d", "data_list=aGVsbG8%3D&gzip=1"}, 400, false},
      {"not an array", {"-d", "data_list=e30%3D&gzip=0"}, 400, false},
  };
  for (const Case& c : cases) {
    const auto r = Curl(c.options, Url("one", "/sa?project=P"));
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
  }
  const auto reqs = m_sim.Requests();
  ASSERT_EQ(reqs.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    // Every request to the route is decoded, refused ones too. decodeError holds the reason and is
    // empty exactly for the two good bodies.
    EXPECT_TRUE(reqs[i].decoded) << cases[i].name;
    EXPECT_EQ(reqs[i].decodeError.empty(), cases[i].decodes) << cases[i].name << ": " << reqs[i].decodeError;
    if (cases[i].decodes) {
      // Events come back as the exact JSON text of each array element, in order, whichever
      // encoding carried them.
      EXPECT_EQ(reqs[i].events, (std::vector<std::string>{a, b})) << cases[i].name;
    }
  }
}

// --- canned answers ---------------------------------------------------------------------

TEST_F(MakerSimTest, Route_AnswersWithStatusHeadersAndListenerAddresses) {
  // ${addr:two} and ${url:two} are replaced with listener two's address and base URL when the
  // answer is made.
  ASSERT_TRUE(StartWith(
      "[route GET /rest/v2/downloader/runtime/]\n"
      "content_type = text/xml\n"
      "header = X-Cdn: ${addr:two}\n"
      "text = <cvrp><url>${url:two}/pkg/app.bin</url></cvrp>\n"));
  // The query does not stop the route from matching by method and path.
  const auto r = Curl({}, Url("one", "/rest/v2/downloader/runtime/?client_sign=abc"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/xml");
  EXPECT_EQ(r.Header("X-Cdn"), m_sim.Address("two"));
  EXPECT_EQ(r.body, "<cvrp><url>" + m_sim.BaseUrl("two") + "/pkg/app.bin</url></cvrp>");
  // HEAD on a route announces the same Content-Length as the GET body.
  const auto head = Curl({"-I"}, Url("one", "/rest/v2/downloader/runtime/"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(r.body.size()));
}

TEST_F(MakerSimTest, Route_ServesOurOwnWebPagesAsHtml) {
  // page selects a built-in HTML page, and content_type overrides its default HTML type.
  ASSERT_TRUE(StartWith("[route GET /banner.html]\npage = banner\n[route GET /license.html]\npage = licence\n"
                        "[route GET /plain.html]\npage = licence\ncontent_type = text/plain\n"));
  const struct {
    const char* path;
    const char* type;
    const char* holds;
  } cases[] = {
      {"/banner.html", "text/html; charset=utf-8", "function CVAppInvoke(text)"},
      {"/banner.html", "text/html; charset=utf-8", "window.external.CVClientFunction(request)"},
      {"/license.html", "text/html; charset=utf-8", "id=\"privacy\""},
      {"/plain.html", "text/plain", "id=\"license\""},
  };
  for (const auto& c : cases) {
    const auto r = Curl({}, Url("one", c.path));
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.Header("Content-Type"), c.type) << c.path;
    EXPECT_NE(r.body.find(c.holds), std::string::npos) << c.path;
  }
}

TEST_F(MakerSimTest, Route_QueryTimesAndOrderPickTheAnswer) {
  // Routes are tried in order. The first, limited by times = 1, answers 500 once and then no
  // longer matches. query matches a whole pair, so pid=55 falls through to the route without a
  // query. ANY matches every method, and the trailing * matches every path with that prefix.
  ASSERT_TRUE(StartWith(
      "[route GET /v3/downloader/strategy]\nquery = pid=5\nstatus = 500\ntimes = 1\n"
      "[route GET /v3/downloader/strategy]\nquery = pid=5\ntext = five\n"
      "[route GET /v3/downloader/strategy]\ntext = other\n"
      "[route ANY /v1/product/downloader/recovery*]\nstatus = 202\ntext = any\n"));
  EXPECT_EQ(Curl({}, Url("one", "/v3/downloader/strategy?x=1&pid=5")).status, 500);
  EXPECT_EQ(Curl({}, Url("one", "/v3/downloader/strategy?x=1&pid=5")).body, "five");
  EXPECT_EQ(Curl({}, Url("one", "/v3/downloader/strategy?pid=55")).body, "other");
  const auto post = Curl({"-X", "POST", "-d", "{}"}, Url("one", "/v1/product/downloader/recovery/7/apply"));
  EXPECT_EQ(post.status, 202);
  EXPECT_EQ(post.body, "any");
  EXPECT_EQ(Curl({}, Url("one", "/nothing")).status, 404);
  // The unmatched request got 404 but was recorded too, making five in all.
  EXPECT_EQ(m_sim.Requests().size(), 5u);
}

// --- TLS listeners ----------------------------------------------------------------------

// Seconds since 1970 of the "Expire date:" curl reports for the server's certificate; -1
// when there is none.
long long CertificateExpiry(const std::string& certs) {
  // %{certs} prints the certificate details, including the key searched for here. If the key is
  // missing or its date cannot be parsed, the result is -1.
  const std::string key = "Expire date:";
  const size_t at = certs.find(key);
  if (at == std::string::npos) return -1;
  std::tm tm{};
  if (!strptime(certs.c_str() + at + key.size(), "%b %d %H:%M:%S %Y", &tm)) return -1;
  // timegm reads the parsed time as UTC, so the result compares directly with time(nullptr).
  return static_cast<long long>(timegm(&tm));
}

// Trusted and expired certificates come from the run's authority (--ca-out); self-signed
// ones from nobody a client knows.
TEST_F(MakerSimTest, Tls_ServesHttpsWithTheRunsAuthorityOrNone) {
  const struct {
    const char* value;
    bool expired;
    int withAuthority;  // curl's exit code when it trusts the run's authority
  } cases[] = {{"trusted", false, 0}, {"expired", true, 60}, {"self-signed", false, 60},
               {"expired-self-signed", true, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Each row restarts the same simulator with a third listener in that tls mode; only trusted
    // passes with the run's authority.
    ASSERT_TRUE(m_sim.Start(kListeners + "[listener secure]\naddress = 127.0.0.3\ntls = " + c.value +
                            "\n[route GET /where]\ntext = ${url:secure} ${url:one}\n"));
    const std::string url = m_sim.HttpsUrl("secure") + "/where";
    EXPECT_EQ(Curl({}, url).exitCode, 60);  // the system's authorities do not vouch for it
    EXPECT_EQ(Curl({"--cacert", m_sim.CaFile()}, url).exitCode, c.withAuthority);
    // -k skips verification, so every mode serves the page, and ${url:secure} expands to an https
    // URL.
    const auto r = Curl({"-k"}, url);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.body, m_sim.HttpsUrl("secure") + " " + m_sim.BaseUrl("one"));
    const auto certs = qevtest::RunProgram({kCurl, "-q", "-s", "-k", "-o", "/dev/null", "-w", "%{certs}", url});
    const long long expiry = CertificateExpiry(certs.out);
    ASSERT_GT(expiry, 0);
    EXPECT_EQ(expiry < static_cast<long long>(std::time(nullptr)), c.expired);
    // Plain HTTP to the TLS port is no request.
    EXPECT_NE(Curl({"--max-time", "5"}, m_sim.BaseUrl("secure") + "/where").status, 200);
    const auto reqs = m_sim.Requests();
    // A failed verification records no request, and neither does plain HTTP to the TLS port.
    // Trusted therefore records the --cacert, -k and %{certs} fetches; the other modes record only
    // the last two.
    ASSERT_EQ(reqs.size(), c.withAuthority == 0 ? 3u : 2u);
    EXPECT_EQ(reqs[0].listener, "secure");
    EXPECT_EQ(reqs[0].path, "/where");
    // The other listeners still speak plain HTTP.
    EXPECT_EQ(Curl({}, Url("one", "/where")).status, 200);
  }
}

// A signed route answers its body as usual and the base64 Ed25519 signature of exactly those
// bytes at its path + ".sig", whatever the query.
TEST_F(MakerSimTest, SignKey_ServesTheSignatureOfTheBody) {
  const std::string keyPath = m_sim.Folder() + "/maker-sign.pem";
  // A fresh Ed25519 private key in the simulator's folder, made by openssl for this run.
  const auto made = qevtest::RunProgram({kOpenSsl, "genpkey", "-algorithm", "ed25519", "-out", keyPath});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  ASSERT_TRUE(m_sim.Start(kListeners + "[route GET /cfg/runtime.xml]\nsign_key = " + keyPath +
                          "\ntext = <cvrp>\\r\\n${addr:one}</cvrp>\n"));
  const auto body = Curl({}, Url("one", "/cfg/runtime.xml?platform=x64"));
  ASSERT_EQ(body.status, 200);
  // The query does not change which body the .sig path signs.
  const auto sig = Curl({}, Url("one", "/cfg/runtime.xml.sig?platform=x64"));
  ASSERT_EQ(sig.status, 200);
  const std::string folder = m_sim.Folder();
  std::ofstream(folder + "/body.bin", std::ios::binary) << body.body;
  std::string raw;
  ASSERT_TRUE(plat::Base64Decode(sig.body, raw)) << sig.body;
  std::ofstream(folder + "/sig.bin", std::ios::binary) << raw;
  const auto pub = qevtest::RunProgram({kOpenSsl, "pkey", "-in", keyPath, "-pubout", "-out", folder + "/pub.pem"});
  ASSERT_EQ(pub.exitCode, 0) << pub.err;
  // -rawin makes pkeyutl verify the Ed25519 signature over the raw body bytes, as Ed25519 signs
  // the whole message.
  const auto verify = qevtest::RunProgram({kOpenSsl, "pkeyutl", "-verify", "-pubin", "-inkey", folder + "/pub.pem",
                                           "-rawin", "-in", folder + "/body.bin", "-sigfile", folder + "/sig.bin"});
  EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
  // Unsigned routes have no signature, and a key that is no Ed25519 key is refused.
  EXPECT_EQ(Curl({}, Url("one", "/where.sig")).status, 404);
  MakerSim other;
  // The run's authority file is no Ed25519 private key, so a second simulator refuses to start
  // with it.
  EXPECT_FALSE(other.Start(kListeners + "[route GET /x]\nsign_key = " + m_sim.CaFile() + "\ntext = a\n"));
  EXPECT_NE(other.Error().find("not an Ed25519 private key"), std::string::npos) << other.Error();
}

// --- the scenario is checked before anything listens --------------------------------------

TEST_F(MakerSimTest, Scenario_RefusesWhatItCannotHonour) {
  // Only dotted IPv4 addresses in 127/8 are accepted, so any-address, private, 128.x, names, IPv6
  // and five-part addresses are all refused. A port must fit in 16 bits, so 70000 fails. Each row
  // holds a piece of the reason expected in the error.
  const struct {
    const char* scenario;
    const char* why;
  } cases[] = {
      {"[listener a]\naddress = 0.0.0.0\n", "refused"},
      {"[listener a]\naddress = 10.1.2.3\n", "refused"},
      {"[listener a]\naddress = 128.0.0.1\n", "refused"},
      {"[listener a]\naddress = localhost\n", "refused"},
      {"[listener a]\naddress = ::1\n", "refused"},
      {"[listener a]\naddress = 127.0.0.1.5\n", "refused"},
      {"[listener a]\n", "no address"},
      {"# nothing\n", "no [listener]"},
      {"[listener a]\naddress = 127.0.0.1\nport = 70000\n", "port"},
      {"[listener a]\naddress = 127.0.0.1\ncolour = blue\n", "unknown key"},
      {"[listener a]\naddress = 127.0.0.1\n[server b]\n", "unknown section"},
      {"[listener a]\naddress = 127.0.0.1\n[file /x]\n", "needs source"},
      {"[listener a]\naddress = 127.0.0.1\n[file /x]\ntext = a\ngenerate = 5\n", "only one"},
      {"[listener a]\naddress = 127.0.0.1\n[file /x]\nsource = missing.bin\n", "cannot open source"},
      {"[listener a]\naddress = 127.0.0.1\n[file /x]\ntext = a\nlisteners = b\n", "unknown listener"},
      {"[listener a]\naddress = 127.0.0.1\n[fault]\npath = /x\n", "a fault needs"},
      {"[listener a]\naddress = 127.0.0.1\n[fault]\nstall = -1\n", "stall"},
      {"[listener a]\naddress = 127.0.0.1\n[fault]\nrate = 0\n", "rate needs"},
      {"[listener a]\naddress = 127.0.0.1\n[fault]\ncut_percent = 101\n", "cut_percent must"},
      {"[listener a]\naddress = 127.0.0.1\n[fault]\nrange = some\nstatus = 416\n", "range is yes or no"},
      {"[listener a]\naddress = 127.0.0.1\n[fault]\nshift_range = 0\n", "shift_range"},
      {"[listener a]\naddress = 127.0.0.1\n[route get /x]\n", "METHOD"},
      {"[listener a]\naddress = 127.0.0.1\n[route GET /x]\ntext = ${addr:zz}\n", "unknown listener"},
      {"[listener a]\naddress = 127.0.0.1\n[route GET /x]\ntext = bad \\q\n", "escape"},
      {"[listener a]\naddress = 127.0.0.1\ntls = yes\n", "tls is"},
      {"[listener a]\naddress = 127.0.0.1\n[route GET /x]\nsign_key = missing.pem\ntext = a\n", "cannot read sign_key"},
      {"[listener a]\naddress = 127.0.0.1\n[route GET /x]\npage = home\n", "page is banner or licence"},
      {"[listener a]\naddress = 127.0.0.1\n[route GET /x]\npage = banner\ntext = a\n", "only one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    MakerSim sim;
    EXPECT_FALSE(sim.Start(c.scenario));
    EXPECT_NE(sim.Error().find(c.why), std::string::npos) << sim.Error();
    // A refused scenario ends with exit code 1 or 2, never 0.
    EXPECT_EQ(sim.ExitCode() == 1 || sim.ExitCode() == 2, true) << sim.ExitCode();
  }
}

TEST_F(MakerSimTest, CommandLine_NeedsAScenario) {
  // Without arguments, maker-sim exits with 2 and names --scenario on stderr.
  const auto run = qevtest::RunProgram({qevtest::BinPath("maker-sim")});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("--scenario"), std::string::npos);

  // An engine case instead of a scenario: one or the other, and a bad case says its line.
  const std::string plain = qevtest::SourcePath("tests/data/engine/plain.case");
  const std::string bad = m_box.Path("/bad.case");
  m_box.WriteFile("/bad.case", "[package]\nsize = ten\n");
  // The bad case's error carries the file name, then the line and reason as ParseEngineCase gives
  // them.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } rows[] = {
      {{"--scenario", plain, "--case", plain}, "one of --scenario and --case"},
      {{"--case", bad}, "bad.case: line 2: unknown key or bad value: size = ten"},
      {{"--case", m_box.Path("/missing.case")}, "cannot read"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> argv = {qevtest::BinPath("maker-sim")};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const auto refused = qevtest::RunProgram(argv);
    // Every refusal of the command line exits with 2, whatever its cause.
    EXPECT_EQ(refused.exitCode, 2) << row.says;
    EXPECT_NE(refused.err.find(row.says), std::string::npos) << refused.err;
  }
}

TEST_F(MakerSimTest, Stop_EndsCleanlyAndCanRestart) {
  // Stop must leave exit code 0 after serving, and Start must work again on the same object.
  ASSERT_TRUE(StartWith(kPackage));
  EXPECT_EQ(Curl({}, Url("one", "/pkg/app.bin")).exitCode, 0);
  m_sim.Stop();
  EXPECT_EQ(m_sim.ExitCode(), 0);
  ASSERT_TRUE(StartWith("[file /b]\ntext = again\n"));
  EXPECT_EQ(Curl({}, Url("two", "/b")).body, "again");
  EXPECT_EQ(m_sim.Requests().size(), 1u);  // a new run has a new record
}

}  // namespace
