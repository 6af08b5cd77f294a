/*
 * Answers requests from the scenario. Prepare must run first: it substitutes listener references
 * in bodies and headers, then builds each entry's Content and optional Ed25519 signature, stored
 * by entry index. Handle picks an entry and a fault, records the request, and sets status and
 * headers. Produce then streams the body in chunks, applying the fault's stall, rate, cut and
 * corruption. The remaining-use counters and the fault use counts are shared between connections
 * under m_mutex. When no entry matches a GET for "X.sig", the answer is the signature of the
 * signed entry that serves X.
 */
#include "Responder.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

#include "Signature.h"

namespace makersim {
namespace {

// The largest piece written by one Produce call.
constexpr size_t kChunk = 256 * 1024;

enum class RangeKind { Whole, Part, Unsatisfiable };

// One "bytes=" range against a content of the given size. Several ranges are answered with
// the whole content, which a server may do.
RangeKind ResolveRange(const httplib::Request& req, uint64_t size, uint64_t& first, uint64_t& last) {
  // A negative member marks a missing end of the range. Example with size 1000: "-200" gives
  // 800-999, "900-" gives 900-999, "500-2000" gives 500-999, and "1000-" is unsatisfiable.
  if (req.ranges.size() != 1) return RangeKind::Whole;
  const auto [a, b] = req.ranges[0];
  if (a < 0 && b < 0) return RangeKind::Whole;
  // Any range is unsatisfiable on an empty body.
  if (size == 0) return RangeKind::Unsatisfiable;
  if (a < 0) {  // suffix: the last b bytes
    if (b == 0) return RangeKind::Unsatisfiable;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(b), size);
    first = size - n;
    last = size - 1;
    return RangeKind::Part;
  }
  if (static_cast<uint64_t>(a) >= size) return RangeKind::Unsatisfiable;
  first = static_cast<uint64_t>(a);
  last = b < 0 ? size - 1 : std::min<uint64_t>(static_cast<uint64_t>(b), size - 1);
  if (last < first) return RangeKind::Unsatisfiable;
  return RangeKind::Part;
}

// An empty pattern matches every path. A prefix pattern compares raw text, so "/a" also matches
// "/ab".
bool PathMatches(const Match& m, const std::string& path) {
  if (m.path.empty()) return true;
  if (m.prefix) return path.compare(0, m.path.size(), m.path) == 0;
  return path == m.path;
}

// An empty listener list matches every listener.
bool ListenerMatches(const Match& m, size_t listener) {
  return m.listeners.empty() || std::find(m.listeners.begin(), m.listeners.end(), listener) != m.listeners.end();
}

// True only when one whole '&'-separated item equals item, compared raw. Example: for "a=1&b=2",
// "b=2" matches, while "b=" and "b=22" do not.
bool QueryHas(const std::string& query, const std::string& item) {
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    if (query.compare(pos, amp - pos, item) == 0 && amp - pos == item.size()) return true;
    pos = amp + 1;
  }
  return false;
}

// The body of one answer, streamed in chunks with the fault's actions on the way.
struct BodyStream {
  // Shared with m_contents, so the body stays alive as long as the provider does.
  std::shared_ptr<const Content> content;
  // Offset of the first byte to send, in content offsets.
  uint64_t start = 0;
  // Bytes the answer should carry in total.
  uint64_t count = 0;
  // Bytes written so far; Produce resumes from here.
  uint64_t sent = 0;
  // Once this many bytes are sent, Produce returns false and the body ends short.
  std::optional<uint64_t> closeAfter;
  // After this many bytes, the stream pauses once for stallSeconds.
  std::optional<uint64_t> stallAfter;
  double stallSeconds = 0;
  bool stalled = false;
  // A content offset whose byte is inverted, if the range covers it.
  std::optional<uint64_t> corruptAt;
  uint64_t rate = 0;  // bytes per second; 0: as fast as the connection takes them
  // Set at the first piece. A stall moves it forward.
  std::chrono::steady_clock::time_point began;
  bool dropAtEnd = false;  // the announced length is not the body's: end by closing
  // Reused between calls, and grown only when a larger piece is needed.
  std::vector<char> buf;
};

