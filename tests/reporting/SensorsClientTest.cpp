// The analytics client: what a string property and a name may hold, the JSON text of a
// record, the queue and its staging file, the batch body, and batches posted to a simulated
// collector. Batch bodies are decoded with this file's own helpers, not the client's.
#include "reporting/sensors_analytics/Client.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "reporting/sensors_analytics/BatchEncoder.h"
#include "reporting/sensors_analytics/Properties.h"
#include "reporting/sensors_analytics/Record.h"
#include "reporting/sensors_analytics/RecordQueue.h"
#include "support/ClosedPort.h"
#include "support/LocalZone.h"
#include "support/MakerSim.h"
#include "support/Sandbox.h"

namespace {

namespace sa = sensors_analytics;

// The lib member that every record carries between "event" and the next member; the expected texts
// below splice it in as it stands.
constexpr char kLib[] = R"("lib":{"$lib":"cpp","$lib_method":"code","$lib_version":"0.8"})";

// ---- Decoding a batch body, without the client's own helpers.

// Only letters, digits and "-._~" may stand for themselves; escapes use upper-case hex.
std::string PercentDecode(const std::string& s) {
  // Only upper-case hex digits are listed, so an escape written in lower case fails the decode
  // instead of passing.
  static const std::string kHex = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::isalnum(static_cast<unsigned char>(s[i])) || std::string_view("-._~").find(s[i]) != std::string::npos) {
      out.push_back(s[i]);
      continue;
    }
    // hi is looked up only for a '%' with two characters after it, and lo only when hi was found,
    // so a stray character, a short escape or a non-hex digit all end with lo as npos. For
    // example, "%2B" gives hi 2 and lo 11, which is byte 43, a '+'.
    const size_t hi = s[i] == '%' && i + 2 < s.size() ? kHex.find(s[i + 1]) : std::string::npos;
    const size_t lo = hi != std::string::npos ? kHex.find(s[i + 2]) : std::string::npos;
    if (lo == std::string::npos) {
      ADD_FAILURE() << "bad URL encoding at " << i << ": " << s.substr(i, 3);
      return "";
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Skips the two hex digits just used, on top of the loop's own step past the '%'.
    i += 2;
  }
  return out;
}

// Each character adds 6 bits to acc, and a byte is sent out once 8 or more bits are waiting. Four
// characters give 24 bits, so 3 bytes. "xx==" stops at the first '=' after 12 bits, which gives
// one byte and drops the 4 bits left over.
std::string FromBase64(const std::string& s) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Padded Base64 always comes in groups of four characters, so any other length means the body
  // was cut or built wrongly.
  EXPECT_EQ(s.size() % 4, 0u);
  std::string out;
  unsigned acc = 0, bits = 0;
  for (size_t i = 0; i < s.size() && s[i] != '='; ++i) {
    const size_t v = kAlphabet.find(s[i]);
    if (v == std::string::npos) {
      ADD_FAILURE() << "not Base64 at " << i;
      return "";
    }
    acc = (acc << 6) | static_cast<unsigned>(v);
    // The byte is the 8 bits just above the bits still waiting. Higher, older bits in acc are cut
    // off by the mask, and any that overflow the unsigned value are never read again.
    if ((bits += 6) >= 8) out.push_back(static_cast<char>((acc >> (bits -= 8)) & 0xFF));
  }
  return out;
}

