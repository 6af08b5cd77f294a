// Segment against the loopback simulator: what it asks for, what it stores where, and how it
// ends when the server misbehaves. The file side is a memory file that refuses and records
// any write outside the range under test.
#include "engine/Segment.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/MakerSim.h"
#include "support/Sandbox.h"
#include "support/WaitUntil.h"

namespace {

using ns_KDL::Segment;
using qevtest::MakerSim;

// Seed shared by the simulator's generated file and by Expected, so stored bytes can be checked
// against a copy computed without the network.
constexpr uint64_t kSeed = 11;
// Three MiB plus 12345 bytes is 3158073, which is not a multiple of any buffer size used below.
// Every whole-file fetch therefore ends on a partial buffer; with 65536-byte buffers that is 48
// full buffers plus 12345 bytes.
constexpr int64_t kSize = 3 * 1024 * 1024 + 12345;

// Builds the simulator's scenario text: two listeners on distinct loopback addresses and one
// generated file of kSize bytes from kSeed. The extra text is appended verbatim, so fault and
// route sections given by a test come after the file section.
std::string Scenario(const std::string& extra = "") {
  return "[listener cdn]\n"
         "address = 127.0.0.1\n"
         "[listener cdn2]\n"
         "address = 127.0.0.2\n"
         "[file /pkg/app.bin]\n"
         "generate = " +
         std::to_string(kSize) + "\nseed = " + std::to_string(kSeed) + "\n" + extra;
}

// Reference bytes for [offset, offset + length) of the generated file, taken from the same seed
// and not from the server.
std::string Expected(int64_t offset, int64_t length) {
  return MakerSim::GeneratedBytes(kSeed, static_cast<uint64_t>(offset), static_cast<size_t>(length));
}

// A package-sized memory file. Writes outside [low, high] are refused and counted.
class MemoryFile : public ns_KDL::IFileWriter {
 public:
  // The file starts as size zero bytes. Low and high are inclusive bounds, so a one-byte range has
  // low == high.
  MemoryFile(int64_t size, int64_t low, int64_t high) : m_bytes(size, '\0'), m_low(low), m_high(high) {}

  // Every call counts in m_writes, whether refused or not, so Writes() also counts failed
  // attempts. A refusal returns 0 in place of size.
  int64_t Write(int64_t offset, int64_t size, const void* data) override {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_writes;
    // After FailAfter(n), the first n calls go on and every later one returns 0 before the bounds
    // check, so it is not counted in m_outside either.
    if (m_failAfter >= 0 && m_writes > m_failAfter) return 0;
    // The last byte touched is offset + size - 1; offset 0 with size 65536 ends at 65535, which
    // must not exceed m_high. Sizes of zero or less are refused as well.
    if (offset < m_low || size <= 0 || offset + size - 1 > m_high) {
      ++m_outside;
      return 0;
    }
    // Only accepted bytes count here, so tests can compare Stored() with the segment's Saved().
    m_stored += size;
    // Overwrites in place; while high stays below the file size, the bounds check keeps the
    // replaced span inside m_bytes, so the string never grows.
    m_bytes.replace(static_cast<size_t>(offset), static_cast<size_t>(size),
                    static_cast<const char*>(data), static_cast<size_t>(size));
    return size;
  }

  std::string Bytes(int64_t offset, int64_t length) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bytes.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
  }
  // Taken under the lock, so a concurrent Write checks against either the old bound or the new
  // one, never a torn value.
  void SetHigh(int64_t high) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_high = high;
  }
  // Writes after the first n fail.
  void FailAfter(int n) { m_failAfter = n; }
  int Outside() const { return m_outside; }
  int Writes() const { return m_writes; }
  int64_t Stored() const { return m_stored; }

 private:
  mutable std::mutex m_lock;
  std::string m_bytes;
  // Inclusive byte bounds of the range a write may touch.
  int64_t m_low, m_high;
  int m_outside = 0;
  int m_writes = 0;
  // -1 means no write is made to fail.
  int m_failAfter = -1;
  int64_t m_stored = 0;
};