// Called by the library each time it wants more of the body. Each call writes at most one piece.
// Returning false ends the response early, and sink.done() ends it normally.
bool Produce(BodyStream& s, Stopper& stopper, httplib::DataSink& sink) {
  if (stopper.Stopping()) return false;
  // Pieces are trimmed so that sent lands exactly on stallAfter. The stall happens only once.
  if (s.stallAfter && !s.stalled && s.sent == *s.stallAfter) {
    s.stalled = true;
    // SleepFor returns false when the simulator is stopping.
    if (!stopper.SleepFor(s.stallSeconds)) return false;
    // The rate holds after a stall too, instead of a burst that makes up for it.
    s.began += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(s.stallSeconds));
  }
  if (s.closeAfter && s.sent >= *s.closeAfter) return false;
  if (s.sent == s.count) {
    // The announced length differs from the body, so the stream ends by closing instead of
    // finishing.
    if (s.dropAtEnd) return false;
    sink.done();
    return true;
  }
  uint64_t n = std::min<uint64_t>(s.count - s.sent, kChunk);
  // Trims the piece so the cut falls exactly at closeAfter.
  if (s.closeAfter) n = std::min(n, *s.closeAfter - s.sent);
  if (s.stallAfter && !s.stalled && s.sent < *s.stallAfter) n = std::min(n, *s.stallAfter - s.sent);
  if (s.rate > 0) {
    // Small pieces, each sent once the time for the bytes before it has passed.
    if (s.sent == 0) s.began = std::chrono::steady_clock::now();
    // Pieces hold about 50 ms of data, and at least one byte. Example: at 1000 bytes per second,
    // pieces are 50 bytes, and the piece starting at byte 500 waits until 0.5 s after began.
    n = std::min<uint64_t>(n, std::max<uint64_t>(s.rate / 20, 1));
    const double due = static_cast<double>(s.sent) / static_cast<double>(s.rate);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - s.began).count();
    if (due > elapsed && !stopper.SleepFor(due - elapsed)) return false;
  }
  if (s.buf.size() < n) s.buf.resize(static_cast<size_t>(n));
  const uint64_t at = s.start + s.sent;
  if (!s.content->Read(at, s.buf.data(), static_cast<size_t>(n))) return false;
  // The flip lands only in the piece that contains corruptAt.
  if (s.corruptAt && *s.corruptAt >= at && *s.corruptAt < at + n) {
    s.buf[static_cast<size_t>(*s.corruptAt - at)] ^= static_cast<char>(0xFF);
  }
  // A false from write means the client is gone.
  if (!sink.write(s.buf.data(), static_cast<size_t>(n))) return false;
  s.sent += n;
  return true;
}

}  // namespace

// A count of 0 is spent. A count below zero is never decremented, so it never runs out. Use counts
// start at 0.
Responder::Responder(const Scenario& scenario, std::vector<std::string> addresses, Recorder& recorder,
                     Stopper& stopper)
    : m_scenario(scenario), m_addresses(std::move(addresses)), m_recorder(recorder), m_stopper(stopper) {
  for (const auto& e : m_scenario.entries) m_entryLeft.push_back(e.times);
  for (const auto& f : m_scenario.faults) m_faultLeft.push_back(f.times);
  m_faultUsed.assign(m_scenario.faults.size(), 0);
}