// windowBits 31 accepts a gzip stream only, not a bare zlib one.
std::string Gunzip(const std::string& gz) {
  // These are the two gzip magic bytes followed by the deflate method byte.
  EXPECT_EQ(gz.substr(0, 3), "\x1f\x8b\x08") << "gzip header";
  z_stream zs{};
  if (inflateInit2(&zs, 31) != Z_OK) return "";
  // zlib's next_in is a non-const pointer, but inflate only reads through it.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char chunk[4096];
  int rc = Z_OK;
  // Each round gives inflate a fresh 4096-byte chunk. Z_OK means it made progress and may have
  // more, and Z_STREAM_END means the stream is complete. Any other code, such as an error or
  // Z_BUF_ERROR on cut input, also ends the loop and fails the check below.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Only the bytes inflate produced in this round are kept: the chunk size minus the room it
    // left.
    out.append(chunk, sizeof chunk - zs.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  // Bytes left unread after the end of the stream would mean the body held more than one gzip
  // member, or trailing junk.
  EXPECT_EQ(zs.avail_in, 0u) << "bytes after the gzip stream";
  inflateEnd(&zs);
  return out;
}

// A body is data_list=, then percent-encoded Base64 of the gzipped batch text, then &gzip=1. The
// layers are undone from the outside in: percent escapes, then Base64, then gzip.
std::string BatchTextOf(const std::string& body) {
  const std::string head = "data_list=", tail = "&gzip=1";
  // The size test comes first so that the comparison against the tail never starts before the body
  // does. rfind(head, 0) matches only at position 0, so it works as a prefix test.
  if (body.size() < head.size() + tail.size() || body.rfind(head, 0) != 0 ||
      body.compare(body.size() - tail.size(), tail.size(), tail) != 0) {
    ADD_FAILURE() << "not a batch body: " << body.substr(0, 80);
    return "";
  }
  return Gunzip(FromBase64(PercentDecode(body.substr(head.size(), body.size() - head.size() - tail.size()))));
}

// Every record begins with its distinct_id member, which separates one from the next.
std::vector<std::string> SplitRecords(const std::string& text) {
  std::vector<std::string> out;
  // Anything other than a JSON array is reported as a failure and yields no records.
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') {
    ADD_FAILURE() << "not a batch: " << text;
    return out;
  }
  const std::string inner = text.substr(1, text.size() - 2);
  // For "[]", inner is empty and the loop never runs, so an empty batch gives an empty list.
  for (size_t pos = 0; pos < inner.size();) {
    // Searching for the comma together with the next distinct_id finds where a record ends. When
    // none is left, npos is clamped to the end, so the last record runs to the closing bracket.
    const size_t next = std::min(inner.find(",{\"distinct_id\":", pos), inner.size());
    out.push_back(inner.substr(pos, next - pos));
    // The +1 steps over the comma that separated the two records.
    pos = next + 1;
  }
  return out;
}

// The event names of records, in order.
std::vector<std::string> Events(const std::vector<std::string>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) {
    // If "event" is missing, npos plus 9 wraps around to 8 in size_t arithmetic, so a start below
    // 9 marks a record without an event.
    const size_t start = r.find("\"event\":\"") + 9;
    // The name runs up to the next quote. The names used in these tests never contain an escaped
    // quote.
    out.push_back(start < 9 ? "?" : r.substr(start, r.find('"', start) - start));
  }
  return out;
}

// prefix + from, ..., prefix + (to - 1)
std::vector<std::string> Names(const std::string& prefix, int from, int to) {
  std::vector<std::string> out;
  // For example, Names("e", 0, 3) gives e0, e1, e2. When from is not less than to, the list is
  // empty.
  for (int i = from; i < to; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // getline drops each '\n', and a final newline adds no empty line: "a\nb\n" gives two lines, and
  // empty text gives none.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The client keeps global state, so it is reset both before and after each test. Otherwise a queue
// or an Init from one test would leak into the next.
class SensorsClientTest : public ::testing::Test {
 protected:
  qevtest::Sandbox box;
  // The staging path lies inside the sandbox. Tests read it back through
  // box.ReadFile("/tmp/sa_staging").
  std::string staging = box.Path("/tmp/sa_staging");

  void SetUp() override {
    sa::ResetForTesting();
    // .keep gives the sandbox's temporary folder a known file. The folder listing in
    // RunsStagingTogetherKeepEachOthersRecords allows it by name.
    box.WriteFile("/tmp/.keep", "");
  }
  void TearDown() override { sa::ResetForTesting(); }

  void Start(const std::vector<std::string>& urls = {}, const std::string& id = "user-1") {
    // ASSERT inside a helper ends only the helper, not the test that called it.
    ASSERT_TRUE(sa::Init(urls, staging, id));
  }
  // Accepts every batch; the records it took land in sent.
  std::vector<std::string> sent;
  // Replaces the client's transport. Each body is decoded with this file's helpers, not the
  // client's, and returning true reports the batch as delivered.
  void Capture() {
    sa::SetTransportForTesting([this](const std::string& body) {
      for (const auto& r : SplitRecords(BatchTextOf(body))) sent.push_back(r);
      return true;
    });
  }
  // Flushes until the queue is empty; the records sent, oldest first.
  std::vector<std::string> FlushAll() {
    // Records left over from an earlier call are dropped first, so the result holds only what this
    // call flushed.
    sent.clear();
    Capture();
    // A flush takes at most 30 records and the queue holds at most 100, so 4 flushes always empty
    // it. The bound of 10 only stops a client that never empties its queue.
    for (int i = 0; i < 10 && !sa::IsQueueEmpty(); ++i) EXPECT_TRUE(sa::Flush());
    EXPECT_TRUE(sa::IsQueueEmpty());
    return sent;
  }
};

// ---- Properties and names.

TEST_F(SensorsClientTest, StringPropertyRule) {
  // Each case states whether SetString keeps the value. The cases cover the 8192-byte limit,
  // control bytes other than tab, LF and CR (DEL included), and malformed or out-of-range UTF-8.
  const struct {
    const char* name;
    std::string value;
    bool kept;
  } cases[] = {
      {"8192 bytes", std::string(8192, 'a'), true},
      {"8193 bytes", std::string(8193, 'a'), false},
      {"control byte", "a\x01z", false},
      {"vertical tab", "a\vz", false},
      {"delete", "a\x7fz", false},
      {"tab, line feed, return", "a\tb\nc\rd", true},
      {"e acute", "caf\xc3\xa9", true},
      {"overlong slash", "\xc0\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", true},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"cut sequence", "\xe2\x82", false},
  };
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sa::PropertiesNode p;
    // Both the std::string and the const char* overloads must apply the same rule.
    p.SetString("s", c.value);
    EXPECT_EQ(p.Has("s"), c.kept);
    sa::PropertiesNode q;
    q.SetString("s", c.value.c_str());
    EXPECT_EQ(q.Has("s"), c.kept);
    // The event goes out either way, only the property is left out.
    ASSERT_TRUE(sa::Track("ev", p));
    const auto records = FlushAll();
    ASSERT_EQ(records.size(), 1u);
    // A rejected string leaves the key out of the record entirely, rather than sending an empty
    // value.
    EXPECT_EQ(records[0].find("\"s\":") != std::string::npos, c.kept);
  }
}