// Polls every 10 ms until the segment reports finished and returns false once the deadline passes,
// so a hung transfer fails the test instead of blocking it.
bool WaitFinished(const Segment& s, int seconds = 30) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!s.Finished()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Also gives up as soon as the segment finishes short of atLeast bytes, since no more bytes can
// arrive then; the deadline is a fixed 20 seconds.
bool WaitReceived(const Segment& s, int64_t atLeast) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (s.Received() < atLeast) {
    if (std::chrono::steady_clock::now() > until || s.Finished()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class SegmentTest : public ::testing::Test {
 protected:
  // The simulator's error text goes out through EXPECT, and the result is still returned so
  // callers can ASSERT on it.
  bool StartSim(const std::string& extra = "") {
    const bool ok = m_sim.Start(Scenario(extra));
    EXPECT_TRUE(ok) << m_sim.Error();
    return ok;
  }
  // URL of the generated file on the named listener.
  std::string Url(const std::string& listener = "cdn") { return m_sim.BaseUrl(listener) + "/pkg/app.bin"; }

  // A started segment over [start, end] writing into file.
  std::unique_ptr<Segment> Run(int64_t start, int64_t end, MemoryFile& file, int32_t buffer = 256 * 1024,
                               const std::string& url = "", const std::string& address = "") {
    // Calls run in a fixed order: Setup, SetOwner, SetTotalSize, SetBufferSize, then Start. An
    // empty url means the default listener, and an empty address pins nothing.
    auto s = std::make_unique<Segment>();
    EXPECT_TRUE(s->Setup(url.empty() ? Url() : url, start, end, address, L"/tmp/unused.~P2S"));
    s->SetOwner(&file);
    s->SetTotalSize(kSize);
    s->SetBufferSize(buffer);
    EXPECT_TRUE(s->Start());
    return s;
  }

  qevtest::Sandbox m_box;
  MakerSim m_sim;
};

TEST_F(SegmentTest, FetchesExactlyItsRangeAndAsksForItPlainly) {
  ASSERT_TRUE(StartSim());
  struct Case {
    int64_t start, end;
    int32_t buffer;
    const char* range;  // expected Range header
  };
  // Each case covers one shape of range; cases without an expected header have their Range checked
  // below only when shown.
  const Case cases[] = {
      {0, kSize - 1, 256 * 1024, nullptr},   // whole file, many buffer flushes
      {1000, 200000, 5242880, nullptr},      // inside one buffer
      {777777, -1, 65536, "bytes=777777-"},  // open end: to the end of the file
      {kSize - 1, kSize - 1, 4096, nullptr}, // the last byte alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    // An end of -1 means up to the end of the file, so the last byte is kSize - 1.
    const int64_t last = c.end < 0 ? kSize - 1 : c.end;
    // The file accepts only this case's range, so any stray write shows up in Outside().
    MemoryFile file(kSize, c.start, last);
    auto s = Run(c.start, c.end, file, c.buffer);
    ASSERT_TRUE(WaitFinished(*s));
    EXPECT_EQ(s->State(), Segment::STATE_SUCCEEDED);
    EXPECT_EQ(s->Received(), last - c.start + 1);
    EXPECT_EQ(s->Saved(), s->Received());
    EXPECT_EQ(s->Remaining(), 0);
    EXPECT_EQ(file.Outside(), 0);
    EXPECT_TRUE(file.Bytes(c.start, last - c.start + 1) == Expected(c.start, last - c.start + 1));
    // One write per full buffer, plus the last partial one.
    EXPECT_LE(file.Writes(), (last - c.start + 1) / c.buffer + 1);
    EXPECT_EQ(file.Stored(), s->Saved());
    // A 206 answer is expected even for the range starting at 0.
    EXPECT_EQ(s->ResponseStatus(), 206);
  }
  const auto requests = m_sim.Requests();
  // One request per case, in case order, so requests[i] lines up with cases[i].
  ASSERT_EQ(requests.size(), 4u);
  // A closed range is sent with both ends even when it spans the whole file; only the open-ended
  // case leaves the end off.
  EXPECT_EQ(requests[0].Header("Range"), "bytes=0-" + std::to_string(kSize - 1));
  EXPECT_EQ(requests[1].Header("Range"), "bytes=1000-200000");
  EXPECT_EQ(requests[2].Header("Range"), "bytes=777777-");
  // Every request is HTTP/1.0, asks for identity encoding and forbids caching both ways.
  for (const auto& r : requests) {
    EXPECT_EQ(r.version, "HTTP/1.0");
    EXPECT_EQ(r.Header("Accept-Encoding"), "identity");
    EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(r.Header("Pragma"), "no-cache");
    EXPECT_EQ(r.Header("User-Agent"), Segment::kUserAgent);
  }
}

TEST_F(SegmentTest, EndLoweredWhileRunningStopsThereAndWritesNothingBeyond) {
  // The answer pauses after 64 KiB, long enough to lower the end meanwhile.
  ASSERT_TRUE(StartSim("[fault]\nstall = 1.5\nstall_after = 65536\n"));
  const int64_t newEnd = 300000;
  MemoryFile file(kSize, 0, kSize - 1);
  auto s = Run(0, kSize - 1, file, 65536);
  // Waits for the first 64 KiB so that the server's pause is under way when the end is lowered.
  ASSERT_TRUE(WaitReceived(*s, 65536));
  // The file's bound is lowered before the segment's end, so any write past newEnd is caught as
  // outside.
  file.SetHigh(newEnd);
  s->SetEnd(newEnd);
  ASSERT_TRUE(WaitFinished(*s));
  EXPECT_EQ(s->State(), Segment::STATE_SUCCEEDED);
  // The end is inclusive, so bytes 0 to 300000 make 300001.
  EXPECT_EQ(s->Received(), newEnd + 1);
  EXPECT_EQ(s->Saved(), newEnd + 1);
  EXPECT_EQ(file.Outside(), 0);
  EXPECT_TRUE(file.Bytes(0, newEnd + 1) == Expected(0, newEnd + 1));
}

// An answer whose bytes are not the ones asked for is refused before a byte is stored: a
// whole-file answer to a range that does not start at 0, a partial answer for another range,
// an answer counting another package size. A whole-file answer to a range at 0 has the
// range's bytes first and is taken.
TEST_F(SegmentTest, AnswersThatAreNotTheBytesAskedForAreRefused) {
  struct Case {
    const char* name;
    std::string fault;
    int64_t start, end;
    int64_t total;  // what the segment knows
    int status;
    ns_KDL::AnswerFault refused;
  };
  const Case cases[] = {
      {"whole file to a later range", "[fault]\nignore_range = yes\n", 1000, 1999, kSize, 200,
       ns_KDL::ANSWER_RANGE_IGNORED},
      {"whole file to a range at 0", "[fault]\nignore_range = yes\n", 0, 999, kSize, 200, ns_KDL::ANSWER_OK},
      {"shifted range", "[fault]\nshift_range = 1000\n", 1000, 1999, kSize, 206, ns_KDL::ANSWER_RANGE_MISMATCH},
      {"larger package than known", "", 1000, 1999, kSize - 1048576, 206, ns_KDL::ANSWER_TOTAL_MISMATCH},
      {"whole file of another size", "", 0, -1, kSize - 1048576, 200, ns_KDL::ANSWER_TOTAL_MISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(StartSim(c.fault));
    // An open end is resolved with the size the segment knows, not the served one.
    const int64_t last = c.end < 0 ? c.total - 1 : c.end;
    MemoryFile file(kSize, 0, kSize - 1);
    auto s = std::make_unique<Segment>();
    ASSERT_TRUE(s->Setup(Url(), c.start, c.end, "", L"/tmp/unused.~P2S"));
    s->SetOwner(&file);
    s->SetTotalSize(c.total);
    s->SetBufferSize(65536);
    ASSERT_TRUE(s->Start());
    ASSERT_TRUE(WaitFinished(*s));
    EXPECT_EQ(s->ResponseStatus(), c.status);
    // RefusedAnswer names the check that turned the answer down, or ANSWER_OK when it was taken.
    EXPECT_EQ(s->RefusedAnswer(), c.refused);
    if (c.refused == ns_KDL::ANSWER_OK) {
      EXPECT_EQ(s->State(), Segment::STATE_SUCCEEDED);
      EXPECT_TRUE(file.Bytes(c.start, last - c.start + 1) == Expected(c.start, last - c.start + 1));
    } else {
      EXPECT_EQ(s->State(), Segment::STATE_FAILED);
      // A refused answer ends as CURLE_WRITE_ERROR, the libcurl result for a write callback that
      // stops the transfer.
      EXPECT_EQ(s->TransferResult(), CURLE_WRITE_ERROR);
      EXPECT_EQ(s->Received(), 0);
      // Refusal comes before any write is even attempted, not just before one succeeds.
      EXPECT_EQ(file.Writes(), 0);
    }
  }
}

TEST_F(SegmentTest, TheWholeFileIsAskedForWithoutARange) {
  // A server without ranges refuses every Range header, "bytes=0-" included.
  ASSERT_TRUE(StartSim("[fault]\nrange = yes\nstatus = 416\n"));
  MemoryFile file(kSize, 0, kSize - 1);
  // Start 0 with an open end is the whole file, which must be asked for with no Range header at
  // all.
  auto s = Run(0, -1, file, 1 << 20);
  ASSERT_TRUE(WaitFinished(*s));
  EXPECT_EQ(s->State(), Segment::STATE_SUCCEEDED);
  // A plain 200, since no range was asked for.
  EXPECT_EQ(s->ResponseStatus(), 200);
  EXPECT_TRUE(file.Bytes(0, kSize) == Expected(0, kSize));
  const auto requests = m_sim.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Range"), "");
}

TEST_F(SegmentTest, StallAfterDataFailsKeepingTheBytes) {
  ASSERT_TRUE(StartSim("[fault]\nstall = 20\nstall_after = 100000\n"));
  MemoryFile file(kSize, 0, kSize - 1);
  auto s = std::make_unique<Segment>();
  ASSERT_TRUE(s->Setup(Url(), 0, kSize - 1, "", L"/tmp/unused.~P2S"));
  s->SetOwner(&file);
  s->SetTotalSize(kSize);
  // The 1 MiB buffer is larger than the 100000 bytes sent before the stall, so those bytes sit
  // only in the buffer when the stall begins.
  s->SetBufferSize(1 << 20);
  // Lowered far enough that the server's stall ends the transfer instead of being waited out.
  s->SetStallLimitForTesting(1000);
  ASSERT_TRUE(s->Start());
  ASSERT_TRUE(WaitFinished(*s));
  EXPECT_EQ(s->State(), Segment::STATE_FAILED);
  // The stall ends the transfer as an abort from a libcurl callback, not as a timeout.
  EXPECT_EQ(s->TransferResult(), CURLE_ABORTED_BY_CALLBACK);
  EXPECT_EQ(s->Received(), 100000);
  EXPECT_EQ(s->Saved(), 100000);  // the buffer was written out, not dropped
  EXPECT_TRUE(file.Bytes(0, 100000) == Expected(0, 100000));
}

TEST_F(SegmentTest, DroppedConnectionFailsWithTheBytesKept) {
  ASSERT_TRUE(StartSim("[fault]\nclose_after = 123456\n"));
  // Only bytes from 5000 on are accepted, so a write placed relative to the file start instead of
  // the segment start would be refused.
  MemoryFile file(kSize, 5000, kSize - 1);
  auto s = Run(5000, kSize - 1, file, 1 << 20);
  ASSERT_TRUE(WaitFinished(*s));
  EXPECT_EQ(s->State(), Segment::STATE_FAILED);
  EXPECT_NE(s->TransferResult(), CURLE_OK);
  EXPECT_EQ(s->Received(), 123456);
  EXPECT_EQ(s->Saved(), 123456);
  // 3158073 - 5000 - 123456 = 3029617 bytes are still missing, counted from the segment's own
  // start.
  EXPECT_EQ(s->Remaining(), kSize - 5000 - 123456);
  EXPECT_TRUE(file.Bytes(5000, 123456) == Expected(5000, 123456));
}

TEST_F(SegmentTest, ErrorAnswersFailWithTheirStatusAndStoreNothing) {
  ASSERT_TRUE(StartSim("[route GET /missing]\nstatus = 404\ntext = <html>not here</html>\n"));
  struct Case {
    std::string path;
    int64_t start, end;
    int status;
  };
  // Both cases must end with the server's status and nothing stored: a missing path and a range
  // past the end.
  const Case cases[] = {
      {"/missing", 0, -1, 404},
      {"/pkg/app.bin", kSize + 10, kSize + 20, 416},  // a range beyond the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    MemoryFile file(kSize, 0, kSize - 1);
    // The url argument overrides the default file path; the buffer and address stay as in the
    // other tests.
    auto s = Run(c.start, c.end, file, 65536, m_sim.BaseUrl("cdn") + c.path);
    ASSERT_TRUE(WaitFinished(*s));
    EXPECT_EQ(s->State(), Segment::STATE_FAILED);
    EXPECT_EQ(s->ResponseStatus(), c.status);
    EXPECT_EQ(s->Received(), 0);
    EXPECT_EQ(file.Writes(), 0);
  }
}

TEST_F(SegmentTest, CancelEndsATransferThatWaitsForData) {
  ASSERT_TRUE(StartSim("[fault]\nstall = 30\nstall_after = 70000\n"));
  MemoryFile file(kSize, 0, kSize - 1);
  auto s = Run(0, kSize - 1, file, 1 << 20);
  ASSERT_TRUE(WaitReceived(*s, 70000));
  s->Cancel();
  // The state is already Cancelled when Cancel returns, before the transfer has finished.
  EXPECT_EQ(s->State(), Segment::STATE_CANCELLED);
  ASSERT_TRUE(WaitFinished(*s, 10));
  EXPECT_EQ(s->State(), Segment::STATE_CANCELLED);
  // Cancelling stops the transfer through the same callback abort as a stall.
  EXPECT_EQ(s->TransferResult(), CURLE_ABORTED_BY_CALLBACK);
  // 70000 bytes were only in the 1 MiB buffer and are still written out on cancel.
  EXPECT_EQ(s->Saved(), 70000);
}

TEST_F(SegmentTest, AFlushRequestWritesOutAPartBufferWhileTheAnswerStalls) {
  ASSERT_TRUE(StartSim("[fault]\nstall = 30\nstall_after = 70000\n"));
  MemoryFile file(kSize, 0, kSize - 1);
  // Flush request counter the segment watches; it is atomic because the segment reads it from its
  // own transfer while the test stores to it.
  std::atomic<uint64_t> request{0};
  Segment s;
  ASSERT_TRUE(s.Setup(Url(), 0, kSize - 1, "", L"/tmp/unused.~P2S"));
  s.SetOwner(&file);
  s.SetTotalSize(kSize);
  s.SetBufferSize(1 << 20);
  // Each new counter value asks for a flush, and FlushedGeneration reports the last value acted
  // on, as the waits below show.
  s.SetFlushRequest(&request);
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(WaitReceived(s, 70000));
  // Unasked, the bytes wait in the buffer for it to fill.
  EXPECT_EQ(s.Saved(), 0);

  request.store(1);
  ASSERT_TRUE(qevtest::WaitUntil([&] { return s.FlushedGeneration() == 1; }, 10000));
  EXPECT_EQ(s.Saved(), 70000);
  EXPECT_EQ(file.Bytes(0, 70000), Expected(0, 70000));
  EXPECT_EQ(s.State(), Segment::STATE_RUNNING);  // the rest is still awaited
  // Nothing new since: the next request writes nothing.
  const int writes = file.Writes();
  request.store(2);
  ASSERT_TRUE(qevtest::WaitUntil([&] { return s.FlushedGeneration() == 2; }, 10000));
  // A flush with an empty buffer makes no write call at all, not even a zero-length one.
  EXPECT_EQ(file.Writes(), writes);
  // The answer is still stalled, so the segment is cancelled instead of left running.
  s.Cancel();
}

TEST_F(SegmentTest, AFailedWriteStopsTheSegmentAtTheLastStoredByte) {
  ASSERT_TRUE(StartSim());
  MemoryFile file(kSize, 0, kSize - 1);
  // The first two writes succeed and the third returns 0.
  file.FailAfter(2);
  auto s = Run(0, kSize - 1, file, 65536);
  ASSERT_TRUE(WaitFinished(*s));
  EXPECT_EQ(s->State(), Segment::STATE_FAILED);
  EXPECT_EQ(s->Saved(), file.Stored());
  EXPECT_EQ(s->Saved(), 2 * 65536);  // whole buffers only
  // A later restart from start + received must not skip what never reached the file.
  EXPECT_EQ(s->Received(), s->Saved());
  // Three attempts: two accepted full buffers and the refused one, after which the segment makes
  // no further write.
  EXPECT_EQ(file.Writes(), 3);
}

TEST_F(SegmentTest, PinnedAddressCarriesAnUnresolvableNameToItsServer) {
  ASSERT_TRUE(StartSim());
  const int port = m_sim.Port("cdn2");
  // A .invalid name never resolves, so reaching the server shows the pinned address was used.
  const std::string url = "http://pkg.cdn.invalid:" + std::to_string(port) + "/pkg/app.bin";
  MemoryFile file(kSize, 0, 9999);
  auto s = Run(0, 9999, file, 65536, url, "127.0.0.2");
  ASSERT_TRUE(WaitFinished(*s));
  EXPECT_EQ(s->State(), Segment::STATE_SUCCEEDED);
  // Host keeps the URL's name and port, not the pinned address.
  EXPECT_EQ(s->Host(), "pkg.cdn.invalid:" + std::to_string(port));
  EXPECT_TRUE(file.Bytes(0, 10000) == Expected(0, 10000));
  const auto requests = m_sim.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].listener, "cdn2");
  EXPECT_EQ(requests[0].Header("Host"), "pkg.cdn.invalid:" + std::to_string(port));
}

TEST_F(SegmentTest, RefusedConnectionFailsWithTheConnectResult) {
  // A port nobody listens on: the simulator's, after it stopped.
  ASSERT_TRUE(StartSim());
  const std::string url = Url();
  // The URL is taken before stopping, so it names the port that no longer listens.
  m_sim.Stop();
  MemoryFile file(kSize, 0, kSize - 1);
  auto s = Run(0, 99, file, 65536, url);
  ASSERT_TRUE(WaitFinished(*s));
  EXPECT_EQ(s->State(), Segment::STATE_FAILED);
  EXPECT_EQ(s->TransferResult(), CURLE_COULDNT_CONNECT);
  EXPECT_EQ(s->Received(), 0);
}

TEST(SegmentSetup, StartOnlyOnceAndDestroyWithoutStart) {
  Segment never;
  // Start fails when Setup was never called.
  EXPECT_FALSE(never.Start());  // not set up
  Segment idle;
  ASSERT_TRUE(idle.Setup("http://127.0.0.1:9/x", 0, 9, "", L"/tmp/x"));
  // Setup succeeds once; a second call is refused and leaves the segment in STATE_CREATED.
  EXPECT_FALSE(idle.Setup("http://127.0.0.1:9/x", 0, 9, "", L"/tmp/x"));
  EXPECT_EQ(idle.State(), Segment::STATE_CREATED);
  // Host is host:port taken from the URL, without scheme or path.
  EXPECT_EQ(idle.Host(), "127.0.0.1:9");
}

TEST(SegmentPinning, EntriesCoverBothDefaultPortsAndTheUrlsOwn) {
  struct Case {
    std::string url, address;
    std::vector<std::string> entries;
  };
  // Each entry is host:port:address, with port 443 and then port 80 listed, plus the URL's own
  // port when it names one. User info and query are dropped, and IPv6 literals stay bracketed on
  // both sides. There are no entries without an address or scheme, or with a port out of range or
  // not numeric.
  const std::vector<Case> cases = {
      {"https://dl.example.com/a/b.exe", "10.0.0.1", {"dl.example.com:443:10.0.0.1", "dl.example.com:80:10.0.0.1"}},
      {"http://dl.example.com:8080/b", "10.0.0.1",
       {"dl.example.com:443:10.0.0.1", "dl.example.com:80:10.0.0.1", "dl.example.com:8080:10.0.0.1"}},
      {"http://user@h.example:81?x=1", "1.2.3.4", {"h.example:443:1.2.3.4", "h.example:80:1.2.3.4", "h.example:81:1.2.3.4"}},
      {"http://[::1]:8000/p", "::1", {"[::1]:443:[::1]", "[::1]:80:[::1]", "[::1]:8000:[::1]"}},
      {"http://dl.example.com/b", "", {}},
      {"dl.example.com/b", "1.2.3.4", {}},         // no scheme: nothing to pin
      {"http://h.example:99999/b", "1.2.3.4", {}},  // no such port
      {"http://h.example:8a/b", "1.2.3.4", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Segment::PinningEntries(c.url, c.address), c.entries) << c.url;
  }
}

}  // namespace