bool Responder::Substitute(const std::string& in, std::string& out, std::string& error) const {
  out.clear();
  size_t pos = 0;
  while (true) {
    const size_t open = in.find("${", pos);
    if (open == std::string::npos) break;
    const size_t close = in.find('}', open);
    if (close == std::string::npos) break;
    const std::string ref = in.substr(open + 2, close - open - 2);
    const size_t colon = ref.find(':');
    const std::string kind = ref.substr(0, colon);
    if (colon == std::string::npos || (kind != "addr" && kind != "url")) {
      out.append(in, pos, close + 1 - pos);
      pos = close + 1;
      continue;
    }
    const std::string name = ref.substr(colon + 1);
    size_t index = m_scenario.listeners.size();
    for (size_t i = 0; i < m_scenario.listeners.size(); ++i) {
      // When two listeners share a name, the last one wins.
      if (m_scenario.listeners[i].name == name) index = i;
    }
    if (index == m_scenario.listeners.size()) {
      error = "unknown listener \"" + name + "\" in ${" + ref + "}";
      return false;
    }
    out.append(in, pos, open - pos);
    if (kind == "url") out += m_scenario.listeners[index].tls == Listener::Tls::None ? "http://" : "https://";
    out += m_addresses[index];
    pos = close + 1;
  }
  out.append(in, pos, std::string::npos);
  return true;
}

// Builds m_contents, m_headers and m_signatures in entry order, so one entry index serves all
// three. Errors are prefixed with the entry's scenario line.
bool Responder::Prepare(std::string& error) {
  for (const auto& e : m_scenario.entries) {
    std::string text;
    // The text is substituted for every entry, but only a Text body uses it.
    if (!Substitute(e.body.text, text, error)) {
      error = "line " + std::to_string(e.line) + ": " + error;
      return false;
    }
    auto content = MakeContent(e.body, text, error);
    if (!content) {
      error = "line " + std::to_string(e.line) + ": " + error;
      return false;
    }
    m_contents.push_back(std::move(content));
    HeaderList headers;
    for (const auto& [name, value] : e.headers) {
      std::string v;
      if (!Substitute(value, v, error)) {
        error = "line " + std::to_string(e.line) + ": " + error;
        return false;
      }
      headers.emplace_back(name, v);
    }
    m_headers.push_back(std::move(headers));
    std::string signature;
    if (!e.signKey.empty()) {
      const auto& body = m_contents.back();
      // Signing reads the whole body into memory. An empty body is signed without a read.
      std::string bytes(static_cast<size_t>(body->Size()), '\0');
      if ((!bytes.empty() && !body->Read(0, bytes.data(), bytes.size())) ||
          !SignEd25519(e.signKey, bytes, signature, error)) {
        // Read sets no message, so an empty error here means the read failed.
        error = "line " + std::to_string(e.line) + ": " + (error.empty() ? "cannot read the body to sign" : error);
        return false;
      }
    }
    m_signatures.push_back(std::move(signature));
  }
  return true;
}

// Example: "/pkg/app.bin.sig" looks for the first GET or ANY entry with a sign key that matches
// "/pkg/app.bin" on this listener. Remaining uses are not checked.
int Responder::SignedEntry(size_t listener, const std::string& path) const {
  constexpr std::string_view kSuffix = ".sig";
  if (path.size() <= kSuffix.size() || !path.ends_with(kSuffix)) return -1;
  const std::string signedPath = path.substr(0, path.size() - kSuffix.size());
  for (size_t i = 0; i < m_scenario.entries.size(); ++i) {
    const Entry& e = m_scenario.entries[i];
    if (e.signKey.empty() || !(e.method == "GET" || e.method == "ANY")) continue;
    if (PathMatches(e.match, signedPath) && ListenerMatches(e.match, listener)) return static_cast<int>(i);
  }
  return -1;
}