// The cases check the name rule: 1 to 100 bytes, a first character that is a letter, '_' or '$',
// then letters, digits, '_' or '$'. Any non-ASCII byte fails.
TEST_F(SensorsClientTest, NamesOfEventsAndPropertyKeys) {
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"a", true},      {"$a", true},    {"_9", true},  {"Ab$_z9", true}, {std::string(100, 'n'), true},
      {"", false},      {"1abc", false}, {"a-b", false}, {"a b", false},   {std::string(101, 'n'), false},
      {"caf\xc3\xa9", false},
  };
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    EXPECT_EQ(sa::CheckName(c.name, "Event Name"), c.ok);
    EXPECT_EQ(sa::Track(c.name), c.ok);
    EXPECT_EQ(sa::IsQueueEmpty(), !c.ok);
    // Emptying the queue each round keeps the next IsQueueEmpty check about this case alone.
    FlushAll();
    sa::PropertiesNode p;
    p.SetNumber("fine", 1);
    // Unlike a bad string value, a bad key rejects the whole event, including its good "fine"
    // property.
    p.SetNumber(c.name, 2);
    EXPECT_EQ(sa::Track("ev", p), c.ok);
    EXPECT_EQ(sa::IsQueueEmpty(), !c.ok);
    FlushAll();
  }
}

// $time must be set as a date-time and $project as a string. Any other type rejects the event
// itself, as FlushAll then finds nothing queued.
TEST_F(SensorsClientTest, ReservedPropertiesNeedTheirType) {
  using Fill = std::function<void(sa::PropertiesNode&)>;
  const struct {
    const char* name;
    Fill fill;
    bool tracked;
  } cases[] = {
      {"$time date-time", [](auto& p) { p.SetDateTime("$time", 1700000000, 0); }, true},
      {"$time string", [](auto& p) { p.SetString("$time", "2023-11-14 22:13:20.000"); }, false},
      {"$time integer", [](auto& p) { p.SetNumber("$time", int64_t{1700000000}); }, false},
      {"$project string", [](auto& p) { p.SetString("$project", "qev"); }, true},
      {"$project integer", [](auto& p) { p.SetNumber("$project", 5); }, false},
      {"$project list", [](auto& p) { p.SetList("$project", {"qev"}); }, false},
  };
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sa::PropertiesNode p;
    p.SetString("fine", "x");
    c.fill(p);
    EXPECT_EQ(sa::Track("ev", p), c.tracked);
    EXPECT_EQ(FlushAll().size(), c.tracked ? 1u : 0u);
  }
}

// ---- JSON text.

TEST(SensorsJsonTest, QuotingEscapesOnlyQuoteBackslashAndFiveControls) {
  // Only the quote, the backslash and \b \t \n \f \r are escaped. Other control bytes, DEL, '/',
  // and bytes that are not valid UTF-8 pass through raw.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f\x7f/", 4), std::string("\"\x01\x1f\x7f/\"", 6)},
      {"caf\xc3\xa9 \xff", "\"caf\xc3\xa9 \xff\""},
      {"", "\"\""},
  };
  for (const auto& [in, quoted] : cases) {
    std::string out;
    sa::utils::AppendQuoted(out, in);
    EXPECT_EQ(out, quoted);
  }
}

TEST(SensorsJsonTest, MembersInByteOrderWithRawKeys) {
  // Members come out in byte order of their keys: '$' (0x24), 'B' (0x42), '_' (0x5F), then "a",
  // "a1", "b", "q...". Keys are copied without escaping, so q"k appears as it was given.
  sa::utils::ObjectNode node;
  node.SetString("b", "2");
  node.SetBool("a", false);
  // A value beyond 2^53 must print exactly as a 64-bit integer, not rounded through a double.
  node.SetNumber("a1", int64_t{-9007199254740993});
  node.SetNumber("_", 7);
  node.SetBool("B", true);
  node.SetList("$", {"x", "y\"z"});
  node.SetString("q\"k", "v");
  // Setting an existing key replaces its value in place, with no second "b" member.
  node.SetString("b", "replaced");
  EXPECT_EQ(node.ToJson(), R"({"$":["x","y\"z"],"B":true,"_":7,"a":false,"a1":-9007199254740993,"b":"replaced",)"
                           R"("q"k":"v"})");
  EXPECT_EQ(sa::utils::ObjectNode().ToJson(), "{}");
}

// ---- Records.

TEST_F(SensorsClientTest, RecordMembers) {
  // In POSIX TZ syntax, "IST-5:30" is 5 h 30 min ahead of UTC. So the date-time texts show the UTC
  // instant shifted by that much, with milliseconds padded to three digits (5 gives .005).
  qevtest::LocalZone zone("IST-5:30");
  Start();
  sa::PropertiesNode supers;
  supers.SetString("plan", "free");
  supers.SetString("zone", "eu");
  sa::AddSuperProperties(supers);

  sa::PropertiesNode p;
  p.SetDateTime("$time", 1700000000, 123);
  p.SetString("$project", "qev");
  p.SetString("plan", "pro");
  p.SetNumber("count", int64_t{-7});
  p.SetNumber("small", int32_t{42});
  p.SetBool("ok", true);
  p.SetList("tags", {"a", "b\"c"});
  p.SetDateTime("when", 1700000000, 5);
  p.SetDateTime("until", 1700003600, 987);
  ASSERT_TRUE(sa::Track("open", p));
  const auto records = FlushAll();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], std::string(R"({"distinct_id":"user-1","event":"open",)") + kLib +
                            R"(,"project":"qev","properties":{"$lib":"cpp","$lib_version":"0.8","count":-7,"ok":true,)"
                            R"("plan":"pro","small":42,"tags":["a","b\"c"],"until":"2023-11-15 04:43:20.987",)"
                            R"("when":"2023-11-15 03:43:20.005",)"
                            R"("zone":"eu"},"time":1700000000123,"type":"track"})");
}

TEST_F(SensorsClientTest, RecordWithoutTimeOrProjectTakesTheClock) {
  Start();
  // Without $time, the record's time must come from the client's own clock, somewhere within these
  // two readings.
  const int64_t before = sa::NowMilliseconds();
  ASSERT_TRUE(sa::Track("plain"));
  const int64_t after = sa::NowMilliseconds();
  const auto records = FlushAll();
  ASSERT_EQ(records.size(), 1u);
  // Without $project, no "project" member appears between lib and properties.
  const std::string head = std::string(R"({"distinct_id":"user-1","event":"plain",)") + kLib +
                           R"(,"properties":{"$lib":"cpp","$lib_version":"0.8"},"time":)";
  ASSERT_EQ(records[0].substr(0, head.size()), head);
  size_t end = 0;
  // stoll reads only the leading digits, and end counts them, so what follows must be exactly the
  // type member.
  const int64_t time = std::stoll(records[0].substr(head.size()), &end);
  EXPECT_TRUE(time >= before && time <= after) << time;
  EXPECT_EQ(records[0].substr(head.size() + end), R"(,"type":"track"})");
}