// The first usable entry in scenario order wins. HEAD is served by GET entries. Every query pair
// must appear as an exact item, and a match spends one use under the lock.
int Responder::PickEntry(size_t listener, const std::string& method, const std::string& path,
                         const std::string& query) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (size_t i = 0; i < m_scenario.entries.size(); ++i) {
    const Entry& e = m_scenario.entries[i];
    if (m_entryLeft[i] == 0) continue;
    const bool methodOk = e.method == "ANY" || e.method == method || (method == "HEAD" && e.method == "GET");
    if (!methodOk || !PathMatches(e.match, path) || !ListenerMatches(e.match, listener)) continue;
    bool queryOk = true;
    for (const auto& [name, value] : e.query) queryOk = queryOk && QueryHas(query, name + "=" + value);
    if (!queryOk) continue;
    if (m_entryLeft[i] > 0) --m_entryLeft[i];
    return static_cast<int>(i);
  }
  return -1;
}

// An empty method matches any method. withRange, when set, requires the Range header to be present
// or absent. use receives how many times this fault was handed out before, so it is 0 the first
// time.
int Responder::PickFault(size_t listener, const std::string& method, const std::string& path, bool ranged,
                         uint64_t& use) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (size_t i = 0; i < m_scenario.faults.size(); ++i) {
    const Fault& f = m_scenario.faults[i];
    if (m_faultLeft[i] == 0) continue;
    if (!f.method.empty() && f.method != method) continue;
    if (f.withRange && *f.withRange != ranged) continue;
    if (!PathMatches(f.match, path) || !ListenerMatches(f.match, listener)) continue;
    if (m_faultLeft[i] > 0) --m_faultLeft[i];
    use = m_faultUsed[i]++;
    return static_cast<int>(i);
  }
  return -1;
}