// ---- Init.

TEST_F(SensorsClientTest, InitNeedsADistinctIdOf1To255Bytes) {
  const std::pair<std::string, bool> cases[] = {
      {"", false}, {std::string(256, 'x'), false}, {std::string(255, 'x'), true}, {"x", true}};
  for (const auto& [id, ok] : cases) {
    SCOPED_TRACE(std::to_string(id.size()) + " bytes");
    // Each case needs its own Init, because once an instance exists a later Init changes nothing.
    sa::ResetForTesting();
    EXPECT_EQ(sa::Init({}, staging, id), ok);
    EXPECT_EQ(sa::Track("ev"), ok);
    EXPECT_EQ(sa::IsQueueEmpty(), !ok);
    Capture();
    // After a successful Init, the captured transport accepts the single event.
    EXPECT_EQ(sa::Flush(), ok);  // without an instance, a flush fails
  }
}

TEST_F(SensorsClientTest, LaterInitChangesNothing) {
  Start({}, "first-id");
  sa::PropertiesNode supers;
  supers.SetString("plan", "pro");
  sa::AddSuperProperties(supers);
  // The second call still returns true, but its URL, staging path and id are all ignored, and the
  // earlier super properties survive.
  EXPECT_TRUE(sa::Init({"http://127.0.0.1:9/sa"}, box.Path("/tmp/other"), "second-id"));
  ASSERT_TRUE(sa::Track("ev"));
  const auto records = FlushAll();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find(R"("distinct_id":"first-id")"), std::string::npos) << records[0];
  EXPECT_NE(records[0].find(R"("plan":"pro")"), std::string::npos) << records[0];

  ASSERT_TRUE(sa::Track("ev"));
  // Shutdown writes the queued record to the first Init's staging path only.
  sa::Shutdown();
  EXPECT_EQ(Lines(box.ReadFile("/tmp/sa_staging")).size(), 1u);
  EXPECT_FALSE(std::ifstream(box.Path("/tmp/other")).good());
}

// ---- The queue.

TEST_F(SensorsClientTest, QueueKeepsTheNewest100AndFlushTakesThe30Oldest) {
  Start();
  // With 101 events and room for 100, the oldest, e0, is dropped.
  for (const auto& name : Names("e", 0, 101)) ASSERT_TRUE(sa::Track(name));
  EXPECT_EQ(Events(FlushAll()), Names("e", 1, 101));

  for (const auto& name : Names("e", 0, 45)) ASSERT_TRUE(sa::Track(name));
  Capture();
  sent.clear();
  EXPECT_TRUE(sa::Flush());
  // One flush sends the 30 oldest of the 45. The next call then sends the remaining 15, e30 to
  // e44.
  EXPECT_EQ(Events(sent), Names("e", 0, 30));
  EXPECT_EQ(Events(FlushAll()), Names("e", 30, 45));
  EXPECT_TRUE(sa::Flush());  // nothing queued
}

// A failed batch goes back in front of the queue, but only as many of its records as still fit,
// and the newest of them win.
TEST_F(SensorsClientTest, FailedFlushPutsBackOnlyWhatFits) {
  Start();
  for (const auto& name : Names("e", 0, 30)) ASSERT_TRUE(sa::Track(name));
  // While the batch is out, 90 newer events fill the queue up to 10 free places.
  sa::SetTransportForTesting([](const std::string&) {
    for (const auto& name : Names("late", 0, 90)) EXPECT_TRUE(sa::Track(name));
    return false;
  });
  EXPECT_FALSE(sa::Flush());
  // 30 records were taken out, and 90 arrived during the send, leaving 10 places. So only e20 to
  // e29 of the failed batch return, ahead of the late ones.
  std::vector<std::string> expected = Names("e", 20, 30);
  for (const auto& name : Names("late", 0, 90)) expected.push_back(name);
  EXPECT_EQ(Events(FlushAll()), expected);
}

// ---- The staging file.

// Shaped like records, so that SplitRecords finds where one ends.
std::vector<std::string> FakeRecords(const std::string& prefix, int from, int to) {
  std::vector<std::string> out;
  // The records start with distinct_id, the marker SplitRecords splits on.
  for (const auto& name : Names(prefix, from, to)) out.push_back("{\"distinct_id\":\"old\",\"event\":\"" + name + "\"}");
  return out;
}