void Responder::Handle(size_t listener, const httplib::Request& req, httplib::Response& res) {
  const size_t q = req.target.find('?');
  const std::string path = req.target.substr(0, q);
  const std::string query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
  const bool head = req.method == "HEAD";
  // The entry's use is spent even when a fault or a refused batch answers instead.
  const int entryIndex = PickEntry(listener, req.method, path, query);
  // A collector route decodes the body first, so the record holds what arrived.
  std::optional<DecodedBatch> decoded;
  // Only Sensors entries decode, and they do so before recording, so the record carries the events
  // even for a 400 answer.
  if (entryIndex >= 0 && m_scenario.entries[static_cast<size_t>(entryIndex)].decode == Entry::Decode::Sensors) {
    decoded = DecodeSensorsBody(req.body);
  }
  uint64_t faultUse = 0;
  int faultIndex;
  {
    // The record's order is the order in which faults were given out, so a test can tell
    // which request met the first fault.
    std::lock_guard<std::mutex> order(m_orderLock);
    m_recorder.Record(m_scenario.listeners[listener].name, m_addresses[listener], req,
                      decoded ? &*decoded : nullptr);
    // Only the presence of a Range header counts, not whether it is valid.
    faultIndex = PickFault(listener, req.method, path, req.has_header("Range"), faultUse);
  }
  const Fault* fault = faultIndex >= 0 ? &m_scenario.faults[static_cast<size_t>(faultIndex)] : nullptr;

  // A stall without stallAfter delays the whole answer. If the simulator stops during the sleep,
  // the client gets a 503 that closes the connection.
  if (fault && fault->stallSeconds > 0 && !fault->stallAfter && !m_stopper.SleepFor(fault->stallSeconds)) {
    res.status = 503;
    res.set_header("Connection", "close");
    return;
  }
  // The fault's Content-Length replaces the real one, and it can do so separately for HEAD and for
  // GET.
  const bool lengthLies = fault && fault->contentLength && (head ? fault->lengthInHead : fault->lengthInGet);
  // A fault status replaces the entry's answer with an empty body.
  if (fault && fault->status != 0) {
    res.status = fault->status;
    res.set_header("Content-Length", lengthLies ? std::to_string(*fault->contentLength) : "0");
    return;
  }
  // Signatures are served only for GET, and only when no entry matched.
  if (entryIndex < 0 && req.method == "GET") {
    const int signedIndex = SignedEntry(listener, path);
    if (signedIndex >= 0) {
      res.status = 200;
      res.set_content(m_signatures[static_cast<size_t>(signedIndex)], "text/plain");
      return;
    }
  }
  if (entryIndex < 0) {
    res.status = 404;
    res.set_header("Content-Length", "0");
    return;
  }

  if (decoded && !decoded->ok) {
    res.status = 400;
    res.set_content(decoded->error + "\n", "text/plain");
    return;
  }

  const Entry& entry = m_scenario.entries[static_cast<size_t>(entryIndex)];
  const auto& content = m_contents[static_cast<size_t>(entryIndex)];
  const uint64_t size = content->Size();
  // Ranges apply only to file entries. Any other entry always sends its whole body.
  uint64_t first = 0, last = size == 0 ? 0 : size - 1;
  uint64_t count = size;
  res.status = entry.status;
  for (const auto& [name, value] : m_headers[static_cast<size_t>(entryIndex)]) res.set_header(name, value);
  if (entry.isFile) {
    res.set_header("Accept-Ranges", "bytes");
    // ignoreRange answers the whole body with the entry's status even when a Range header was
    // sent.
    const RangeKind kind = (fault && fault->ignoreRange) ? RangeKind::Whole : ResolveRange(req, size, first, last);
    if (kind == RangeKind::Unsatisfiable) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      res.set_header("Content-Length", "0");
      return;
    }
    // Both ends move and are clamped at the end of the body, and Content-Range reports the moved
    // span. Example with size 1000 and shift 50: 100-199 becomes 150-249, and 900-999 becomes
    // 950-999, which is 50 bytes.
    if (kind == RangeKind::Part && fault && fault->shiftRange > 0) {
      first = std::min(first + fault->shiftRange, size - 1);
      last = std::min(last + fault->shiftRange, size - 1);
    }
    if (kind == RangeKind::Part) {
      res.status = 206;
      count = last - first + 1;
      res.set_header("Content-Range",
                     "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    } else {
      first = 0;
    }
  }
  // Set explicitly, since the body is streamed by the provider.
  res.set_header("Content-Length", std::to_string(lengthLies ? *fault->contentLength : count));
  // HEAD gets headers only. The content type is set here because no provider sets it.
  if (head) {
    res.set_header("Content-Type", entry.contentType);
    return;
  }

  auto stream = std::make_shared<BodyStream>();
  stream->content = content;
  stream->start = first;
  stream->count = count;
  // If the false length happens to equal the real count, the stream ends normally.
  stream->dropAtEnd = lengthLies && *fault->contentLength != count;
  if (fault) {
    stream->closeAfter = fault->closeAfter;
    stream->stallAfter = fault->stallAfter;
    stream->stallSeconds = fault->stallSeconds;
    stream->corruptAt = fault->corruptAt;
    stream->rate = fault->rate;
    // Spread evenly: with 10 the 10th, 20th, ... answer is cut.
    const uint64_t p = static_cast<uint64_t>(fault->cutPercent);
    // The answer is cut when floor((use+1)·p/100) goes past floor(use·p/100). Example: with p =
    // 50, uses 1, 3 and 5 qualify, which are the 2nd, 4th and 6th answers.
    if (p > 0 && (faultUse + 1) * p / 100 != faultUse * p / 100) {
      // The cut falls at half the body, or earlier if closeAfter is already smaller.
      const uint64_t half = count / 2;
      stream->closeAfter = stream->closeAfter ? std::min(*stream->closeAfter, half) : half;
    }
  }
  // The stopper is captured by reference, so it must outlive every response still streaming.
  Stopper& stopper = m_stopper;
  // The library's offset argument is ignored. The stream tracks its own position in sent.
  res.set_content_provider(entry.contentType, [stream, &stopper](size_t, httplib::DataSink& sink) {
    return Produce(*stream, stopper, sink);
  });
}

}  // namespace makersim