std::string StagingText(const std::vector<std::string>& records) {
  std::string text;
  // One record per line, each ending in a newline, as the staging file holds them.
  for (const auto& r : records) text += r + "\n";
  return text;
}

TEST_F(SensorsClientTest, StagingFileGoesInFrontOfTheQueue) {
  const struct {
    int queued;
    // The file holds 120 whole records plus a torn line that is skipped. Staged records fill only
    // the places that queued ones leave: 0 queued loads s20 to s119, 95 queued loads s115 to s119,
    // and 100 queued loads none.
    int firstStaged;  // the staged records loaded are s<firstStaged> .. s119
  } cases[] = {{0, 20}, {95, 115}, {100, 120}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.queued) + " queued");
    // A half-written line among the ones that would otherwise be loaded.
    box.WriteFile("/tmp/sa_staging", StagingText(FakeRecords("s", 0, 110)) + "{\"event\":\"torn\"\n" +
                                         StagingText(FakeRecords("s", 110, 120)));
    // A bare RecordQueue is used here, with no client instance.
    sa::RecordQueue queue(staging);
    const auto queued = FakeRecords("q", 0, c.queued);
    for (const auto& r : queued) queue.Add(r);
    queue.LoadStagingFile();
    auto expected = FakeRecords("s", c.firstStaged, 120);
    expected.insert(expected.end(), queued.begin(), queued.end());
    EXPECT_EQ(queue.Snapshot(), expected);
    // Loading empties the file, even when none of its records fit.
    EXPECT_EQ(box.ReadFile("/tmp/sa_staging"), "");

    // Read once: what appears in the file later stays there.
    const std::string later = StagingText(FakeRecords("s", 500, 501));
    box.WriteFile("/tmp/sa_staging", later);
    // Taking one record frees a place, so a second read, if it happened, would have room to add
    // the later record.
    queue.Take(1);
    queue.LoadStagingFile();
    EXPECT_EQ(queue.Size(), expected.size() - 1);
    EXPECT_EQ(box.ReadFile("/tmp/sa_staging"), later);
  }
}

// A queue saved to a file that already holds records keeps the newest 100 of both, old file
// contents first.
TEST_F(SensorsClientTest, ShutdownStagesTheQueueForTheNextRun) {
  // Left by an earlier run and never loaded: only the 5 newest still fit beside 95 events.
  box.WriteFile("/tmp/sa_staging", StagingText(FakeRecords("s", 0, 10)));
  Start();
  for (const auto& name : Names("e", 0, 95)) ASSERT_TRUE(sa::Track(name));
  sa::Shutdown();
  // After Shutdown there is no instance left to take events.
  EXPECT_FALSE(sa::Track("after"));
  const std::vector<std::string> staged = Lines(box.ReadFile("/tmp/sa_staging"));
  std::vector<std::string> expected = Names("s", 5, 10);
  for (const auto& name : Names("e", 0, 95)) expected.push_back(name);
  EXPECT_EQ(Events(staged), expected);

  // The next run: one new event, and the 99 newest staged ones in front of it.
  Start();
  ASSERT_TRUE(sa::Track("fresh"));
  const auto records = FlushAll();
  ASSERT_EQ(records.size(), 100u);
  EXPECT_EQ(std::vector<std::string>(records.begin(), records.end() - 1),
            std::vector<std::string>(staged.begin() + 1, staged.end()));
  EXPECT_EQ(Events({records.back()}), std::vector<std::string>{"fresh"});
  EXPECT_EQ(box.ReadFile("/tmp/sa_staging"), "");
}

// A normal run and its fork run stage at the same moment: each one's records survive, the
// newest that fit are kept. Each queue stands for one process; flock keeps separate opens
// apart as it keeps processes apart.
TEST_F(SensorsClientTest, RunsStagingTogetherKeepEachOthersRecords) {
  const struct {
    const char* what;
    std::vector<int> perRun;  // records each run has queued
    bool together;            // saved from threads at once, else one after the other
  } cases[] = {
      {"two runs, one after the other", {40, 30}, false},
      {"four runs at once", {20, 20, 20, 20}, true},
      {"more than fit", {70, 50}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts with no staging file.
    std::filesystem::remove(staging);
    std::vector<std::unique_ptr<sa::RecordQueue>> runs;
    std::vector<std::string> all;
    for (size_t r = 0; r < c.perRun.size(); ++r) {
      runs.push_back(std::make_unique<sa::RecordQueue>(staging));
      // No run has saved yet, so this load finds no file and reads nothing from the other runs.
      runs.back()->LoadStagingFile();  // each run has flushed once: its read of the file is done
      for (const auto& rec : FakeRecords("r" + std::to_string(r) + "_", 0, c.perRun[r])) {
        runs.back()->Add(rec);
        all.push_back(rec);
      }
    }
    if (c.together) {
      std::vector<std::thread> threads;
      // Each thread saves its own queue at the same moment. 80 records fit within capacity, so
      // every one must survive.
      for (auto& run : runs) threads.emplace_back([&run] { EXPECT_TRUE(run->SaveToStagingFile()); });
      for (auto& t : threads) t.join();
    } else {
      for (auto& run : runs) EXPECT_TRUE(run->SaveToStagingFile());
    }
    const std::vector<std::string> staged = Lines(box.ReadFile("/tmp/sa_staging"));
    if (c.together) {
      // Order between runs is the order they got the lock; nothing may be missing.
      EXPECT_EQ(std::multiset<std::string>(staged.begin(), staged.end()),
                std::multiset<std::string>(all.begin(), all.end()));
    } else {
      // Saved one after the other, the runs' records keep their order and only the newest that fit
      // remain. 40 plus 30 keeps all 70, while 70 plus 50 keeps the last 100, r0_20 onward.
      const size_t keep = std::min<size_t>(all.size(), sa::RecordQueue::kCapacity);
      EXPECT_EQ(staged, std::vector<std::string>(all.end() - static_cast<std::ptrdiff_t>(keep), all.end()));
    }
    // Nothing but the file and its lock file is left beside it.
    for (const auto& e : std::filesystem::directory_iterator(box.Path("/tmp"))) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "sa_staging" || name == "sa_staging.lock" || name == ".keep") << name;
    }
  }
}

// The staging file sits in the shared temporary folder; as root, a link planted at its name
// or at the lock's must never make us read, empty or write another file.
TEST_F(SensorsClientTest, StagingNeverFollowsAPlantedLink) {
  const std::string victim = box.Path("/victim");
  const std::string precious = StagingText(FakeRecords("secret", 0, 3));
  // The link is planted at one name at a time, with the other name absent, so each path is tested
  // alone.
  for (const std::string& planted : {staging, staging + ".lock"}) {
    SCOPED_TRACE(planted);
    box.WriteFile("/victim", precious);
    std::filesystem::remove(staging);
    std::filesystem::remove(staging + ".lock");
    std::filesystem::create_symlink(victim, planted);
    sa::RecordQueue queue(staging);
    queue.Add(FakeRecords("q", 0, 1).front());
    queue.LoadStagingFile();
    // Loading through a link must add nothing to the queue.
    EXPECT_EQ(queue.Snapshot(), FakeRecords("q", 0, 1));  // nothing read through the link
    EXPECT_TRUE(queue.SaveToStagingFile());
    // The file the link points to keeps its contents.
    EXPECT_EQ(box.ReadFile("/victim"), precious);
    // The save leaves a regular file holding the queued record where the link was.
    EXPECT_FALSE(std::filesystem::is_symlink(staging));
    EXPECT_EQ(Lines(box.ReadFile("/tmp/sa_staging")), FakeRecords("q", 0, 1));
  }
}

// ---- The batch body.

TEST(SensorsBatchTest, BodyDecodesToTheBatchText) {
  // Random printable text compresses to more than one 32 KB output chunk.
  std::string noise;
  // A fixed seed makes the noise the same on every run.
  unsigned seed = 12345;
  for (int i = 0; i < 60000; ++i) {
    seed = seed * 1103515245u + 12345u;
    // (seed >> 16) % 90 lies in 0..89, and '!' is 33, so every character is printable, from 33 to
    // 122.
    noise.push_back(static_cast<char>('!' + (seed >> 16) % 90));
  }
  const struct {
    const char* name;
    std::vector<std::string> records;
    std::string text;
  } cases[] = {
      {"none", {}, "[]"},
      {"three", {"{\"a\":1}", "{\"b\":\"+/=\"}", "{}"}, "[{\"a\":1},{\"b\":\"+/=\"},{}]"},
      {"large", {noise}, "[" + noise + "]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sa::BatchText(c.records), c.text);
    std::string body;
    ASSERT_TRUE(sa::EncodeBatchBody(c.text, body));
    EXPECT_EQ(BatchTextOf(body), c.text);
  }
}

// ---- Posting to collectors.

class SensorsCollectorTest : public SensorsClientTest {
 protected:
  qevtest::MakerSim sim;

  // Listener first answers 500, second decodes the batch and accepts it, and moved answers 302
  // pointing at second.
  void StartSim() {
    ASSERT_TRUE(sim.Start("[listener first]\naddress = 127.0.0.1\n"
                          "[listener second]\naddress = 127.0.0.1\n"
                          "[listener moved]\naddress = 127.0.0.1\n"
                          "[route POST /sa]\nlisteners = first\nstatus = 500\ntext = busy\n"
                          "[route POST /sa]\nlisteners = second\ndecode = sensors\ntext = ok\n"
                          "[route POST /sa]\nlisteners = moved\nstatus = 302\nheader = Location: ${url:second}/sa\n"))
        << sim.Error();
  }
  std::string Url(const std::string& listener) const { return sim.BaseUrl(listener) + "/sa"; }
};

TEST_F(SensorsCollectorTest, FirstUrlIsTriedFirstAndTheSecondTakesTheBatch) {
  StartSim();
  // The first URL fails, so the client must try the next one with the same body, and the flush
  // counts as a success.
  Start({Url("first"), Url("second")});
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) {
    sa::PropertiesNode p;
    p.SetDateTime("$time", 1700000000, i);
    p.SetNumber("n", i);
    p.SetString("q", "caf\xc3\xa9 \"x\"\\\t");
    ASSERT_TRUE(sa::Track("e" + std::to_string(i), p));
    // The milliseconds are i, so "time" is 170000000000 followed by i. For example, i = 2 gives
    // 1700000000002. In q, é passes raw, while the quote, backslash and tab are escaped.
    expected.push_back(R"({"distinct_id":"user-1","event":"e)" + std::to_string(i) + "\"," + kLib +
                       R"(,"properties":{"$lib":"cpp","$lib_version":"0.8","n":)" + std::to_string(i) +
                       R"(,"q":"café \"x\"\\\t"},"time":170000000000)" + std::to_string(i) + R"(,"type":"track"})");
  }
  EXPECT_TRUE(sa::Flush());
  EXPECT_TRUE(sa::IsQueueEmpty());

  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].listener, "first");
  EXPECT_EQ(requests[1].listener, "second");
  for (const auto& r : requests) {
    SCOPED_TRACE(r.listener);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.Header("User-Agent"), "SensorsAnalytics CPP SDK 0.8");
  }
  // The retry resends the identical body rather than rebuilding it.
  EXPECT_EQ(requests[0].body, requests[1].body);
  EXPECT_TRUE(requests[1].decoded) << requests[1].decodeError;
  EXPECT_EQ(requests[1].events, expected);
}

TEST_F(SensorsCollectorTest, WithoutA200TheRecordsStayQueued) {
  StartSim();
  qevtest::ClosedPort closed;
  const struct {
    const char* name;
    std::vector<std::string> urls;
  } cases[] = {
      {"refused", {"http://127.0.0.1:" + std::to_string(closed.Port()) + "/sa"}},
      {"error status", {Url("first")}},
      {"redirect", {Url("moved")}},
      {"every one fails", {Url("first"), Url("moved")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs a fresh instance, because a later Init would keep the previous URLs.
    sa::ResetForTesting();
    Start(c.urls);
    ASSERT_TRUE(sa::Track("a"));
    ASSERT_TRUE(sa::Track("b"));
    EXPECT_FALSE(sa::Flush());
    EXPECT_FALSE(sa::IsQueueEmpty());
    // After a failed flush, the two records remain queued in their original order.
    EXPECT_EQ(Events(FlushAll()), (std::vector<std::string>{"a", "b"}));
  }
  // The redirect was not followed.
  for (const auto& r : sim.Requests()) EXPECT_NE(r.listener, "second");
  // Refused contacts no listener of the simulator, error status and redirect make one request
  // each, and every one fails makes two, giving 4 in all.
  EXPECT_EQ(sim.Requests().size(), 4u);
}

}  // namespace
